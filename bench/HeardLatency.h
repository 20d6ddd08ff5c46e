#pragma once

// When a sound is heard: the `mic` source of the test environment records while something starts a
// tone, and the tone's onset in the capture is put on the caller's clock.

#include "AudioTestKit.h"
#include "PulseAudioRecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <functional>

namespace tervio::test {

inline double ElapsedMs(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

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

// The time from `start` being called to the tone being heard on the mic, which records meanwhile.
inline double HeardAfterMs(const QString& dir, const std::function<void()>& start)
{
    const QString heard = dir + QStringLiteral("/heard.wav");
    PulseAudioRecorder mic;
    if (!mic.start(heard, nullptr))
        return -1;
    QElapsedTimer sinceMic;
    sinceMic.start();
    WaitFor([&] { return mic.recordedBytes() >= 2204 * 3; }, 5000);
    // The mic's file starts about its own start latency after the clock: measured, it is taken off below.
    const double callAt = ElapsedMs(sinceMic);
    start();
    WaitFor([&] { return mic.recordedBytes() >= 2204 * 3 + 2204 * 6; }, 5000);
    const double stopAt = ElapsedMs(sinceMic);
    mic.stop();
    QFile f(heard);
    f.open(QIODevice::ReadOnly);
    const QByteArray pcm = f.readAll().mid(44);
    // The file ends at stopAt: its start on the clock is stopAt minus its length.
    const double fileStart = stopAt - double(pcm.size()) / 22.05;
    // Sound still fading out of an earlier measurement is not this one's.
    const double onset = OnsetMs(pcm, callAt - fileStart);
    return onset < 0 ? -1 : fileStart + onset - callAt;
}

} // namespace tervio::test
