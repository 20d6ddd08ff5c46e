#pragma once

#include "BackgroundJob.h"
#include "IAudioConverter.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace tervio {

// The upload format of a dictation.
inline constexpr int UploadBitRateKbps = 32;

struct Mp3EncodeResult
{
    bool ok = false;
    QString error;      // why it failed, in Spanish, for the user
    qint64 samples = 0; // mono samples encoded
    int outputRate = 0; // the MP3's sample rate (LAME keeps 11025 Hz for dictations)
};

// Encodes a 16-bit PCM WAV (mono or stereo, any rate) into a constant 32 kbit/s mono MP3 with
// libmp3lame. No ID3 tag carries any value; the LAME tag is written into the first frame so decoders
// know the exact length (gapless). The target is written under a name of its own beside it and only
// renamed into place once complete, so a failure leaves any earlier file as it was. `cancel` is polled
// between blocks; `progress` gets whole percentages of the samples read.
Mp3EncodeResult EncodeWavFileToMp3(const QString& source, const QString& target,
                                   const std::atomic<bool>* cancel = nullptr,
                                   const std::function<void(int)>& progress = {});

// The WAV-to-MP3 route of the recorder on a worker thread.
class Mp3Encoder final : public QObject, public IAudioConverter
{
    Q_OBJECT

public:
    explicit Mp3Encoder(QObject* parent = nullptr);
    ~Mp3Encoder() override;

    void start(const QString& source, const QString& target, Events events) override;
    void cancel() override;
    bool isRunning() const override;

private:
    BackgroundJob m_job;
};

} // namespace tervio
