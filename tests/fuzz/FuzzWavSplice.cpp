// Any bytes as the dictation and the take of a splice, cut anywhere: the join is refused with an error and
// leaves no result, or it is a plain PCM WAV file of no more samples than the two files hold; never a
// crash, a hang or a read past a file.
//
// Input: 4 bytes of the cut in ms (little-endian, 0xFFFFFFFF: append), 2 bytes of the dictation's size,
// the dictation, then the take.
#include "WavFile.h"
#include "WavSplice.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One private scratch folder per fuzzing process, removed when it ends.
    static const struct Scratch
    {
        QString folder = [] {
            QByteArray path = QFile::encodeName(QDir::tempPath()) + "/fuzz_wav_splice.XXXXXX";
            if (!::mkdtemp(path.data()))
                std::abort();
            return QFile::decodeName(path) + u'/';
        }();
        ~Scratch() { QDir(folder).removeRecursively(); }
    } scratch;
    if (size < 6)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const quint32 cut = qFromLittleEndian<quint32>(input.constData());
    const qsizetype split = qMin<qsizetype>(qFromLittleEndian<quint16>(input.constData() + 4), input.size() - 6);
    const QByteArray dictation = input.mid(6, split);
    const QByteArray take = input.mid(6 + split);
    const QString dictationFile = scratch.folder + QStringLiteral("d.wav");
    const QString takeFile = scratch.folder + QStringLiteral("t.wav");
    const QString result = scratch.folder + QStringLiteral("r.wav");
    WriteFile(dictationFile, dictation);
    WriteFile(takeFile, take);

    const std::atomic<bool> cancel{false};
    const tervio::WavSpliceResult written =
        tervio::WriteWavSplice(dictationFile, cut == 0xFFFFFFFFu ? -1 : qint64(cut), takeFile, result, cancel);
    if (!written.error.isEmpty()) {
        if (QFileInfo::exists(result))
            std::abort(); // a refused join leaves nothing behind
        return 0;
    }
    QFile joined(result);
    if (!joined.open(QIODevice::ReadOnly))
        std::abort();
    const std::optional<tervio::WavInfo> info = tervio::ReadWavInfo(joined);
    if (!info || info->formatTag != 1 || info->dataOffset != 44 || info->dataSize != joined.size() - 44 ||
        info->dataSize > dictation.size() + take.size() || written.expectedMs < 0)
        std::abort();
    joined.close();
    QFile::remove(result);
    return 0;
}
