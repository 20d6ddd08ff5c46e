#pragma once

#include "IAudioOutput.h"

#include <QAudio>
#include <QAudioFormat>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <memory>

class QAudioSink;

namespace tervio {

// Plays a PCM WAV file of 16-bit samples on the default sound output (PulseAudio/PipeWire through Qt
// Multimedia), pulling the samples straight from the file. Qt reads well ahead of what is heard, so the
// position is the start of the current run plus the time the output reports as played
// (processedUSecs); a seek or a pause ends the run, and a new one starts from the position heard. The end of the file
// is reported once the last sample has been heard, not when Qt has read it.
class QtAudioPlayer final : public QObject, public IAudioOutput
{
    Q_OBJECT

public:
    static constexpr int LevelIntervalMs = 100;
    // With the data used up, an output whose played time stands still this long is taken as finished (a
    // sound server that went away looks like that).
    static constexpr int StallMs = 500;

    explicit QtAudioPlayer(QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    void setEvents(Events events) override { m_events = std::move(events); }
    bool play(const QString& file, QString* error) override;
    bool isActive() const override { return m_active; }
    bool isPaused() const override { return m_paused; }
    void setPaused(bool paused) override;
    qint64 positionMs() const override;
    void setPositionMs(qint64 ms) override;
    qint64 positionBytes() const override;
    qint64 lengthMs() const override;
    void stop() override;

private:
    class Reader;

    bool startRun(QString* error);
    void endRun();
    void tick();
    void deviceStateChanged(QAudio::State state);
    void close();
    qint64 playedBytes() const;
    qint64 bytesToMs(qint64 bytes) const;

    Events m_events;
    QFile m_file;
    QAudioFormat m_format;
    qint64 m_dataOffset = 0;
    qint64 m_dataSize = 0;
    qint64 m_runStart = 0; // byte position where the current run began
    std::unique_ptr<Reader> m_reader;
    std::unique_ptr<QAudioSink> m_sink;
    QTimer m_timer;
    bool m_active = false;
    bool m_paused = false;
    bool m_draining = false;
    qint64 m_lastPlayedUs = -1;
    int m_stalledMs = 0;
};

} // namespace tervio
