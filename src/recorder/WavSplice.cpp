#include "WavSplice.h"

#include "WavFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tervio {

namespace {

constexpr int FormatPcm = 1;
constexpr qint64 HeaderBytes = 44;
// The cancel flag is looked at between steps of this size.
constexpr qint64 CopyStep = qint64(8) << 20;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The length WaveDurationMs gives a file with this header.
qint64 LengthMs(const WavInfo& info)
{
    const qint64 average = info.averageBytesPerSecond;
    return average > 0 ? (info.dataSize * 1000 + average / 2) / average : 0;
}

QString FormatText(const WavInfo& info)
{
    return QStringLiteral("%1 Hz, %2 %3, %4 bits")
        .arg(info.sampleRate)
        .arg(info.channels)
        .arg(info.channels == 1 ? QStringLiteral("canal") : QStringLiteral("canales"))
        .arg(info.bitsPerSample);
}

bool IsPlainPcm(const WavInfo& info)
{
    return info.formatTag == FormatPcm && info.channels > 0 && info.sampleRate > 0 && info.bitsPerSample > 0 &&
           info.bitsPerSample % 8 == 0 && info.blockAlign == qint64(info.channels) * info.bitsPerSample / 8;
}

bool SameFormat(const WavInfo& a, const WavInfo& b)
{
    return a.channels == b.channels && a.sampleRate == b.sampleRate && a.bitsPerSample == b.bitsPerSample;
}

struct Source
{
    QFile file;
    WavInfo info;
};

// Opens a WAV file of the splice; `what` names it for the user ("el dictado", "la grabación").
QString OpenSource(Source& source, const QString& path, const QString& what)
{
    source.file.setFileName(path);
    if (!source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("no se pudo abrir %1: %2").arg(what, source.file.errorString());
    const std::optional<WavInfo> info = ReadWavInfo(source.file);
    if (!info)
        return QStringLiteral("%1 no es un archivo WAV válido").arg(what);
    if (!IsPlainPcm(*info))
        return QStringLiteral("%1 no es sonido PCM (%2)").arg(what, FormatText(*info));
    source.info = *info;
    // Half a sample frame at the end (a take cut off by a crash) is left out.
    source.info.dataSize -= source.info.dataSize % info->blockAlign;
    return {};
}

bool WriteAll(int fd, const char* data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

// Copies `size` bytes from `in` at `from` to `out` at `to`: inside the kernel where the file systems allow
// it, else through a buffer.
QString CopyRange(int in, qint64 from, int out, qint64 to, qint64 size, const std::atomic<bool>& cancel)
{
    bool inKernel = true;
    std::vector<char> buffer;
    while (size > 0) {
        if (cancel.load())
            return QStringLiteral("la unión se interrumpió porque el programa se cierra");
        const qint64 step = qMin(size, CopyStep);
        ssize_t n = 0;
        if (inKernel) {
            loff_t inAt = from;
            loff_t outAt = to;
            n = ::copy_file_range(in, &inAt, out, &outAt, static_cast<size_t>(step), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(static_cast<size_t>(qMin<qint64>(CopyStep, qint64(1) << 20)));
            n = ::pread(in, buffer.data(), static_cast<size_t>(qMin<qint64>(step, qint64(buffer.size()))), from);
            if (n > 0 && !WriteAll(out, buffer.data(), n, to))
                return QStringLiteral("no se pudo escribir el dictado unido: %1").arg(SystemError(errno));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QStringLiteral("no se pudo escribir el dictado unido: %1").arg(SystemError(errno));
        if (n == 0)
            return QStringLiteral("un archivo de sonido se acortó mientras se unía");
        from += n;
        to += n;
        size -= n;
    }
    return {};
}

QString WriteResult(const Source& dictation, qint64 headBytes, const Source& take, const QString& result,
                    const std::atomic<bool>& cancel)
{
    const qint64 total = headBytes + take.info.dataSize;
    if (total > qint64(0xFFFFFFFF) - (HeaderBytes - 8))
        return QStringLiteral("el dictado unido pasaría del tamaño máximo de un archivo WAV");
    // Private like every work file of the program.
    const int out = ::open(QFile::encodeName(result).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return QStringLiteral("no se pudo crear el dictado unido: %1").arg(SystemError(errno));
    const WavInfo& format = dictation.info;
    const QByteArray header = PcmWavHeader(format.sampleRate, format.channels, format.bitsPerSample, quint32(total));
    QString error;
    if (!WriteAll(out, header.constData(), header.size(), 0))
        error = QStringLiteral("no se pudo escribir el dictado unido: %1").arg(SystemError(errno));
    if (error.isEmpty())
        error = CopyRange(dictation.file.handle(), dictation.info.dataOffset, out, HeaderBytes, headBytes, cancel);
    if (error.isEmpty())
        error = CopyRange(take.file.handle(), take.info.dataOffset, out, HeaderBytes + headBytes, take.info.dataSize,
                          cancel);
    // On the disk before it can replace the dictation, so a machine that dies then keeps one of the two.
    if (error.isEmpty() && ::fdatasync(out) != 0)
        error = QStringLiteral("no se pudo escribir el dictado unido: %1").arg(SystemError(errno));
    if (::close(out) != 0 && error.isEmpty())
        error = QStringLiteral("no se pudo escribir el dictado unido: %1").arg(SystemError(errno));
    return error;
}

} // namespace

WavSpliceResult WriteWavSplice(const QString& dictation, qint64 cutMs, const QString& take, const QString& result,
                               const std::atomic<bool>& cancel)
{
    WavSpliceResult outcome;
    Source first;
    Source second;
    outcome.error = OpenSource(first, dictation, QStringLiteral("el dictado"));
    if (outcome.error.isEmpty())
        outcome.error = OpenSource(second, take, QStringLiteral("la grabación"));
    if (outcome.error.isEmpty() && !SameFormat(first.info, second.info))
        outcome.error = QStringLiteral("la grabación (%1) no tiene el formato del dictado (%2)")
                            .arg(FormatText(second.info), FormatText(first.info));
    if (!outcome.error.isEmpty())
        return outcome;

    const WavInfo& format = first.info;
    qint64 headBytes = format.dataSize;
    qint64 headMs = LengthMs(format);
    if (cutMs >= 0) {
        // The nearest sample to the cut; a cut past any WAV file's end keeps the whole dictation.
        if (cutMs < (qint64(1) << 32) * 1000 / format.sampleRate) {
            const qint64 frames = (cutMs * format.sampleRate + 500) / 1000;
            if (frames < format.dataSize / format.blockAlign)
                headBytes = frames * format.blockAlign;
        }
        headMs = qMin(headMs, cutMs);
    }
    outcome.expectedMs = headMs + LengthMs(second.info);
    outcome.error = WriteResult(first, headBytes, second, result, cancel);
    if (!outcome.error.isEmpty())
        QFile::remove(result);
    return outcome;
}

} // namespace tervio
