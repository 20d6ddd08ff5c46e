// The dictation player's sound, each figure against a reference measured in the same run:
//   CPU:      one core's share while a dictation plays at 100 % and at 75 % with the player's 20 ms position
//             timer, against the recorder's playback device playing the same sound decoded into a WAV;
//   position: the position the player reports against the moment the mic hears that sound, in ms (positive:
//             reported late), at 100 % and 75 %, against the recorder's device on the same WAV;
//   start:    play call to the first sample heard, against a bare stream of the sound server's simple API;
//   open:     a 60-minute dictation opened (scanned) against `mpg123 -t` decoding it.
// Medians of kRuns. Needs the sound server of the test environment (make bench runs in it), sox, lame, mpg123.

#include "AudioTestKit.h"
#include "DictationPlayerFactory.h"
#include "HeardLatency.h"
#include "PulseSoundLibrary.h"
#include "TfPlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 5;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// `pcm` (dictation format) into an MP3 as the web server keeps them; `headerless`: frames only (no tag), so
// copies can be joined into a longer dictation.
bool writeMp3(const QString& dir, const QByteArray& pcm, const QString& mp3, bool headerless = false)
{
    const QString wav = dir + QStringLiteral("/src.wav");
    QFile f(wav);
    if (!f.open(QIODevice::WriteOnly) || f.write(WavImage(pcm)) < 0)
        return false;
    f.close();
    QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32")};
    if (headerless)
        arguments << QStringLiteral("-t");
    return run(QStringLiteral("lame"), arguments << wav << mp3);
}

std::unique_ptr<TfPlayer> openPlayer(PulseSoundLibrary& sound, const QString& dir, const QString& mp3, int speed)
{
    static ProgramState program; // outlives every player
    program.setUserName(QStringLiteral("bench"));
    DictationPlayerFactory factory(sound, program, dir + QStringLiteral("/reproductor.ini"));
    std::unique_ptr<TfPlayer> player(static_cast<TfPlayer*>(factory.OpenPlayer(nullptr, mp3, {})));
    if (player)
        player->SetSpeed(speed);
    return player;
}

void play(TfPlayer& player)
{
    player.btnPlay->setChecked(true);
    player.btnPlayClick();
}

// Wall-clock ms (on `clock`) at which `position` first reaches `bytes`, polled about every millisecond.
double reachedAtMs(const QElapsedTimer& clock, const std::function<qint64()>& position, qint64 bytes)
{
    while (position() < bytes) {
        if (clock.elapsed() > 20000)
            return -1;
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    return ElapsedMs(clock);
}

// Reported minus heard, in ms, for a dictation of 2 s of silence then a tone, started by `start`.
double positionLagMs(const QString& dir, const std::function<void()>& start, const std::function<qint64()>& position)
{
    QElapsedTimer clock;
    clock.start();
    double reported = -1;
    const Heard heard = ListenFor(dir, clock, start, 4000, [&] { reported = reachedAtMs(clock, position, 44100); });
    return heard.heardAtMs < 0 || reported < 0 ? -9999 : reported - heard.heardAtMs;
}

void benchPlayer()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    PulseSoundLibrary sound;
    const QString toneMp3 = d + QStringLiteral("/tone.mp3");
    const QString markMp3 = d + QStringLiteral("/mark.mp3");
    const QString toneWav = d + QStringLiteral("/tone.wav");
    const QString markWav = d + QStringLiteral("/mark.wav");
    if (!writeMp3(d, TonePcm(440, 6000, 12000), toneMp3) ||
        !writeMp3(d, TonePcm(0, 2000) + TonePcm(440, 3000, 12000), markMp3) ||
        !run(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), toneWav, toneMp3}) ||
        !run(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), markWav, markMp3})) {
        std::printf("skipped: sox, lame or mpg123 failed\n");
        return;
    }

    std::vector<double> cpuNormal, cpuSlow, cpuDevice, lagNormal, lagSlow, lagDevice, startOurs, startBare, bareMade;
    const QByteArray tone = WavPcm(toneWav);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 11025, 1};
    for (int r = 0; r < kRuns; ++r) {
        for (int speed : {100, 75}) {
            std::unique_ptr<TfPlayer> player = openPlayer(sound, d, toneMp3, speed);
            if (!player)
                return;
            play(*player);
            Pause(300);
            (speed == 100 ? cpuNormal : cpuSlow).push_back(CpuShareOverMs(3000));
        }
        {
            PulseAudioPlayer device;
            device.play(toneWav, nullptr);
            Pause(300);
            cpuDevice.push_back(CpuShareOverMs(3000));
        }
        for (int speed : {100, 75}) {
            std::unique_ptr<TfPlayer> player = openPlayer(sound, d, markMp3, speed);
            if (!player)
                return;
            (speed == 100 ? lagNormal : lagSlow)
                .push_back(positionLagMs(d, [&] { play(*player); }, [&] { return player->Stream()->position(); }));
        }
        {
            PulseAudioPlayer device;
            lagDevice.push_back(positionLagMs(d, [&] { device.play(markWav, nullptr); },
                                              [&] { return device.positionBytes(); }));
        }
        {
            std::unique_ptr<TfPlayer> player = openPlayer(sound, d, toneMp3, 100);
            startOurs.push_back(HeardAfterMs(d, [&] { play(*player); }));
        } // the player's tone stops before the reference is measured
        {
            BareStream bare;
            startBare.push_back(HeardAfterMs(d, [&] { bare.play(tone, spec); }));
            bareMade.push_back(bare.madeMs());
        }
    }
    const double device = Median(cpuDevice);
    CheckReference("CPU of the recorder's device", device);
    CheckReference("bare stream: call to first sample heard", Median(startBare), HeardFloorMs(bareMade));
    std::printf("CPU of one core over 3 s of playback (medians of %d):\n", kRuns);
    std::printf("  recorder's device on the WAV  %6.2f %%  (reference)\n", device);
    std::printf("  player at 100 %%               %6.2f %%  (%.2f x the reference)\n", Median(cpuNormal),
                Median(cpuNormal) / std::max(device, 0.01));
    std::printf("  player at 75 %%                %6.2f %%  (%.2f x the reference)\n", Median(cpuSlow),
                Median(cpuSlow) / std::max(device, 0.01));
    std::printf("position reported minus heard, ms (medians of %d; positive: reported late):\n", kRuns);
    std::printf("  recorder's device on the WAV  %7.1f  (reference)\n", Median(lagDevice));
    std::printf("  player at 100 %%               %7.1f  (%+.1f ms against the reference)\n", Median(lagNormal),
                Median(lagNormal) - Median(lagDevice));
    std::printf("  player at 75 %%                %7.1f  (%+.1f ms against the reference)\n", Median(lagSlow),
                Median(lagSlow) - Median(lagDevice));
    std::printf("play call to first sample heard, ms (medians of %d):\n", kRuns);
    std::printf("  bare simple-API stream        %7.1f  (reference)\n", Median(startBare));
    std::printf("  player                        %7.1f  (%.2f x the reference)\n", Median(startOurs),
                Median(startOurs) / std::max(Median(startBare), 0.01));
}

void benchOpen()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString minute = d + QStringLiteral("/minute.mp3");
    if (!writeMp3(d, TonePcm(440, 60000, 8000), minute, true)) {
        std::printf("open: skipped (lame failed)\n");
        return;
    }
    QFile in(minute);
    in.open(QIODevice::ReadOnly);
    const QByteArray chunk = in.readAll();
    const QString hour = d + QStringLiteral("/hour.mp3");
    {
        QFile out(hour);
        out.open(QIODevice::WriteOnly);
        for (int i = 0; i < 60; ++i)
            out.write(chunk);
    }
    PulseSoundLibrary sound;
    std::vector<double> ours, scan;
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer t;
        t.start();
        const ISoundLibrary::Opened opened = sound.openStream(hour);
        ours.push_back(ElapsedMs(t));
        if (!opened.stream) {
            std::printf("open: the 60-minute dictation did not open\n");
            return;
        }
        t.start();
        run(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-t"), hour});
        scan.push_back(ElapsedMs(t));
    }
    std::printf("opening a 60-minute dictation (%lld KB), ms (medians of %d):\n",
                static_cast<long long>(QFile(hour).size() / 1024), kRuns);
    std::printf("  mpg123 -t                     %8.1f  (reference)\n", Median(scan));
    CheckReference("mpg123 -t", Median(scan));
    std::printf("  player's open (full scan)     %8.1f  (%.3f x the reference)\n", Median(ours),
                Median(ours) / std::max(Median(scan), 0.01));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchOpen();
    if (!SoundServerAnswers()) {
        std::printf("sound: skipped (no sound server; make bench runs in the test environment)\n");
        return BenchExit();
    }
    benchPlayer();
    return BenchExit();
}
