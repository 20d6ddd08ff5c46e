#pragma once

// When a sound is heard: the `mic` source of the test environment records while something starts a
// tone, and the tone's onset in the capture is put on the caller's clock.

#include "AudioTestKit.h"
#include "BenchKit.h"
#include "PulseAudioRecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

namespace tervio::test {

// Milliseconds into the capture where the tone begins: the first 5 ms with a clear peak from `fromMs` on,
// and in them the first loud sample (a whole step would put every onset up to 5 ms early).
inline double OnsetMs(const QByteArray& pcm, double fromMs = 0)
{
    const qsizetype step = 110; // 5 ms
    for (qsizetype at = qsizetype(std::max(0.0, fromMs) * 22.05) / 2 * 2; at + step <= pcm.size(); at += step) {
        const std::vector<double> part = Samples(pcm.mid(at, step));
        if (Rms(part) <= 2000)
            continue;
        const auto loud = std::find_if(part.begin(), part.end(), [](double v) { return std::abs(v) > 2000; });
        return double(at + 2 * (loud - part.begin())) / 22.05;
    }
    return -1;
}

struct Heard
{
    double calledAtMs = -1; // when `start` was called, on the caller's clock
    double heardAtMs = -1;  // when the tone was first heard, on the same clock; -1 when it never was
};

// Records the mic, calls `start`, then `meanwhile` (which may itself watch the clock), and keeps listening
// until `listenMs` of sound after the call are captured. Only sound that begins after the call counts: the
// mic's first moments may still carry the end of an earlier measurement.
inline Heard ListenFor(const QString& dir, const QElapsedTimer& clock, const std::function<void()>& start,
                       int listenMs = 600, const std::function<void()>& meanwhile = {})
{
    constexpr qint64 BytesPerMs = 22; // 11,025 Hz mono, 16 bits: 22.05, rounded down
    const QString heard = dir + QStringLiteral("/heard.wav");
    PulseAudioRecorder mic;
    Heard result;
    if (!mic.start(heard, nullptr))
        return result;
    WaitFor([&] { return AudioRecorderAccess::recordedBytes(mic) >= 300 * BytesPerMs; }, 5000);
    result.calledAtMs = ElapsedMs(clock);
    start();
    if (meanwhile)
        meanwhile();
    WaitFor([&] { return AudioRecorderAccess::recordedBytes(mic) >= (300 + listenMs) * BytesPerMs; }, 5000 + listenMs);
    const double stopAt = ElapsedMs(clock);
    mic.stop();
    QFile f(heard);
    f.open(QIODevice::ReadOnly);
    const QByteArray pcm = f.readAll().mid(44);
    // The file ends at stopAt: its start on the clock is stopAt minus its length.
    const double fileStart = stopAt - double(pcm.size()) / 22.05;
    const double onset = OnsetMs(pcm, result.calledAtMs - fileStart);
    if (onset >= 0)
        result.heardAtMs = fileStart + onset;
    return result;
}

// The time from `start` being called to the tone being heard on the mic, which records meanwhile.
inline double HeardAfterMs(const QString& dir, const std::function<void()>& start)
{
    QElapsedTimer clock;
    clock.start();
    const Heard heard = ListenFor(dir, clock, start);
    return heard.heardAtMs < 0 ? -1 : heard.heardAtMs - heard.calledAtMs;
}

// The default sink's own latency as the sound server reports it (its buffer), in ms; -1 when it did not answer.
inline double SinkLatencyMs()
{
    struct Ask
    {
        pa_mainloop* loop = pa_mainloop_new();
        pa_context* context = nullptr;
        double latencyMs = -1;
        bool done = false;
        ~Ask()
        {
            if (context) {
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
            pa_mainloop_free(loop);
        }
    } ask;
    ask.context = pa_context_new(pa_mainloop_get_api(ask.loop), "bench");
    if (!ask.context || pa_context_connect(ask.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return -1;
    bool asked = false;
    for (int i = 0; i < 2000 && !ask.done; ++i) {
        const pa_context_state_t state = pa_context_get_state(ask.context);
        if (!PA_CONTEXT_IS_GOOD(state))
            return -1;
        if (state == PA_CONTEXT_READY && !asked) {
            asked = true;
            pa_operation* op = pa_context_get_sink_info_by_name(
                ask.context, "@DEFAULT_SINK@",
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    auto* a = static_cast<Ask*>(data);
                    if (info)
                        a->latencyMs = double(std::max(info->latency, info->configured_latency)) / 1000;
                    if (eol)
                        a->done = true;
                },
                &ask);
            if (op)
                pa_operation_unref(op);
        }
        // At most 5 ms a turn: a server that stops answering ends the wait after 10 s.
        if (pa_mainloop_prepare(ask.loop, 5000) < 0 || pa_mainloop_poll(ask.loop) < 0 ||
            pa_mainloop_dispatch(ask.loop) < 0)
            return -1;
    }
    return ask.latencyMs;
}

// The least the bare stream's first sample can take to be heard: the making of its stream (median of `made`),
// or the sink's buffer where that is longer. A reference below it measured nothing.
inline double HeardFloorMs(const std::vector<double>& made)
{
    return std::max(SinkLatencyMs(), Median(made));
}

// The reference for "first sample heard": a bare stream of the sound server's simple API. `play` makes it and
// writes to it in one go; `make` then `write` leave the making out of what is timed. The sound plays until the
// stream goes.
class BareStream
{
public:
    // `queuedMs` is the buffer the stream asks the server to keep filled, as a player sets it; 0 leaves the
    // server's default (about two seconds).
    void make(const pa_sample_spec& spec, int queuedMs = 0)
    {
        QElapsedTimer clock;
        clock.start();
        int error = 0;
        pa_buffer_attr attributes;
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize = std::uint32_t(-1);
        attributes.tlength =
            queuedMs > 0 ? std::uint32_t(pa_usec_to_bytes(pa_usec_t(queuedMs) * 1000, &spec)) : std::uint32_t(-1);
        m_stream.reset(
            pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, nullptr, "bench", &spec, nullptr, &attributes, &error));
        m_madeMs = ElapsedMs(clock);
    }
    void write(const QByteArray& pcm)
    {
        int error = 0;
        if (m_stream)
            pa_simple_write(m_stream.get(), pcm.constData(), size_t(pcm.size()), &error);
    }
    void play(const QByteArray& pcm, const pa_sample_spec& spec)
    {
        make(spec);
        write(pcm);
    }
    // How long the stream took to be made: when made in the timed call, nothing of it can be heard sooner.
    double madeMs() const { return m_madeMs; }

private:
    double m_madeMs = -1;
    struct Free
    {
        void operator()(pa_simple* s) const { pa_simple_free(s); }
    };
    std::unique_ptr<pa_simple, Free> m_stream;
};

} // namespace tervio::test
