// The recording and playback devices on the real audio server: what the mic hears is what the take file
// holds, with a complete header; the player's position and its end follow what was really heard (sound is
// queued ahead of it), a seek drops what was queued, a pause is silent; without a sound server both
// refuse to start and leave no file.

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "TakeTestKit.h"
#include "WavFile.h"
#include "WaveDuration.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

class AudioDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Outside the headless environment this would play tones on the user's speakers.
        if (!InTestEnvironment()) {
            TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
        }
        QString error;
        ASSERT_TRUE(SoundServerAnswers(&error)) << "is the audio server up? " << error.toStdString();
    }

    QString path(const QString& name) const { return dir.path() + u'/' + name; }

    QTemporaryDir dir;
};

TEST_F(AudioDevices, RecorderWritesWhatTheMicHearsIntoACompleteDictationWav)
{
    TonePlayer tone(TonePcm(440, 4000));
    ASSERT_TRUE(tone.started());
    ASSERT_TRUE(WaitFor([&] { return tone.playedMs() > 100; }, 3000));

    PulseAudioRecorder recorder;
    int activations = 0;
    int deactivations = 0;
    int levels = 0;
    int loudest = 0;
    recorder.setEvents({[&] { ++activations; }, [&] { ++deactivations; },
                        [&](int level) {
                            ++levels;
                            loudest = qMax(loudest, level);
                        },
                        nullptr});
    const QString take = path(QStringLiteral("tmp1.wav"));
    QString error;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(recorder.start(take, &error)) << error.toStdString();
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(recorder.isActive());
    Pause(1500);
    // A level event per 100 ms frame, handed over through the event loop: they are awaited for the sound
    // delivered until then (what arrives while stopping belongs to the take but the level meter is done).
    const qint64 frameBytes = PulseAudioRecorder::FrameBytes;
    const bool levelsKeptUp =
        WaitFor([&] { return levels >= AudioRecorderAccess::recordedBytes(recorder) / frameBytes - 1; }, 5000);
    const qint64 framesDelivered = AudioRecorderAccess::recordedBytes(recorder) / frameBytes;
    recorder.stop();
    const qint64 heldMs = clock.elapsed();
    tone.stop();
    EXPECT_EQ(deactivations, 1);
    EXPECT_FALSE(recorder.isActive());

    QFile f(take);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<WavInfo> info = ReadWavInfo(f);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->formatTag, 1);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->sampleRate, 11025);
    EXPECT_EQ(info->bitsPerSample, 16);
    EXPECT_EQ(info->dataOffset, 44);
    EXPECT_EQ(info->dataSize, f.size() - 44) << "the header's size is the sound written";
    EXPECT_EQ(info->dataSize, AudioRecorderAccess::recordedBytes(recorder));
    const qint64 ms = WaveDurationMs(take);
    // Sound reaches us a little after the start; never more than was held.
    EXPECT_LE(ms, heldMs + 100);
    EXPECT_GE(ms, heldMs - 400) << "held " << heldMs << " ms";
    EXPECT_TRUE(levelsKeptUp) << levels << " level events for " << framesDelivered << " frames";
    EXPECT_GE(framesDelivered, 10) << "a second of the take's 1.5 s was delivered while recording";
    EXPECT_GT(loudest, 6000);

    const QByteArray pcm = WavPcm(take);
    const std::vector<double> middle = Stretch(pcm, 300, int(ms) - 100);
    EXPECT_GT(Rms(middle), 3000.0);
    EXPECT_EQ(LouderOf(middle, 440, 880), 440);
    // sox reads it as the dictation format.
    const QString soxi = QStandardPaths::findExecutable(QStringLiteral("soxi"));
    if (!soxi.isEmpty()) {
        QProcess p;
        p.start(soxi, {QStringLiteral("-r"), take});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.readAllStandardOutput().trimmed(), QByteArray("11025"));
    }
}

TEST_F(AudioDevices, AVeryShortTakeIsStillAValidFileAndStopIsIdempotent)
{
    PulseAudioRecorder recorder;
    const QString take = path(QStringLiteral("tmp2.wav"));
    QString error;
    ASSERT_TRUE(recorder.start(take, &error)) << error.toStdString();
    recorder.stop();
    recorder.stop();
    const std::optional<WavInfo> info = [&] {
        QFile f(take);
        f.open(QIODevice::ReadOnly);
        return ReadWavInfo(f);
    }();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dataSize, QFileInfo(take).size() - 44);
    EXPECT_EQ(info->dataSize % 2, 0);
    // Starting again replaces the file.
    WriteFile(take, QByteArray(100000, 'x'));
    ASSERT_TRUE(recorder.start(take, &error));
    Pause(300);
    recorder.stop();
    EXPECT_LT(QFileInfo(take).size(), 100000);
    EXPECT_LE(WaveDurationMs(take), 400);
}

// 1 s of 440 Hz, then 1 s of 880 Hz.
QString TwoToneFile(const QString& file)
{
    const QByteArray pcm = TonePcm(440, 1000) + TonePcm(880, 1000);
    WriteFile(file, WavHeader(quint32(pcm.size())) + pcm);
    return file;
}

// The mic hears with a delay of its own that varies from run to run: the checks below read the order
// and the lengths of what was heard, not the moments.
TEST_F(AudioDevices, PlayerEndsWhenTheLastSoundIsHeardNotWhenItIsQueued)
{
    const QString file = TwoToneFile(path(QStringLiteral("d.wav")));
    PulseAudioRecorder mic;
    QString error;
    ASSERT_TRUE(mic.start(path(QStringLiteral("heard.wav")), &error)) << error.toStdString();
    // The mic hears from here on.
    ASSERT_TRUE(WaitFor([&] { return AudioRecorderAccess::recordedBytes(mic) > 0; }, 5000));

    PulseAudioPlayer player;
    int activations = 0;
    int levels = 0;
    qint64 endedAfterMs = -1;
    qint64 endedAtRecordedBytes = -1; // how much the mic had recorded when the player ended
    qint64 lastPosition = -1;
    bool monotonic = true;
    QElapsedTimer clock;
    player.setEvents({[&] { ++activations; },
                      [&] {
                          endedAfterMs = clock.elapsed();
                          endedAtRecordedBytes = AudioRecorderAccess::recordedBytes(mic);
                      },
                      nullptr, nullptr,
                      [&](int) {
                          ++levels;
                          monotonic = monotonic && player.positionMs() >= lastPosition;
                          lastPosition = player.positionMs();
                      }});
    clock.start();
    ASSERT_TRUE(player.play(file, &error)) << error.toStdString();
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(player.isActive());
    EXPECT_EQ(player.lengthMs(), 2000);
    ASSERT_TRUE(WaitFor([&] { return !player.isActive(); }, 6000));
    ASSERT_TRUE(RecordedFurther(mic, 800));
    mic.stop();

    EXPECT_TRUE(monotonic);
    EXPECT_GE(levels, 12) << "about one level event per 100 ms";
    EXPECT_EQ(player.positionMs(), 0);
    // Two seconds of sound cannot have been heard in less; it was all queued long before.
    EXPECT_GE(endedAfterMs, 1980);
    // Nor long after the last sound was heard, on the recording's own clock (the busy machine's clock
    // lengthens the start of playback too). The mic hands over its sound late, which only shortens this.
    const QByteArray heard = WavPcm(path(QStringLiteral("heard.wav")));
    const std::vector<double> samples = Samples(heard);
    const auto lastSound = std::find_if(samples.rbegin(), samples.rend(), [](double s) { return std::abs(s) > 1000; });
    ASSERT_NE(lastSound, samples.rend()) << "nothing was heard";
    const qint64 lastHeardMs = (samples.rend() - lastSound) * 1000 / kRate;
    const qint64 endedAtRecordedMs = endedAtRecordedBytes * 1000 / (2 * kRate);
    std::printf("ended %lld ms after the last sound was recorded\n",
                static_cast<long long>(endedAtRecordedMs - lastHeardMs));
    EXPECT_LE(endedAtRecordedMs, lastHeardMs + 500) << "ended " << endedAfterMs << " ms after the play call";
    // Nothing was cut at the end: the whole second tone was heard.
    const std::vector<double> track = ToneTrack(heard, 440, 880);
    EXPECT_NEAR(HeardMs(track, 440), 1000, 100);
    EXPECT_NEAR(HeardMs(track, 880), 1000, 100);
}

TEST_F(AudioDevices, SeekPauseAndResumeFollowWhatIsHeard)
{
    const QString file = TwoToneFile(path(QStringLiteral("d.wav")));
    PulseAudioRecorder mic;
    QString error;
    ASSERT_TRUE(mic.start(path(QStringLiteral("heard.wav")), &error)) << error.toStdString();
    PulseAudioPlayer player;
    int pauses = 0;
    int resumes = 0;
    player.setEvents({nullptr, nullptr, [&] { ++pauses; }, [&] { ++resumes; }, nullptr});
    ASSERT_TRUE(player.play(file, &error)) << error.toStdString();
    Pause(400);
    EXPECT_NEAR(double(player.positionMs()), 400, 250);

    // Into the 880 Hz part: what was already queued of the first tone must not be heard.
    const qint64 before = player.positionMs();
    player.setPositionMs(1100);
    // The new run starts playing at once: a busy machine may already have heard a millisecond of it.
    const qint64 afterSeek = player.positionMs();
    EXPECT_GE(afterSeek, 1100);
    EXPECT_LE(afterSeek, 1150);
    Pause(400);
    EXPECT_NEAR(double(player.positionMs()), 1500, 250);

    player.setPaused(true);
    EXPECT_EQ(pauses, 1);
    const qint64 position = player.positionMs();
    // Paused for 600 ms of what the mic records, which the silence heard is checked against below.
    ASSERT_TRUE(RecordedFurther(mic, 600));
    EXPECT_EQ(player.positionMs(), position) << "the position stands still while paused";
    player.setPaused(false);
    player.setPositionMs(position); // what the window does on resume: no jump
    EXPECT_EQ(resumes, 1);
    ASSERT_TRUE(WaitFor([&] { return !player.isActive(); }, 4000));
    ASSERT_TRUE(RecordedFurther(mic, 800));
    mic.stop();

    // Heard: the first tone up to the seek, then the second tone from 1.1 s to its end with a silent
    // pause inside, and never the first tone again.
    std::vector<double> track = ToneTrack(WavPcm(path(QStringLiteral("heard.wav"))), 440, 880);
    while (!track.empty() && track.back() == 0)
        track.pop_back();
    const auto first880 = std::find(track.begin(), track.end(), 880.0);
    ASSERT_NE(first880, track.end()) << "the second tone was not heard";
    EXPECT_EQ(std::count(first880, track.end(), 440.0), 0) << "the first tone went on after the seek";
    EXPECT_NEAR(HeardMs(track, 440), double(before), 150);
    EXPECT_NEAR(HeardMs(track, 880), 900, 120);
    EXPECT_GE(std::count(first880, track.end(), 0.0) * 20, 450) << "the pause was not silent";
}

// In its last queued moments all the sound has been handed over and the server owes the answer to the
// drain: a pause or a seek there drops that stream, and the server's answer for it must not end the
// playback that goes on.
TEST_F(AudioDevices, APauseOrSeekWhileTheLastSoundPlaysKeepsThePlaybackGoing)
{
    const QString file = TwoToneFile(path(QStringLiteral("d.wav")));
    PulseAudioPlayer player;
    int deactivations = 0;
    player.setEvents({nullptr, [&] { ++deactivations; }, nullptr, nullptr, nullptr});
    QString error;
    ASSERT_TRUE(player.play(file, &error)) << error.toStdString();
    const qint64 length = player.lengthBytes();
    ASSERT_TRUE(WaitFor([&] { return player.positionMs() >= 1950; }, 4000));
    player.setPaused(true);
    Pause(300); // the server's answer arrives meanwhile
    EXPECT_TRUE(player.isActive());
    EXPECT_EQ(deactivations, 0);
    player.setPaused(false);

    ASSERT_TRUE(WaitFor([&] { return !player.isActive() || player.positionMs() >= 1950; }, 4000));
    player.setPositionMs(1000);
    Pause(300);
    EXPECT_TRUE(player.isActive()) << "the seek ended the playback";
    EXPECT_EQ(deactivations, 0);
    EXPECT_GE(player.positionMs(), 1100);
    ASSERT_TRUE(WaitFor([&] { return !player.isActive(); }, 4000));
    EXPECT_EQ(deactivations, 1);
    EXPECT_EQ(player.endPositionBytes(), length) << "played to its end";
}

// Without a sound server (an address where none listens): both devices refuse to start, with the reason,
// and no take file is left.
TEST(AudioDevicesWithoutServer, RefuseToStartAndLeaveNoFile)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    const auto restore = qScopeGuard([&] {
        if (server.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", server);
    });
    QTemporaryDir dir;
    const QString take = dir.path() + QStringLiteral("/tmp1.wav");
    PulseAudioRecorder recorder;
    int events = 0;
    recorder.setEvents({[&] { ++events; }, [&] { ++events; }, nullptr, nullptr});
    QString error;
    EXPECT_FALSE(recorder.start(take, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(recorder.isActive());
    EXPECT_FALSE(QFile::exists(take));
    EXPECT_EQ(events, 0);

    const QString file = dir.path() + QStringLiteral("/d.wav");
    WriteWav(file, {{500, 100}});
    PulseAudioPlayer player;
    error.clear();
    EXPECT_FALSE(player.play(file, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(player.isActive());
}

} // namespace
