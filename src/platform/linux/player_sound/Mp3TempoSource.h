#pragma once

#include "Mpg123Reader.h"
#include "PcmSource.h"

#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

namespace tervio {

// An MP3 dictation decoded as it is heard (libmpg123, gapless, 16-bit at the file's own rate and channel
// count), stretched in time without a change of pitch (SoundTouch) when its tempo is not 100 %. At 100 %
// the decoded samples are handed over untouched. The whole file is scanned when it is opened, so its
// length and every seek are exact to the sample.
class Mp3TempoSource final : public PcmSource
{
public:
    // Null with the reason in `error` when the input holds no MP3 sound.
    static std::unique_ptr<Mp3TempoSource> open(std::unique_ptr<QIODevice> input, QString* error);
    ~Mp3TempoSource() override;

    Mp3TempoSource(const Mp3TempoSource&) = delete;
    Mp3TempoSource& operator=(const Mp3TempoSource&) = delete;

    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    qint64 lengthBytes() const override { return m_length; }
    bool seek(qint64 bytes) override;
    qint64 read(char* out, qint64 max) override;
    bool atEnd() const override;
    double samplesPerHeardByte() const override { return m_tempo / 100.0; }

    int tempo() const { return m_tempo; }
    // Percent, 10 to 400; takes effect at the next seek.
    void setTempo(int percent);

private:
    Mp3TempoSource() = default;
    // Decoded samples straight from the file, never past the scanned length.
    qint64 decode(char* out, qint64 max);
    qint64 readStretched(char* out, qint64 max);

    std::unique_ptr<QIODevice> m_input;
    Mpg123Handle m_handle;
    std::unique_ptr<soundtouch::SoundTouch> m_stretch;
    int m_rate = 0;
    int m_channels = 0;
    int m_frameBytes = 2;
    qint64 m_length = 0;
    qint64 m_decoded = 0; // bytes of samples decoded since the last seek, counted from the file's start
    bool m_decoderDone = false;
    bool m_flushed = false;
    int m_tempo = 100;
    bool m_stretching = false; // the tempo of the current run
    std::vector<char> m_pcm;
    std::vector<float> m_floats;
};

} // namespace tervio
