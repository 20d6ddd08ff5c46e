/*
 * Finds the format and the sample data of a WAV file by walking its chunk headers, and builds the
 * plain header for PCM samples. The overload for an image in memory wraps it in a buffer and goes
 * through the same walk as a file. The samples themselves are not read, only located by offset and
 * size.
 */
#include "WavFile.h"

#include <QBuffer>
#include <QtEndian>

namespace tervio {

namespace {

constexpr int FormatPcm = 1;
constexpr int FormatExtensible = 0xFFFE;

bool readExactly(QIODevice& device, char* buffer, qint64 size)
{
    return device.read(buffer, size) == size;
}

} // namespace

std::optional<WavInfo> ReadWavInfo(QIODevice& device)
{
    // The walk seeks and needs the total size, which a sequential device cannot offer.
    if (!device.isOpen() || !device.isReadable() || device.isSequential())
        return std::nullopt;
    const qint64 total = device.size();
    char riff[12];
    if (!device.seek(0) || !readExactly(device, riff, sizeof riff))
        return std::nullopt;
    if (qstrncmp(riff, "RIFF", 4) != 0 || qstrncmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;

    WavInfo info;
    bool haveFormat = false;
    bool haveData = false;
    qint64 pos = 12;
    // Ends as soon as both chunks are found, so whatever follows them is not looked at. A header
    // that cannot be read also ends it, and the check after the loop decides.
    while (pos + 8 <= total && !(haveFormat && haveData)) {
        char head[8];
        if (!device.seek(pos) || !readExactly(device, head, sizeof head))
            break;
        const qint64 size = qFromLittleEndian<quint32>(head + 4);
        const qint64 body = pos + 8;
        if (qstrncmp(head, "fmt ", 4) == 0 && !haveFormat) {
            if (size < 16)
                return std::nullopt;
            char fmt[24] = {};
            const qint64 want = qMin<qint64>(size, sizeof fmt);
            if (!readExactly(device, fmt, want))
                return std::nullopt;
            info.formatTag = qFromLittleEndian<quint16>(fmt);
            info.channels = qFromLittleEndian<quint16>(fmt + 2);
            // The file's value is unsigned 32-bit; the cap keeps it from turning negative as an
            // int.
            info.sampleRate = static_cast<int>(qMin<quint32>(qFromLittleEndian<quint32>(fmt + 4), INT_MAX));
            info.averageBytesPerSecond = static_cast<int>(qMin<quint32>(qFromLittleEndian<quint32>(fmt + 8), INT_MAX));
            info.blockAlign = qFromLittleEndian<quint16>(fmt + 12);
            info.bitsPerSample = qFromLittleEndian<quint16>(fmt + 14);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes hold the real format tag.
            if (info.formatTag == FormatExtensible && size >= 26) {
                // The sub-format starts at byte 24 of the chunk, just past what fmt holds, hence a
                // seek of its own. If it cannot be read or is not PCM, the tag stays 0xFFFE.
                char sub[2];
                if (device.seek(body + 24) && readExactly(device, sub, 2))
                    info.formatTag = qFromLittleEndian<quint16>(sub) == FormatPcm ? FormatPcm : FormatExtensible;
            }
            haveFormat = true;
        } else if (qstrncmp(head, "data", 4) == 0 && !haveData) {
            info.dataOffset = body;
            // A chunk that claims 1000 bytes with 600 left in the file gives 600.
            info.dataSize = qBound<qint64>(0, size, total - body);
            haveData = true;
        }
        // A chunk at 36 with size 5 has its body at 44, so the next one starts at 44 + 5 + 1 = 50.
        pos = body + size + (size & 1); // chunks are padded to an even size
    }
    if (!haveFormat || !haveData)
        return std::nullopt;
    return info;
}

std::optional<WavInfo> ReadWavInfo(const QByteArray& image)
{
    QByteArray copy = image; // shared, not copied
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ReadWavInfo(buffer);
}

QByteArray PcmWavHeader(int sampleRate, int channels, int bitsPerSample, quint32 dataSize)
{
    // Bytes of one sample across the channels: 2 channels of 16 bits give 4, and at 16000 Hz the
    // byte rate below is 64000.
    const quint16 blockAlign = static_cast<quint16>(channels * bitsPerSample / 8);
    QByteArray header(44, '\0');
    char* h = header.data();
    memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataSize, h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(FormatPcm, h + 20);
    qToLittleEndian<quint16>(static_cast<quint16>(channels), h + 22);
    qToLittleEndian<quint32>(static_cast<quint32>(sampleRate), h + 24);
    qToLittleEndian<quint32>(static_cast<quint32>(sampleRate) * blockAlign, h + 28);
    qToLittleEndian<quint16>(blockAlign, h + 32);
    qToLittleEndian<quint16>(static_cast<quint16>(bitsPerSample), h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, h + 40);
    return header;
}

} // namespace tervio
