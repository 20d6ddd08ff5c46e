/*
 * Encodes a 16-bit PCM WAV into a mono MP3 with LAME, block by block. The source format is checked
 * first, then LAME is set up, and the output grows in a partial file that takes the target's name
 * at the very end. After the last block the encoder is flushed and its tag written, in that order,
 * while the file is still open. The class at the end runs the same function through its
 * BackgroundJob.
 */
#include "Mp3Encoder.h"

#include "WavFile.h"

#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <lame/lame.h>
#include <memory>
#include <vector>

namespace tervio {

namespace {

struct LameDeleter
{
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};

// What fclose returns is dropped here, so write errors have to be found by an fflush before the
// file is closed.
struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};

Mp3EncodeResult failure(QString text)
{
    Mp3EncodeResult result;
    result.error = std::move(text);
    return result;
}

constexpr int BlockFrames = 8192;

} // namespace

Mp3EncodeResult EncodeWavFileToMp3(const QString& source, const QString& target, const std::atomic<bool>* cancel,
                                   const std::function<void(int)>& progress)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("No se pudo abrir el dictado %1: %2").arg(source, in.errorString()));
    const std::optional<WavInfo> info = ReadWavInfo(in);
    if (!info)
        return failure(QStringLiteral("El dictado %1 no es un archivo WAV válido").arg(source));
    // The block alignment must match 16-bit samples, 2 bytes for mono and 4 for stereo, because
    // the frame count and the size of each read are computed from it.
    if (info->formatTag != 1 || info->bitsPerSample != 16 || info->channels < 1 || info->channels > 2 ||
        info->sampleRate < 8000 || info->sampleRate > 48000 || info->blockAlign != 2 * info->channels)
        return failure(QStringLiteral("Formato de audio no admitido en el dictado %1").arg(source));

    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    lame_global_flags* gf = lame.get();
    if (!gf)
        return failure(QStringLiteral("No se pudo iniciar el codificador MP3"));
    lame_set_num_channels(gf, info->channels);
    lame_set_in_samplerate(gf, info->sampleRate);
    // With two input channels LAME mixes them down itself in this mode, so stereo is handed over
    // as it is.
    lame_set_mode(gf, MONO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, UploadBitRateKbps);
    lame_set_bWriteVbrTag(gf, 1); // the LAME tag, filled in at the end
    // No ID3 values of any kind: nothing about the patient or the user travels inside the file.
    id3tag_init(gf);
    // Puts the settings above into effect, so they all have to be made before it.
    if (lame_init_params(gf) < 0)
        return failure(QStringLiteral("El codificador MP3 no admite el formato del dictado %1").arg(source));

    // Written beside the target and renamed into place only when complete.
    const QString partial = target + QStringLiteral(".part");
    const QByteArray partialName = QFile::encodeName(partial);
    // Open for reading as well as writing, because LAME goes back into the file when it writes its
    // tag.
    std::unique_ptr<FILE, FileCloser> out(std::fopen(partialName.constData(), "w+b"));
    if (!out)
        return failure(QStringLiteral("No se pudo crear %1").arg(target));
    // Once the partial file exists, errors leave through this helper, which closes the file before
    // removing it. Plain failure() would leave the partial file behind.
    const auto fail = [&](QString text) {
        out.reset();
        QFile::remove(partial);
        return failure(std::move(text));
    };

    if (!in.seek(info->dataOffset))
        return fail(QStringLiteral("No se pudo leer el dictado %1").arg(source));
    // Rounds down, so an incomplete frame at the end is ignored: 1001 bytes of mono give 500
    // frames.
    const qint64 totalFrames = info->dataSize / info->blockAlign;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(BlockFrames) * static_cast<std::size_t>(info->channels));
    // LAME's worst case for one call is 1.25 bytes per sample plus 7200, here 10240 + 7200 = 17440
    // bytes.
    std::vector<unsigned char> mp3(static_cast<std::size_t>(BlockFrames * 5 / 4 + 7200));
    qint64 done = 0;
    int lastPercent = -1;
    // LAME holds samples back and may return 0 bytes for a block, which counts as success.
    // Negative codes are errors and are caught before this is called.
    const auto writeOut = [&](int bytes) {
        return bytes <= 0 || std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), out.get()) ==
                                 static_cast<std::size_t>(bytes);
    };

    while (done < totalFrames) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return fail(QStringLiteral("Conversión cancelada"));
        const qint64 frames = qMin<qint64>(BlockFrames, totalFrames - done);
        const qint64 bytes = frames * info->blockAlign;
        // A short read fails the whole conversion; otherwise samples of the previous block still
        // in the buffer would be encoded again.
        if (in.read(reinterpret_cast<char*>(pcm.data()), bytes) != bytes)
            return fail(QStringLiteral("No se pudo leer el dictado %1: %2").arg(source, in.errorString()));
        // LAME expects samples in the machine's own byte order, the WAV holds them little-endian.
        for (qint64 i = 0; i < frames * info->channels; ++i)
            pcm[static_cast<std::size_t>(i)] = qFromLittleEndian(pcm[static_cast<std::size_t>(i)]);
        // The plain call wants a left and a right buffer, so mono passes the same one twice.
        const int n = info->channels == 2 ? lame_encode_buffer_interleaved(gf, pcm.data(), static_cast<int>(frames),
                                                                           mp3.data(), static_cast<int>(mp3.size()))
                                          : lame_encode_buffer(gf, pcm.data(), pcm.data(), static_cast<int>(frames),
                                                               mp3.data(), static_cast<int>(mp3.size()));
        if (n < 0)
            return fail(QStringLiteral("El codificador MP3 falló (%1) en el dictado %2").arg(n).arg(source));
        if (!writeOut(n))
            return fail(QStringLiteral("No se pudo escribir %1").arg(target));
        done += frames;
        if (progress) {
            // 100 only once the file is complete: it tells a waiting caller the target is ready.
            const int percent = static_cast<int>(qMin<qint64>(99, done * 100 / qMax<qint64>(1, totalFrames)));
            if (percent != lastPercent) {
                lastPercent = percent;
                progress(percent);
            }
        }
    }
    // Gets out the samples LAME still holds; without it the end of the dictation would be missing.
    const int tail = lame_encode_flush(gf, mp3.data(), static_cast<int>(mp3.size()));
    if (tail < 0)
        return fail(QStringLiteral("El codificador MP3 falló (%1) en el dictado %2").arg(tail).arg(source));
    if (!writeOut(tail))
        return fail(QStringLiteral("No se pudo escribir %1").arg(target));
    // Fills in the frame reserved at the start of the file, so it can only run after all audio has
    // been written.
    lame_mp3_tags_fid(gf, out.get());
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
        return fail(QStringLiteral("No se pudo escribir %1").arg(target));
    out.reset();
    // rename() replaces an earlier file of that name in one step.
    if (std::rename(partialName.constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        return failure(QStringLiteral("No se pudo guardar %1").arg(target));
    }
    Mp3EncodeResult result;
    result.ok = true;
    result.samples = totalFrames;
    // Asked of LAME rather than copied from the source, since the encoder may choose another rate.
    result.outputRate = lame_get_out_samplerate(gf);
    if (progress)
        progress(100);
    return result;
}

// ---------------------------------------------------------------------------------------------------------------

Mp3Encoder::Mp3Encoder(QObject* parent) : QObject(parent), m_job(QStringLiteral("Mp3Encoder")) {}

Mp3Encoder::~Mp3Encoder() = default;

// The job works on copies of the paths and touches no member of this object. Of the result, only
// success and error text reach the job's outcome.
void Mp3Encoder::start(const QString& source, const QString& target, Events events)
{
    m_job.start(
        [source, target](const std::atomic<bool>& cancel, const std::function<void(int)>& progress) {
            const Mp3EncodeResult result = EncodeWavFileToMp3(source, target, &cancel, progress);
            return BackgroundJob::Outcome{result.ok, result.error};
        },
        std::move(events));
}

// The encoding loop polls its flag before each block; once the last block is encoded, the target
// is still completed.
void Mp3Encoder::cancel()
{
    m_job.cancel();
}

bool Mp3Encoder::isRunning() const
{
    return m_job.isRunning();
}

} // namespace tervio
