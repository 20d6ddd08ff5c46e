#pragma once

#include <QtGlobal>

namespace tervio {

// The 16-bit samples a playback device plays: a WAV file's, or a dictation decoded (and stretched) as it
// is heard. The device calls seek() and read() on its event thread, or on the caller's thread while it
// holds the connection's lock; nobody else touches a source while the device plays it.
class PcmSource
{
public:
    virtual ~PcmSource() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // Bytes of 16-bit samples the source holds.
    virtual qint64 lengthBytes() const = 0;
    // Reading goes on from `bytes` of the samples (whole frames); false when it cannot.
    virtual bool seek(qint64 bytes) = 0;
    // Up to `max` bytes (whole frames) of the sound to be heard; fewer, or 0, only at the end or on a
    // read error.
    virtual qint64 read(char* out, qint64 max) = 0;
    // Nothing is left to read.
    virtual bool atEnd() const = 0;
    // Bytes of the samples that one byte heard stands for: 1 when the sound is heard as it is, the tempo
    // when it is stretched.
    virtual double samplesPerHeardByte() const { return 1.0; }
};

} // namespace tervio
