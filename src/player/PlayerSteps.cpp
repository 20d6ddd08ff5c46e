/*
 * Pure arithmetic on byte positions, with results held within the sound where a step could leave
 * it.
 */
#include "PlayerSteps.h"

namespace tervio::PlayerSteps {

int GaugePercent(qint64 progress, qint64 maximum)
{
    // Division truncates, so 999 of 1000 gives 99 and 100 means the end was reached.
    return maximum > 0 ? int(progress * 100 / maximum) : 0;
}

qint64 PlayPosition(qint64 current, int gaugePercent, qint64 replay)
{
    if (gaugePercent == 100)
        return 0;
    return qMax<qint64>(0, current - replay);
}

qint64 RewindPosition(qint64 current)
{
    return qMax<qint64>(0, current - StepBytes);
}

qint64 ForwardPosition(qint64 current, qint64 length)
{
    return qMin(current + StepBytes, length);
}

qint64 BytesOfTime(qint64 ms, int sampleRate, int channels)
{
    // Dividing before multiplying by the frame size keeps frames whole: 500 ms at 11,025 Hz mono
    // is 5,512 frames, 11,024 bytes.
    return qMax<qint64>(0, ms) * sampleRate / 1000 * 2 * channels;
}

qint64 TimeOfBytes(qint64 bytes, int sampleRate, int channels)
{
    const qint64 perSecond = qint64(sampleRate) * 2 * channels;
    return perSecond > 0 ? bytes * 1000 / perSecond : 0;
}

QString MinutesSeconds(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tervio::PlayerSteps
