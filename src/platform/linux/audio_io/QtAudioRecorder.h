#pragma once

#include "IAudioInput.h"

#include <QAudio>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QObject>
#include <memory>

class QAudioSource;

namespace tervio {

// Records the default sound input (PulseAudio/PipeWire through Qt Multimedia) into a PCM WAV file in the
// dictation format. Capture runs in pull mode: the source writes into a device of ours, which cuts the
// sound into frames of 100 ms, writes each to the file and raises its level. The header is written with
// zero sizes at the start and completed when the device closes, so a take of any length is a valid file.
class QtAudioRecorder final : public QObject, public IAudioInput
{
    Q_OBJECT

public:
    static constexpr int SampleRate = 11025;
    // 1102 samples: 11025 Hz has no whole number of samples in 100 ms.
    static constexpr int FrameBytes = 2204;

    explicit QtAudioRecorder(QObject* parent = nullptr);
    ~QtAudioRecorder() override;

    void setEvents(Events events) override { m_events = std::move(events); }
    bool start(const QString& file, QString* error) override;
    bool isActive() const override { return m_active; }
    void stop() override;
    void pause() override;
    void resume() override;
    bool isPaused() const override { return m_paused; }
    qint64 recordedBytes() const override { return m_written; }

private:
    class Capture;

    void receive(const char* data, qint64 size);
    bool writeSound(const char* data, qint64 size);
    void deviceStateChanged(QAudio::State state);
    void failLater(const QString& error);
    void close();

    Events m_events;
    QFile m_file;
    std::unique_ptr<Capture> m_capture;
    std::unique_ptr<QAudioSource> m_source;
    QByteArray m_frame;
    qint64 m_written = 0;
    bool m_active = false;
    bool m_paused = false;
    bool m_closing = false;
    bool m_failing = false;
};

} // namespace tervio
