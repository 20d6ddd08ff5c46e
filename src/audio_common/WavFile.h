#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>

namespace tervio {

// The parts of a RIFF WAV file the program uses.
struct WavInfo
{
    int formatTag = 0; // 1 = PCM (an extensible header with PCM data reads as 1 too)
    int channels = 0;
    int sampleRate = 0;
    int averageBytesPerSecond = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    qint64 dataOffset = 0; // where the sample data starts
    qint64 dataSize = 0;   // its size, cut to what the file really holds
};

// Reads the chunk headers of a WAV file or image: "RIFF", "WAVE", then "fmt " and "data" in any order
// with other chunks between them. Empty for anything else (too short, no format or no data chunk).
std::optional<WavInfo> ReadWavInfo(QIODevice& device);
std::optional<WavInfo> ReadWavInfo(const QByteArray& image);

// The 44-byte header of a PCM WAV file with `dataSize` bytes of samples.
QByteArray PcmWavHeader(int sampleRate, int channels, int bitsPerSample, quint32 dataSize);

} // namespace tervio
