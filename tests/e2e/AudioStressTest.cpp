// The recording device, the playback device and the event sounds driven together on the real sound server
// in random order at random short intervals, as a hurried user and the hotkeys would: no crash, abort or
// hang, and every take a complete WAV file whose length is the time it was recording.
// `make soak` runs a thousand cycles, `make test` two hundred: each take is checked, so a stop that drops the
// sound captured before it fails within the first few takes. TERVIO_STRESS_SEED repeats a run (the seed is
// printed); TERVIO_STRESS_CYCLES changes its length.

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "EventSoundPlayer.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "TakeTestKit.h"
#include "WavFile.h"
#include "WaveDuration.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>

using namespace tervio;
using namespace tervio::test;

namespace {

enum class Step
{
    StartTake,
    StopTake,
    Play,
    Pause,
    Resume,
    Seek,
    StopPlayback,
    EventSound,
    Count
};

TEST(AudioStress, RandomCyclesOfTakesPlaybackAndEventSounds)
{
    if (!InTestEnvironment()) {
        TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
    }
    QString error;
    ASSERT_TRUE(SoundServerAnswers(&error)) << "is the audio server up? " << error.toStdString();

    const quint32 seed = qEnvironmentVariableIsSet("TERVIO_STRESS_SEED")
                             ? quint32(qEnvironmentVariableIntValue("TERVIO_STRESS_SEED"))
                             : QRandomGenerator::global()->generate();
    const int cycles = qEnvironmentVariableIsSet("TERVIO_STRESS_CYCLES")
                           ? qEnvironmentVariableIntValue("TERVIO_STRESS_CYCLES")
                           : (FullSoak() ? 1000 : 200);
    std::printf("seed %u, %d cycles\n", seed, cycles);
    QRandomGenerator random(seed);

    QTemporaryDir dir;
    const QString dictation = dir.path() + QStringLiteral("/d.wav");
    WriteFile(dictation, WavImage(TonePcm(440, 3000)));
    const QByteArray beep = WavImage(TonePcm(880, 60));

    PulseAudioRecorder recorder;
    PulseAudioPlayer player;
    EventSoundPlayer sounds;
    QElapsedTimer takeClock; // from the start call
    // The latest moment the take's recording can have begun: on a busy machine it begins a while after
    // start() returns. Each look at what it recorded so far bounds it (that much sound took that long).
    qint64 begunByMs = 0;
    QString take;
    int takes = 0;
    int plays = 0;
    int failures = 0;
    qint64 worstMs = 0; // the largest distance of a take's length from its recording time
    recorder.setEvents({nullptr, nullptr, nullptr, [&](const QString&) { ++failures; }});

    const auto endTake = [&] {
        const qint64 stoppedMs = takeClock.elapsed();
        begunByMs = qMin(begunByMs, stoppedMs - AudioRecorderAccess::recordedBytes(recorder) * 1000 / (2 * kRate));
        recorder.stop(); // on a busy machine it may wait a while for the sound captured before the call
        QFile f(take);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << take.toStdString();
        const std::optional<WavInfo> info = ReadWavInfo(f);
        ASSERT_TRUE(info) << "take " << takes << " is not a WAV file";
        EXPECT_EQ(info->sampleRate, 11025);
        EXPECT_EQ(info->dataOffset, 44);
        EXPECT_EQ(info->dataSize, f.size() - 44) << "take " << takes << ": the header's size is not the sound's";
        // The take holds the sound from when its recording began to the stop call.
        const qint64 lengthMs = WaveDurationMs(take);
        const qint64 shortestMs = stoppedMs - begunByMs;
        const qint64 longestMs = stoppedMs;
        EXPECT_GE(lengthMs, shortestMs - 100) << "take " << takes << " of " << shortestMs << "-" << longestMs << " ms";
        EXPECT_LE(lengthMs, longestMs + 100) << "take " << takes << " of " << shortestMs << "-" << longestMs << " ms";
        worstMs = qMax(worstMs, qMax(shortestMs - lengthMs, lengthMs - longestMs));
        f.close();
        QFile::remove(take);
    };

    for (int cycle = 0; cycle < cycles && !HasFatalFailure(); ++cycle) {
        switch (static_cast<Step>(random.bounded(int(Step::Count)))) {
        case Step::StartTake:
            if (!recorder.isActive()) {
                take = dir.path() + QStringLiteral("/take%1.wav").arg(++takes);
                takeClock.start();
                ASSERT_TRUE(recorder.start(take, &error)) << "cycle " << cycle << ": " << error.toStdString();
                begunByMs = std::numeric_limits<qint64>::max();
            }
            break;
        case Step::StopTake:
            if (recorder.isActive())
                endTake();
            break;
        case Step::Play:
            ASSERT_TRUE(player.play(dictation, &error)) << "cycle " << cycle << ": " << error.toStdString();
            ++plays;
            break;
        case Step::Pause:
            player.setPaused(true);
            break;
        case Step::Resume:
            player.setPaused(false);
            break;
        case Step::Seek:
            player.setPositionMs(random.bounded(3000));
            break;
        case Step::StopPlayback:
            player.stop();
            EXPECT_FALSE(player.isActive());
            break;
        case Step::EventSound:
            EXPECT_EQ(sounds.playWavImage(beep), IEventSoundPlayer::Result::Played) << "cycle " << cycle;
            break;
        case Step::Count:
            break;
        }
        Pause(int(random.bounded(40)));
        if (recorder.isActive() && AudioRecorderAccess::recordedBytes(recorder) > 0)
            begunByMs = qMin(begunByMs,
                             takeClock.elapsed() - AudioRecorderAccess::recordedBytes(recorder) * 1000 / (2 * kRate));
    }
    if (recorder.isActive())
        endTake();
    player.stop();
    std::printf("%d takes (length at most %lld ms outside the recording time), %d plays\n", takes,
                static_cast<long long>(worstMs), plays);
    EXPECT_EQ(failures, 0) << "the recorder failed by itself";
    // A take needs two random steps (start, then stop): about one in 16 cycles, one in 8 for a play. The
    // bounds sit far enough below that a short run never misses them by chance.
    EXPECT_GE(takes, cycles / 40);
    EXPECT_GE(plays, cycles / 20);
}

} // namespace
