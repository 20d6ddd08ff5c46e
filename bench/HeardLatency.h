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
#include <functional>
#include <memory>
#include <pulse/simple.h>

namespace tervio::test {

// Milliseconds into the capture where the tone begins (first 5 ms with a clear peak from `fromMs` on).
inline double OnsetMs(const QByteArray& pcm, double fromMs = 0)
{
    const qsizetype step = 110; // 5 ms
    for (qsizetype at = qsizetype(std::max(0.0, fromMs) * 22.05) / 2 * 2; at + step <= pcm.size(); at += step) {
        const std::vector<double> part = Samples(pcm.mid(at, step));
        if (Rms(part) > 2000)
            return double(at) / 22.05;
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
    WaitFor([&] { return mic.recordedBytes() >= 300 * BytesPerMs; }, 5000);
    result.calledAtMs = ElapsedMs(clock);
    start();
    if (meanwhile)
        meanwhile();
    WaitFor([&] { return mic.recordedBytes() >= (300 + listenMs) * BytesPerMs; }, 5000 + listenMs);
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

// The reference for "first sample heard": a bare stream of the sound server's simple API, made and written
// to in one go. The sound plays until the stream goes.
class BareStream
{
public:
    void play(const QByteArray& pcm, const pa_sample_spec& spec)
    {
        int error = 0;
        m_stream.reset(pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, nullptr, "bench", &spec, nullptr, nullptr,
                                     &error));
        if (m_stream)
            pa_simple_write(m_stream.get(), pcm.constData(), size_t(pcm.size()), &error);
    }

private:
    struct Free
    {
        void operator()(pa_simple* s) const { pa_simple_free(s); }
    };
    std::unique_ptr<pa_simple, Free> m_stream;
};

} // namespace tervio::test
