#pragma once

// WAV files for the take and splice tests: sound made of segments of constant sample values, so a test can
// tell from the file which part came from where.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace tervio::test {

inline QByteArray WavHeader(quint32 dataSize, int rate = 11025, int channels = 1)
{
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataSize, h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(static_cast<quint16>(channels), h.data() + 22);
    qToLittleEndian<quint32>(static_cast<quint32>(rate), h.data() + 24);
    qToLittleEndian<quint32>(static_cast<quint32>(rate * channels * 2), h.data() + 28);
    qToLittleEndian<quint16>(static_cast<quint16>(channels * 2), h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, h.data() + 40);
    return h;
}

// Segments of (milliseconds, sample value) in the dictation format.
inline QByteArray SegmentsPcm(std::initializer_list<std::pair<qint64, qint16>> segments, int rate = 11025)
{
    QByteArray pcm;
    for (const auto& [ms, value] : segments) {
        const qint64 samples = ms * rate / 1000;
        QByteArray part(samples * 2, Qt::Uninitialized);
        for (qint64 i = 0; i < samples; ++i)
            qToLittleEndian<qint16>(value, part.data() + 2 * i);
        pcm += part;
    }
    return pcm;
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteWav(const QString& path, std::initializer_list<std::pair<qint64, qint16>> segments, int rate = 11025)
{
    const QByteArray pcm = SegmentsPcm(segments, rate);
    WriteFile(path, WavHeader(static_cast<quint32>(pcm.size()), rate) + pcm);
}

// The sample at `ms` of a mono 16-bit WAV file written with a 44-byte header (sox writes those too).
inline qint16 SampleAt(const QByteArray& wav, qint64 ms, int rate = 11025)
{
    const qint64 offset = 44 + ms * rate / 1000 * 2;
    if (offset + 2 > wav.size())
        return -1;
    return qFromLittleEndian<qint16>(wav.constData() + offset);
}

} // namespace tervio::test
