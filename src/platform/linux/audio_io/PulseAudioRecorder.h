#pragma once

#include "IAudioInput.h"
#include "ThreadCallQueue.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <atomic>
#include <memory>

struct pa_stream;

namespace tervio {

class PulseConnection;
namespace test {
struct AudioRecorderAccess;
}

// Records the default sound input (PulseAudio, or PipeWire's PulseAudio service) into a PCM WAV file in the dictation
// format; the server converts whatever the device delivers (a 48 kHz device, say) into 11025 Hz mono. The recorder has
// a connection of its own, kept between takes (a take starts sooner) and made anew once a server that went away is
// back. The captured sound is written on the connection's event thread, cut into frames of 100 ms, so a busy window
// loses nothing; levels, failures and the end reach the caller's thread as events. The header is written with zero
// sizes at the start and completed when the device closes, so a take of any length is a valid file, also when the
// server went away during it.
class PulseAudioRecorder final : public QObject, public IAudioInput
{
    Q_OBJECT

public:
    static constexpr int SampleRate = 11025;
    // 1102 samples: 11025 Hz has no whole number of samples in 100 ms.
    static constexpr int FrameBytes = 2204;

    explicit PulseAudioRecorder(QObject* parent = nullptr);
    ~PulseAudioRecorder() override;

    void setEvents(Events events) override { m_events = std::move(events); }
    bool start(const QString& file, QString* error) override;
    bool isActive() const override { return m_active; }
    void stop() override;
    void pause() override;
    void resume() override;
    bool isPaused() const override { return m_paused; }

private:
    // The tests follow how much sound the file holds.
    friend struct test::AudioRecorderAccess;

    static void streamReadable(pa_stream* stream, size_t bytes, void* self);
    static void streamStateChanged(pa_stream* stream, void* self);
    // Event thread, lock held.
    void receive(const char* data, size_t size);
    void failFromEventThread(const QString& error);
    // Caller's thread.
    void deviceFailed(unsigned take, const QString& error);
    void close();

    Events m_events;
    ThreadCallQueue m_calls; // from the event thread
    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    // Written on the event thread while a take runs, by the caller's thread only once it has ended.
    QFile m_file;
    QByteArray m_frame;
    qint64 m_received = 0; // bytes handed over by the server, frames and the partial one
    bool m_failing = false;
    std::atomic<qint64> m_written{0}; // sound written to the file so far, in bytes
    unsigned m_take = 0; // events of an earlier take are dropped
    bool m_active = false;
    bool m_paused = false;
};

} // namespace tervio
