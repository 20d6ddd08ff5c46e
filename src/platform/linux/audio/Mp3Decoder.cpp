/*
 * Turns MP3 data into a WAV of 16-bit mono samples at the dictation rate. Each block from
 * libmpg123 is averaged to mono floats, resampled, turned back into 16-bit samples and appended to
 * the output; once the length is known, the header in front is written again. The file variant
 * wraps this in a QSaveFile, and the class at the end runs that variant through its BackgroundJob.
 * A cancel ends like a failure, with a text of its own.
 */
#include "Mp3Decoder.h"

#include "Mpg123Reader.h"
#include "Resampler.h"
#include "WavFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <mpg123.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tervio {

namespace {

Mp3DecodeResult failure(QString text)
{
    Mp3DecodeResult result;
    result.error = std::move(text);
    return result;
}

// Mixes interleaved 16-bit frames down to mono floats.
void mixDown(const short* pcm, std::size_t frames, int channels, std::vector<float>& mono)
{
    mono.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += SampleToFloat(pcm[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]);
        // The mean rather than the sum, so loud input on several channels stays in range: a stereo
        // pair of 0.5 and -0.1 gives 0.2.
        mono[f] = sum / static_cast<float>(channels);
    }
}

// WAV samples are little-endian, whatever the machine's own order. `written` counts samples, not
// bytes, and grows only after the whole block has gone out. The caller owns `scratch`, so its
// memory serves one block after another.
bool writeSamples(QIODevice& out, const std::vector<float>& samples, std::vector<std::int16_t>& scratch,
                  qint64& written)
{
    // An empty block is a success, so callers can pass on whatever the resampler gave them.
    if (samples.empty())
        return true;
    scratch.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        scratch[i] = qToLittleEndian(FloatToSample(samples[i]));
    const qint64 bytes = static_cast<qint64>(scratch.size() * sizeof(std::int16_t));
    if (out.write(reinterpret_cast<const char*>(scratch.data()), bytes) != bytes)
        return false;
    written += static_cast<qint64>(samples.size());
    return true;
}

} // namespace

Mp3DecodeResult DecodeMp3ToDictationWav(QIODevice& in, QIODevice& out, const std::atomic<bool>* cancel,
                                        const std::function<void(int)>& progress)
{
    int code = MPG123_OK;
    Mpg123Handle handle = NewMpg123Handle(&code);
    mpg123_handle* h = handle.get();
    if (!h)
        return failure(QStringLiteral("No se pudo iniciar el decodificador MP3: ") + Mpg123Error(nullptr, code));
    if (!OpenMpg123Device(h, in))
        return failure(QStringLiteral("No se pudo abrir el dictado: ") + Mpg123Error(h, MPG123_ERR));

    // The output may already hold something before this point, so the header is found again by
    // this position. For now it goes out with a data size of 0, to take up its 44 bytes ahead of
    // the samples.
    const qint64 start = out.pos();
    if (out.write(PcmWavHeader(DictationSampleRate, 1, 16, 0)) != 44)
        return failure(QStringLiteral("No se pudo escribir el dictado convertido: ") + out.errorString());

    Mp3DecodeResult result;
    std::unique_ptr<Resampler> resampler;
    int channels = 0;
    std::vector<unsigned char> buffer(32768);
    std::vector<float> mono;
    std::vector<float> resampled;
    std::vector<std::int16_t> scratch;
    // At least 1, since the percentage below divides by it.
    const qint64 inputSize = qMax<qint64>(1, in.size());
    int lastPercent = -1;
    bool sawFormat = false;

    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return failure(QStringLiteral("Conversión cancelada"));
        size_t bytes = 0;
        const int r = mpg123_read(h, buffer.data(), buffer.size(), &bytes);
        // Reported before the first samples and again when the stream's format changes. The
        // encoding check matters for the cast to short further down, which would misread any other
        // sample type.
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int ch = 0;
            int encoding = 0;
            mpg123_getformat(h, &rate, &ch, &encoding);
            if (ch < 1 || encoding != MPG123_ENC_SIGNED_16)
                return failure(QStringLiteral("Formato de audio no admitido en el dictado"));
            if (resampler) { // a format change inside the stream: end the old rate cleanly
                resampled.clear();
                resampler->finish(resampled);
                if (!writeSamples(out, resampled, scratch, result.samples))
                    return failure(QStringLiteral("No se pudo escribir el dictado convertido: ") + out.errorString());
            }
            if (!sawFormat) {
                result.sourceRate = static_cast<int>(rate);
                result.sourceChannels = ch;
                sawFormat = true;
            }
            channels = ch;
            resampler = std::make_unique<Resampler>(static_cast<int>(rate), DictationSampleRate);
            if (!resampler->isValid())
                return failure(QStringLiteral("Frecuencia de muestreo no admitida en el dictado: %1 Hz").arg(rate));
        }
        // Must stay ahead of the MPG123_DONE check, because the last samples can arrive together
        // with that code. A full buffer of 32768 bytes is 8192 stereo frames or 16384 mono ones.
        if (bytes > 0 && resampler) {
            const std::size_t frames = bytes / (sizeof(short) * static_cast<std::size_t>(channels));
            mixDown(reinterpret_cast<const short*>(buffer.data()), frames, channels, mono);
            resampled.clear();
            resampler->push(mono.data(), mono.size(), resampled);
            if (!writeSamples(out, resampled, scratch, result.samples))
                return failure(QStringLiteral("No se pudo escribir el dictado convertido: ") + out.errorString());
        }
        if (r == MPG123_DONE)
            break;
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            return failure(QStringLiteral("El dictado no se pudo decodificar: ") + Mpg123Error(h, r));
        if (progress) {
            // Measured by how far the input has been read: position 250000 of 1000000 bytes gives
            // 25.
            const int percent = static_cast<int>(qBound<qint64>(0, in.pos() * 100 / inputSize, qint64(100)));
            if (percent != lastPercent) {
                lastPercent = percent;
                progress(percent);
            }
        }
    }
    // No format also means no resampler, so this check has to come before the call to finish()
    // below.
    if (!sawFormat)
        return failure(QStringLiteral("El archivo recibido no contiene audio MP3"));
    // The resampler's tail belongs to the recording and must be written before the length is
    // worked out.
    resampled.clear();
    resampler->finish(resampled);
    if (!writeSamples(out, resampled, scratch, result.samples))
        return failure(QStringLiteral("No se pudo escribir el dictado convertido: ") + out.errorString());

    // Two bytes per sample. The RIFF size field is 32 bits wide and covers the data plus 36 header
    // bytes, hence the limit; at 11025 Hz it is reached after about 54 hours.
    const qint64 dataBytes = result.samples * 2;
    if (dataBytes > 0xFFFFFFFFLL - 36)
        return failure(QStringLiteral("El dictado es demasiado largo"));
    // Remembered so that the device is left behind the last sample, not behind the rewritten
    // header.
    const qint64 end = out.pos();
    if (!out.seek(start) || out.write(PcmWavHeader(DictationSampleRate, 1, 16, static_cast<quint32>(dataBytes))) != 44 ||
        !out.seek(end))
        return failure(QStringLiteral("No se pudo escribir el dictado convertido: ") + out.errorString());
    // The loop leaves on MPG123_DONE without reporting, so the final 100 may still be due.
    if (progress && lastPercent != 100)
        progress(100);
    result.ok = true;
    return result;
}

Mp3DecodeResult DecodeMp3FileToDictationWav(const QString& source, const QString& target,
                                            const std::atomic<bool>* cancel,
                                            const std::function<void(int)>& progress)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("No se pudo abrir %1: %2").arg(source, in.errorString()));
    QSaveFile out(target);
    // Without this, QSaveFile could write straight into the target where no temporary file can be
    // made, and a failure would damage the earlier file.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("No se pudo crear %1: %2").arg(target, out.errorString()));
    Mp3DecodeResult result = DecodeMp3ToDictationWav(in, out, cancel, progress);
    if (!result.ok) {
        out.cancelWriting();
        return result;
    }
    // Until this succeeds the target keeps its earlier content; an error in writing the last
    // buffered bytes shows up here too.
    if (!out.commit())
        return failure(QStringLiteral("No se pudo guardar %1: %2").arg(target, out.errorString()));
    return result;
}

// ---------------------------------------------------------------------------------------------------------------

Mp3Decoder::Mp3Decoder(QObject* parent) : QObject(parent), m_job(QStringLiteral("Mp3Decoder")) {}

Mp3Decoder::~Mp3Decoder() = default;

void Mp3Decoder::start(const QString& source, const QString& target, Events events)
{
    m_job.start(
        [source, target](const std::atomic<bool>& cancel, const std::function<void(int)>& progress) {
            // The paths are captured by copy, as the work may outlive the caller's strings. Only
            // success and error text are passed on; the sample count and source format are dropped
            // here.
            const Mp3DecodeResult result = DecodeMp3FileToDictationWav(source, target, &cancel, progress);
            return BackgroundJob::Outcome{result.ok, result.error};
        },
        std::move(events));
}

// The decoding loop looks at its cancel flag once per block. After the last block it is not looked
// at again, so a late cancel still ends with a finished target.
void Mp3Decoder::cancel()
{
    m_job.cancel();
}

bool Mp3Decoder::isRunning() const
{
    return m_job.isRunning();
}

} // namespace tervio
