#pragma once

// Sound for the tests on the real audio server (scripts/with-testenv: a null sink `nullsink` whose
// monitor is the `mic` source): tones played into the sink, and what the mic heard analysed.

#include "AudioRecorderAccess.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "PulseConnection.h"
#include "WaitFor.h"
#include "WavFile.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace tervio::test {

constexpr int kRate = 11025;

// Samples of a tone (or silence for hz 0) in the dictation format.
inline QByteArray TonePcm(double hz, int ms, double amplitude = 12000)
{
    const qint64 samples = qint64(ms) * kRate / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < samples; ++i) {
        const double v = hz > 0 ? amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate) : 0;
        qToLittleEndian(static_cast<std::int16_t>(std::lround(v)), pcm.data() + 2 * i);
    }
    return pcm;
}

inline std::vector<double> Samples(const QByteArray& pcm)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(pcm.size() / 2));
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        samples.push_back(qFromLittleEndian<std::int16_t>(pcm.constData() + i));
    return samples;
}

inline double Rms(const std::vector<double>& samples)
{
    double sum = 0;
    for (double s : samples)
        sum += s * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Power of one frequency (Goertzel).
inline double PowerAt(const std::vector<double>& samples, double hz)
{
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0;
    double s2 = 0;
    for (double x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Which of the two tones dominates a stretch of sound.
inline double LouderOf(const std::vector<double>& samples, double a, double b)
{
    return PowerAt(samples, a) >= PowerAt(samples, b) ? a : b;
}

// A stretch of 16-bit mono PCM between two times.
inline std::vector<double> Stretch(const QByteArray& pcm, int fromMs, int toMs)
{
    const qsizetype from = qsizetype(fromMs) * kRate / 1000 * 2;
    const qsizetype to = qsizetype(toMs) * kRate / 1000 * 2;
    return Samples(pcm.mid(from, qMax<qsizetype>(0, to - from)));
}

// What was heard, 20 ms at a time: 0 for silence, else the louder of the two tones. A stretch that is
// mostly silent counts as silence: the last millisecond of a tone cut off cannot tell one tone from another.
inline std::vector<double> ToneTrack(const QByteArray& pcm, double a, double b)
{
    std::vector<double> track;
    for (int ms = 0; (ms + 20) * kRate / 1000 * 2 <= pcm.size(); ms += 20) {
        const std::vector<double> part = Stretch(pcm, ms, ms + 20);
        const auto sounding = std::count_if(part.begin(), part.end(), [](double s) { return std::abs(s) > 1000; });
        track.push_back(Rms(part) < 1000 || sounding * 2 < std::ssize(part) ? 0 : LouderOf(part, a, b));
    }
    return track;
}

// Milliseconds of the track that hold `tone`.
inline int HeardMs(const std::vector<double>& track, double tone)
{
    int n = 0;
    for (double t : track)
        n += t == tone;
    return n * 20;
}

// What a recording holds of a tone, to the sample: a sample sounds when a peak of the tone lies within half of
// the period of the lowest tone either side. `gapMs` is the silence between the first sound and the last: a
// sound server starved of time puts out a few milliseconds of silence in place of what it was given, and each
// such drop-out may have cost its own length of sound. (Counted in windows, each would cost two whole windows.)
struct HeardTone
{
    int soundingMs = 0;
    int gapMs = 0;
};

inline HeardTone HeardToneOf(const QByteArray& pcm, double lowestHz)
{
    const std::vector<double> samples = Samples(pcm);
    const auto n = std::ssize(samples);
    const auto reach = static_cast<std::ptrdiff_t>(std::ceil(kRate / (2 * lowestHz)));
    std::vector<std::ptrdiff_t> loudBefore(static_cast<size_t>(n) + 1, 0); // loud samples in [0, i)
    for (std::ptrdiff_t i = 0; i < n; ++i)
        loudBefore[size_t(i) + 1] = loudBefore[size_t(i)] + (std::abs(samples[size_t(i)]) > 1000);
    std::ptrdiff_t sounding = 0;
    std::ptrdiff_t first = -1;
    std::ptrdiff_t last = -1;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const auto from = std::max<std::ptrdiff_t>(0, i - reach);
        const auto to = std::min(n, i + reach + 1);
        if (loudBefore[size_t(to)] > loudBefore[size_t(from)]) {
            ++sounding;
            first = first < 0 ? i : first;
            last = i;
        }
    }
    const std::ptrdiff_t span = first < 0 ? 0 : last - first + 1;
    return {int(sounding * 1000 / kRate), int((span - sounding) * 1000 / kRate)};
}

// Milliseconds of sound in a recording (as HeardToneOf).
inline int SoundingMs(const QByteArray& pcm, double lowestHz)
{
    return HeardToneOf(pcm, lowestHz).soundingMs;
}

// A complete WAV image of PCM in the dictation format.
inline QByteArray WavImage(const QByteArray& pcm)
{
    return PcmWavHeader(kRate, 1, 16, quint32(pcm.size())) + pcm;
}

// The sound of a WAV file (empty when it is not one).
inline QByteArray WavPcm(const QString& file)
{
    QFile f(file);
    const std::optional<WavInfo> info = f.open(QIODevice::ReadOnly) ? ReadWavInfo(f) : std::nullopt;
    if (!info || !f.seek(info->dataOffset))
        return {};
    return f.read(info->dataSize);
}

// Keeps events flowing until the mic has recorded `ms` more: the sound still on its way from the output
// reaches it in the recording's own time, which a busy machine's clock does not keep.
inline bool RecordedFurther(const PulseAudioRecorder& mic, int ms, int limitMs = 10000)
{
    const qint64 from = AudioRecorderAccess::recordedBytes(mic);
    return WaitFor([&] { return AudioRecorderAccess::recordedBytes(mic) >= from + qint64(ms) * kRate * 2 / 1000; },
                   limitMs);
}

// What the mic (the default source) heard while `play` ran and for 300 ms of recording after it, as the
// sound of the WAV file `file`; empty when the mic could not record or `play` returned false.
inline QByteArray HeardWhile(const QString& file, const std::function<bool()>& play, QString* error = nullptr)
{
    PulseAudioRecorder mic;
    if (!mic.start(file, error) || !play())
        return {};
    if (!RecordedFurther(mic, 300))
        return {};
    mic.stop();
    return WavPcm(file);
}

// Plays PCM in the dictation format on the default output (the null sink) until stopped or done; the mic
// hears it.
class TonePlayer
{
public:
    explicit TonePlayer(const QByteArray& pcm)
    {
        const QString file = m_dir.path() + QStringLiteral("/tone.wav");
        QFile f(file);
        if (f.open(QIODevice::WriteOnly) && f.write(WavImage(pcm)) > 0) {
            f.close();
            m_started = m_player.play(file, nullptr);
        }
    }
    bool started() const { return m_started; }
    qint64 playedMs() const { return m_player.positionMs(); }
    void stop() { m_player.stop(); }

private:
    QTemporaryDir m_dir;
    PulseAudioPlayer m_player;
    bool m_started = false;
};

// True when the sound server answers.
inline bool SoundServerAnswers(QString* error = nullptr)
{
    return PulseConnection::open(5000, error) != nullptr;
}

inline bool InTestEnvironment()
{
    return !qEnvironmentVariableIsEmpty("TERVIO_TESTENV");
}

// `make soak` (TERVIO_SOAK=1) runs the long tests at their full length; `make test` runs their short forms.
inline bool FullSoak()
{
    return qEnvironmentVariable("TERVIO_SOAK") == QLatin1String("1");
}

// Runs `scripts/testenv <command>` on the running test environment; its output on failure.
inline QString TestEnvironment(const QString& command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(qEnvironmentVariable("TERVIO_SOURCE_DIR") + QStringLiteral("/scripts/testenv"),
            {command, qEnvironmentVariable("TERVIO_TESTENV")});
    if (!p.waitForFinished(60000))
        return QStringLiteral("testenv %1 did not finish").arg(command);
    return p.exitCode() == 0 ? QString() : QString::fromLocal8Bit(p.readAll());
}

// The sound server killed as in a crash, and started again; empty when done, else what went wrong.
inline QString KillSoundServer()
{
    return TestEnvironment(QStringLiteral("stop-audio"));
}

inline QString RestartSoundServer()
{
    return TestEnvironment(QStringLiteral("start-audio"));
}

// The sound server stalled (its processes stopped: connections stay open, nothing is answered or
// delivered) and let go on; empty when done, else what went wrong. A stall ends by itself after 15 s.
inline QString PauseSoundServer()
{
    return TestEnvironment(QStringLiteral("pause-audio"));
}

inline QString ResumeSoundServer()
{
    return TestEnvironment(QStringLiteral("resume-audio"));
}

// Runs pactl on the test environment's sound server and returns its output (empty on failure).
inline QString Pactl(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), arguments);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

} // namespace tervio::test
