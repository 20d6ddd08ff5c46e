#pragma once

#include "IAudioOutput.h"
#include "PcmSource.h"
#include "ThreadCallQueue.h"

#include <QFile>
#include <QObject>
#include <QTimer>
#include <memory>

struct pa_stream;
struct pa_operation;

namespace tervio {

class PulseConnection;

// Plays a PCM WAV file of 16-bit samples, or any other source of such samples, on the default sound output
// (PulseAudio, or PipeWire's PulseAudio service), over a connection of its own, kept between files and made anew once
// the server has gone away and come back. The samples are read from the source on the connection's event thread as
// the server asks for them. A run is one stream from
// one position: a seek or a pause ends it (what was queued is dropped, never heard), a resume starts a new one from the
// position heard. The position is the start of the run plus the time the server reports as played, and the end is
// reported once the last sample has been heard (the stream drained). A server that goes away ends the playback.
class PulseAudioPlayer final : public QObject, public IAudioOutput
{
    Q_OBJECT

public:
    static constexpr int LevelIntervalMs = 100;

    explicit PulseAudioPlayer(QObject* parent = nullptr);
    ~PulseAudioPlayer() override;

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

    // Plays `source` as play() plays a file (no level events). The source is shared with the caller, who
    // leaves it alone while it plays (changeSource()).
    bool playSource(std::shared_ptr<PcmSource> source, QString* error);
    // The position in bytes of the samples, exactly; a playing sound goes on from there.
    void setPositionBytes(qint64 bytes);
    qint64 lengthBytes() const { return m_active ? m_dataSize : 0; }
    // Changes the source while it plays (its tempo, say): the sound goes on from the position heard.
    void changeSource(const std::function<void(PcmSource&)>& change);
    // Where the last playback ended (its length when it was played to the end); kept after the device closed.
    qint64 endPositionBytes() const { return m_endPosition; }

private:
    static void streamWritable(pa_stream* stream, size_t bytes, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamDrained(pa_stream* stream, int success, void* self);

    bool open(std::shared_ptr<PcmSource> source, QString* error);
    void moveTo(qint64 bytes);
    bool startRun(QString* error);
    void endRun();
    // Lock held: stops the stream and has the server drop what it still holds of it.
    void silenceRun();
    // Event thread, lock held.
    void feed(size_t bytes);
    void postEnd(bool failed);
    // Caller's thread.
    void runEnded(unsigned run, bool failed);
    void tick();
    void close();
    qint64 playedBytes() const;
    qint64 bytesToMs(qint64 bytes) const;

    Events m_events;
    ThreadCallQueue m_calls; // from the event thread
    std::unique_ptr<PulseConnection> m_connection;
    QFile m_file; // the caller's thread: levels of a WAV file
    std::shared_ptr<PcmSource> m_source; // the event thread while a run plays
    int m_rate = 0;
    int m_channels = 0;
    int m_frameBytes = 2;
    qint64 m_dataOffset = 0;
    qint64 m_dataSize = 0;
    qint64 m_runStart = 0; // byte position where the current run began
    double m_runRatio = 1.0; // bytes of the samples per byte heard in this run
    qint64 m_endPosition = 0;
    bool m_endReached = false;
    // The run, guarded by the connection's lock.
    pa_stream* m_stream = nullptr;
    qint64 m_runWritten = 0; // bytes handed to the server, as heard
    mutable qint64 m_runPlayed = 0; // the last time the server reported, in bytes heard
    bool m_runEnding = false;
    pa_operation* m_drain = nullptr; // the run's drain while the server owes its answer
    unsigned m_run = 0; // events of an ended run are dropped
    QTimer m_timer;
    bool m_active = false;
    bool m_paused = false;
};

} // namespace tervio
