#pragma once

#include <QString>
#include <functional>
#include <memory>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_sample_spec;
struct pa_buffer_attr;

namespace tervio {

// One connection to the sound server (PulseAudio, or PipeWire's PulseAudio service) with an event thread of
// its own. Every libpulse call on its objects is made either on that thread (in callbacks, which hold the
// lock) or from another thread holding the lock (Locker). Nothing is shared with other connections and
// nothing outlives the object: a stream or a connection that fails affects its owner only, and the end of
// the program finds no audio state left to tear down.
class PulseConnection
{
public:
    // Connects to the default server; null with the reason in `error` when there is none or it does not
    // answer within `timeoutMs`.
    static std::unique_ptr<PulseConnection> open(int timeoutMs, QString* error);
    // `existing` while it is still connected (a stream starts sooner on a connection kept between uses),
    // else a new connection as open() makes it.
    static std::unique_ptr<PulseConnection> reuseOrOpen(std::unique_ptr<PulseConnection> existing, int timeoutMs,
                                                        QString* error);
    // Disconnects and ends the event thread. Streams must have been released (releaseStream) first.
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Locker
    {
    public:
        explicit Locker(PulseConnection& connection);
        ~Locker();
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        PulseConnection& m_connection;
    };

    pa_context* context() const { return m_context; }
    // Lock held: false once the server has gone away (or the connection failed otherwise).
    bool isGood() const;
    // Lock held: waits until `done` holds, the connection fails or `timeoutMs` pass; returns done().
    // Callbacks call wake() when something a waiter may look at has changed. Not on the event thread.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    void wake();
    // Called on the event thread (lock held) when the connection to the server is lost.
    void setLostHandler(std::function<void()> handler) { m_lost = std::move(handler); }

    // Lock held: creates a stream and connects it (playback or record on the default device), waiting
    // until it runs. Null with the reason in `error` otherwise.
    enum class Direction
    {
        Playback,
        Record
    };
    pa_stream* connectStream(Direction direction, const char* name, const pa_sample_spec& spec,
                             const pa_buffer_attr& attributes, int timeoutMs, QString* error);
    // Lock held: drops the stream's callbacks, disconnects and frees it; null afterwards.
    static void releaseStream(pa_stream*& stream);
    // Lock held: an answer the server still owes never reaches the operation's callback (whose data may be
    // gone: the server answers a drain also after its stream was released); null afterwards.
    static void dropOperation(pa_operation*& operation);

    // Server's words for the last error on this connection, for logs and messages.
    QString lastError() const;

private:
    PulseConnection() = default;

    static void contextStateChanged(pa_context* context, void* self);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::function<void()> m_lost;
    bool m_lostReported = false;
};

} // namespace tervio
