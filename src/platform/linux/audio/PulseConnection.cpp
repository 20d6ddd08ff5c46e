/*
 * Keeps a PulseAudio context on a threaded main loop and offers blocking calls on top of it. The
 * loop's thread delivers state changes and signals; a caller holding the lock sleeps in waitUntil,
 * which gives the lock up meanwhile and tests its condition again after each signal. Connecting
 * the context and connecting a stream both wait this way, with a time limit. Apart from opening
 * and destroying the connection, callers hold a Locker around their calls.
 */
#include "PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace tervio {

namespace {

// ADJUST_LATENCY makes the server fit the device's latency to the requested buffer sizes, on which
// EventSoundPlayer's short queue depends. The timing flags keep latency figures current without
// asking the server each time.
constexpr pa_stream_flags_t StreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);

// Lives on the stack of waitUntil. The loop's thread sets `passed` with the lock held, so the flag
// needs no atomic.
struct Deadline
{
    pa_threaded_mainloop* loop = nullptr;
    bool passed = false;
};

void DeadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

// Only wakes the wait in connectStream. Whoever gets the stream may put a callback of their own in
// its place, as EventSoundPlayer does.
void StreamStateChanged(pa_stream*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

} // namespace

std::unique_ptr<PulseConnection> PulseConnection::open(int timeoutMs, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return nullptr;
    };
    // Each early return destroys this half-built object, so the destructor has to cope with a
    // missing loop or context.
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->m_loop = pa_threaded_mainloop_new();
    if (!connection->m_loop)
        return failWith(QStringLiteral("no se pudo preparar la conexión con el servidor de sonido"));
    pa_threaded_mainloop_set_name(connection->m_loop, "tervio-sound");
    connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "Tervio Desktop");
    if (!connection->m_context)
        return failWith(QStringLiteral("no se pudo preparar la conexión con el servidor de sonido"));
    // Set before connecting so that no state change is missed. The pointer stays valid when the
    // unique_ptr is moved to the caller.
    pa_context_set_state_callback(connection->m_context, &PulseConnection::contextStateChanged, connection.get());
    // Never start a sound server behind the user's back: a desktop without one has no sound.
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failWith(QStringLiteral("el servidor de sonido no está en marcha (%1)").arg(connection->lastError()));
    if (pa_threaded_mainloop_start(connection->m_loop) < 0)
        return failWith(QStringLiteral("no se pudo preparar la conexión con el servidor de sonido"));

    // Declared after `connection`, so it unlocks first when a failure destroys both; stopping the
    // loop with the lock held would hang.
    Locker lock(*connection);
    const bool ready = connection->waitUntil(
        [c = connection->m_context] { return pa_context_get_state(c) == PA_CONTEXT_READY; }, timeoutMs);
    if (!ready) {
        // A context that went bad means the connection was refused or broke off; one that is still
        // good has merely run out of time.
        const bool answered = !connection->isGood();
        return failWith(
            answered ? QStringLiteral("el servidor de sonido no está en marcha (%1)").arg(connection->lastError())
                     : QStringLiteral("el servidor de sonido no responde"));
    }
    return connection;
}

std::unique_ptr<PulseConnection> PulseConnection::reuseOrOpen(std::unique_ptr<PulseConnection> existing,
                                                              int timeoutMs, QString* error)
{
    if (existing) {
        Locker lock(*existing);
        // The returned pointer is moved out before the lock is released, but the object stays
        // where it is, so the Locker's reference still holds.
        if (existing->isGood())
            return existing;
    }
    // Outside the block above, because the destructor stops the loop and the lock must be free by
    // then.
    existing.reset();
    return open(timeoutMs, error);
}

PulseConnection::~PulseConnection()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    if (m_context) {
        // Disconnecting changes the state as well; with the callback still set, an intended end
        // would be reported as a lost connection.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    // Must come after unlocking: it waits for the loop's thread, which needs the lock to finish.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

// Not for use in callbacks: they run on the loop's thread, which holds the lock already and may
// not take it this way.
PulseConnection::Locker::Locker(PulseConnection& connection) : m_connection(connection)
{
    pa_threaded_mainloop_lock(m_connection.m_loop);
}

PulseConnection::Locker::~Locker()
{
    pa_threaded_mainloop_unlock(m_connection.m_loop);
}

// Also true while the context is still connecting, which lets waitUntil keep waiting during
// open().
bool PulseConnection::isGood() const
{
    return m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
}

void PulseConnection::wake()
{
    pa_threaded_mainloop_signal(m_loop, 0);
}

// Needs the lock held by the caller. It returns early when the context fails, and a condition that
// is already met needs no timer.
bool PulseConnection::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    Deadline deadline{m_loop, false};
    // The clock counts microseconds: 2000 ms become 2000000.
    pa_time_event* timer = pa_context_rttime_new(m_context, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
                                                 &DeadlinePassed, &deadline);
    while (!done() && !deadline.passed && isGood())
        pa_threaded_mainloop_wait(m_loop);
    // Freed before `deadline` leaves the stack, or the timer could later write to memory that is
    // gone.
    if (timer)
        pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    // Asked once more, so a condition met just as the time ran out still counts as success.
    return done();
}

void PulseConnection::contextStateChanged(pa_context* context, void* data)
{
    auto* self = static_cast<PulseConnection*>(data);
    self->wake();
    const pa_context_state_t state = pa_context_get_state(context);
    // A lost connection is reported once. The handler runs inside this callback, so it must
    // neither take a Locker nor destroy the connection.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !self->m_lostReported) {
        self->m_lostReported = true;
        if (self->m_lost)
            self->m_lost();
    }
}

pa_stream* PulseConnection::connectStream(Direction direction, const char* name, const pa_sample_spec& spec,
                                          const pa_buffer_attr& attributes, int timeoutMs, QString* error)
{
    const auto failWith = [error](const QString& text) -> pa_stream* {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!isGood())
        return failWith(QStringLiteral("se perdió la conexión con el servidor de sonido"));
    pa_channel_map map;
    // The extending variant also finds a map for channel counts without a standard layout.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(m_context, name, &spec, &map);
    if (!stream)
        return failWith(QStringLiteral("el servidor de sonido no acepta el formato (%1)").arg(lastError()));
    pa_stream_set_state_callback(stream, &StreamStateChanged, m_loop);
    const int started = direction == Direction::Playback
                            ? pa_stream_connect_playback(stream, nullptr, &attributes, StreamFlags, nullptr, nullptr)
                            : pa_stream_connect_record(stream, nullptr, &attributes, StreamFlags);
    const bool ready = started >= 0 &&
                       waitUntil(
                           [stream] {
                               const pa_stream_state_t state = pa_stream_get_state(stream);
                               // A refused stream ends the wait at once instead of using up the
                               // timeout, which is why READY is checked again afterwards.
                               return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                           },
                           timeoutMs) &&
                       pa_stream_get_state(stream) == PA_STREAM_READY;
    if (!ready) {
        // Still CREATING means the time ran out. The text is built before the release, which takes
        // the stream away and may change the context's last error.
        const QString reason = pa_stream_get_state(stream) == PA_STREAM_CREATING
                                   ? QStringLiteral("el servidor de sonido no responde")
                                   : QStringLiteral("el dispositivo de sonido no se pudo abrir (%1)").arg(lastError());
        releaseStream(stream);
        return failWith(reason);
    }
    return stream;
}

// Call with the lock held. The callbacks go first, since their data may be destroyed right
// afterwards and disconnecting changes the state once more. The caller's pointer becomes null, so
// a second call does nothing.
void PulseConnection::releaseStream(pa_stream*& stream)
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// Cancelling keeps the operation's callback from being called later with data that no longer
// exists. Null is fine: a sound that never got as far as draining has no operation.
void PulseConnection::dropOperation(pa_operation*& operation)
{
    if (!operation)
        return;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
}

// The context's most recent error in words, so it has to be read before another call replaces it.
QString PulseConnection::lastError() const
{
    return m_context ? QString::fromUtf8(pa_strerror(pa_context_errno(m_context))) : QString();
}

} // namespace tervio
