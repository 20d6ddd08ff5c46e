// Sound latencies of the recording and playback devices and the event sounds, each against a bare
// stream of the sound server's client library (the simple API) doing the same in the same run:
//   record:  start call to the first captured sample (wall time of the take minus the sound it holds);
//   play:    play call to the first sample heard, found in what the `mic` source captured at the time;
//   event:   the wait for a 62 ms beep against a bare stream played and drained.
// Medians of kRuns. Needs the sound server of the test environment (make bench runs in it).

#include "AudioTestKit.h"
#include "HeardLatency.h"
#include "EventSoundPlayer.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "WaveDuration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <pulse/simple.h>
#include <vector>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 7;
constexpr int kBytesPerMs = 22; // about: 11025 Hz x 2 bytes

const pa_sample_spec kSpec{PA_SAMPLE_S16LE, 11025, 1};

// A bare record stream: its start and the first `bytes` read, minus their sound.
double bareRecordStartMs()
{
    const int bytes = 220 * 10; // 100 ms
    QElapsedTimer t;
    t.start();
    int error = 0;
    // Handed over in 20 ms pieces, as ours.
    pa_buffer_attr attributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 440};
    pa_simple* s =
        pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, nullptr, "bench", &kSpec, nullptr, &attributes, &error);
    if (!s)
        return -1;
    QByteArray buffer(bytes, '\0');
    pa_simple_read(s, buffer.data(), size_t(bytes), &error);
    const double elapsed = ElapsedMs(t);
    pa_simple_free(s);
    return elapsed - 100;
}

double ourRecordStartMs(const QString& file)
{
    PulseAudioRecorder recorder;
    QElapsedTimer t;
    t.start();
    if (!recorder.start(file, nullptr))
        return -1;
    WaitFor([&] { return AudioRecorderAccess::recordedBytes(recorder) >= 2204 * 5; }, 5000);
    recorder.stop();
    return ElapsedMs(t) - double(WaveDurationMs(file));
}

void benchLatency()
{
    QTemporaryDir dir;
    const QByteArray tone = TonePcm(440, 1000, 12000);
    const QString toneFile = dir.path() + QStringLiteral("/tone.wav");
    {
        QFile f(toneFile);
        f.open(QIODevice::WriteOnly);
        f.write(WavImage(tone));
    }
    std::vector<double> recordOurs, recordBare, playOurs, playBare, bareMade, eventOurs, eventBare;
    const QByteArray beep = WavImage(TonePcm(880, 62, 12000));
    EventSoundPlayer sounds;
    sounds.playWavImage(beep); // the connection is kept between sounds: the first one makes it
    for (int run = 0; run < kRuns; ++run) {
        recordBare.push_back(bareRecordStartMs());
        recordOurs.push_back(ourRecordStartMs(dir.path() + QStringLiteral("/take.wav")));

        PulseAudioPlayer player;
        playOurs.push_back(HeardAfterMs(dir.path(), [&] { player.play(toneFile, nullptr); }));
        player.stop();
        {
            BareStream bare;
            playBare.push_back(HeardAfterMs(dir.path(), [&] { bare.play(tone, kSpec); }));
            bareMade.push_back(bare.madeMs());
        }

        QElapsedTimer t;
        t.start();
        sounds.playWavImage(beep);
        eventOurs.push_back(ElapsedMs(t));
        t.start();
        int error = 0;
        if (pa_simple* s = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, nullptr, "bench", &kSpec, nullptr,
                                         nullptr, &error)) {
            const QByteArray pcm = beep.mid(44);
            pa_simple_write(s, pcm.constData(), size_t(pcm.size()), &error);
            pa_simple_drain(s, &error);
            eventBare.push_back(ElapsedMs(t));
            pa_simple_free(s);
        }
    }
    // Every reference must have measured something: a record or play start below the sink's own buffer, or an
    // event sound's wait shorter than its sound, is a measurement that went wrong.
    const double floor = HeardFloorMs(bareMade);
    std::printf("bare stream made in %.1f ms: the least its first sample can take to be heard\n", floor);
    const auto row = [](const char* what, const std::vector<double>& ours, const std::vector<double>& bare,
                        double least) {
        const double o = Median(ours);
        const double b = Median(bare);
        std::printf("  %-34s %9.1f %9.1f %8.2f\n", what, o, b, Ratio(o, b));
        CheckReference(what, b, least);
    };
    std::printf("latency in ms (medians of %d)          ours      bare   ratio\n", kRuns);
    row("record: start to first sample", recordOurs, recordBare, 0);
    row("play: call to first sample heard", playOurs, playBare, floor);
    row("event sound 62 ms: wait", eventOurs, eventBare, 62);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!SoundServerAnswers()) {
        std::printf("skipped: no sound server (make bench runs in the test environment)\n");
        return 0;
    }
    benchLatency();
    return BenchExit();
}
