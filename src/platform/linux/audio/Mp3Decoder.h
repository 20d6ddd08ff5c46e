#pragma once

#include "BackgroundJob.h"
#include "IAudioConverter.h"

#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace tervio {

// The recording format every dictation is kept in.
inline constexpr int DictationSampleRate = 11025;

struct Mp3DecodeResult
{
    bool ok = false;
    QString error;           // why it failed, in Spanish, for the user
    qint64 samples = 0;      // 16-bit mono samples written
    int sourceRate = 0;      // the MP3's own sample rate and channel count (the first format seen)
    int sourceChannels = 0;
};

// Decodes MP3 data into a WAV in the dictation format (11025 Hz, mono, 16-bit PCM) with libmpg123,
// gapless. Any other sample rate is resampled and any channel count mixed down, so later splices always
// join like with like. `out` receives the header and samples from its current start (it must be
// seekable: the header's sizes are written last). Data without a single MP3 frame fails. `cancel` is
// polled between blocks; `progress` gets whole percentages of the input read.
Mp3DecodeResult DecodeMp3ToDictationWav(QIODevice& in, QIODevice& out, const std::atomic<bool>* cancel = nullptr,
                                        const std::function<void(int)>& progress = {});

// The same from one file into another; the target is replaced only once it is complete.
Mp3DecodeResult DecodeMp3FileToDictationWav(const QString& source, const QString& target,
                                            const std::atomic<bool>* cancel = nullptr,
                                            const std::function<void(int)>& progress = {});

// The MP3-to-WAV route of the recorder on a worker thread.
class Mp3Decoder final : public QObject, public IAudioConverter
{
    Q_OBJECT

public:
    explicit Mp3Decoder(QObject* parent = nullptr);
    ~Mp3Decoder() override;

    void start(const QString& source, const QString& target, Events events) override;
    void cancel() override;
    bool isRunning() const override;

private:
    BackgroundJob m_job;
};

} // namespace tervio
