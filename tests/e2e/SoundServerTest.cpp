// The recording and playback devices and the event sounds against a sound server that goes away (killed as
// in a crash) and comes back, and on devices that only run at 48 kHz: nothing crashes or hangs, a take keeps
// what was recorded up to the loss in a complete file, nothing starts while the server is away and
// everything does once it is back, and the dictation format never changes.

#include "CannotRun.h"
#include "AudioTestKit.h"
#include "EventSoundPlayer.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "TakeTestKit.h"
#include "WavFile.h"
#include "WaveDuration.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

class SoundServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!InTestEnvironment()) {
            TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
            TERVIO_CANNOT_RUN("pactl is not installed");
        }
        QString error;
        ASSERT_TRUE(SoundServerAnswers(&error)) << "is the audio server up? " << error.toStdString();
    }

    // The next test finds the server running whatever happened here.
    void TearDown() override
    {
        if (InTestEnvironment() && !SoundServerAnswers()) {
            EXPECT_EQ(RestartSoundServer(), QString());
        }
    }

    QString path(const QString& name) const { return dir.path() + u'/' + name; }

    static std::optional<WavInfo> InfoOf(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? ReadWavInfo(f) : std::nullopt;
    }

    QTemporaryDir dir;
};

TEST_F(SoundServer, ATakeKeepsWhatWasRecordedUpToTheLossInACompleteFile)
{
    TonePlayer tone(TonePcm(440, 8000));
    ASSERT_TRUE(tone.started());
    ASSERT_TRUE(WaitFor([&] { return tone.playedMs() > 100; }, 3000));
    PulseAudioRecorder recorder;
    QStringList failures;
    int deactivations = 0;
    recorder.setEvents({nullptr, [&] { ++deactivations; }, nullptr, [&](const QString& e) { failures << e; }});
    const QString take = path(QStringLiteral("tmp1.wav"));
    QString error;
    ASSERT_TRUE(recorder.start(take, &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return AudioRecorderAccess::recordedBytes(recorder) >= 2 * kRate; }, 5000))
        << "nothing recorded";

    ASSERT_EQ(KillSoundServer(), QString());
    ASSERT_TRUE(WaitFor([&] { return !recorder.isActive(); }, 5000)) << "the recorder did not notice";
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures.value(0).isEmpty());
    EXPECT_EQ(deactivations, 1);

    const std::optional<WavInfo> info = InfoOf(take);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 11025);
    EXPECT_EQ(info->dataSize, QFileInfo(take).size() - 44) << "the header holds the sound written";
    EXPECT_EQ(info->dataSize, AudioRecorderAccess::recordedBytes(recorder));
    const qint64 ms = WaveDurationMs(take);
    EXPECT_GE(ms, 1000);
    EXPECT_EQ(LouderOf(Stretch(WavPcm(take), 200, int(ms) - 200), 440, 880), 440);

    // Stopping again, or starting while the server is away, changes nothing and says why.
    recorder.stop();
    EXPECT_EQ(deactivations, 1);
    error.clear();
    EXPECT_FALSE(recorder.start(path(QStringLiteral("tmp2.wav")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("tmp2.wav"))));
}

TEST_F(SoundServer, PlaybackEndsCleanlyWhenTheServerGoesAway)
{
    const QString file = path(QStringLiteral("d.wav"));
    WriteFile(file, WavImage(TonePcm(440, 4000)));
    PulseAudioPlayer player;
    int deactivations = 0;
    player.setEvents({nullptr, [&] { ++deactivations; }, nullptr, nullptr, nullptr});
    QString error;
    ASSERT_TRUE(player.play(file, &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return player.positionMs() > 300; }, 3000));

    ASSERT_EQ(KillSoundServer(), QString());
    ASSERT_TRUE(WaitFor([&] { return !player.isActive(); }, 5000)) << "the player did not notice";
    EXPECT_EQ(deactivations, 1);
    EXPECT_EQ(player.positionMs(), 0);
    EXPECT_EQ(player.lengthMs(), 0);
    player.setPaused(true); // calls on a closed player do nothing
    player.setPositionMs(100);
    player.stop();
    EXPECT_EQ(deactivations, 1);
}

TEST_F(SoundServer, NothingStartsWhileTheServerIsAwayAndEverythingDoesOnceItIsBack)
{
    const QByteArray beep = WavImage(TonePcm(880, 60));
    EventSoundPlayer sounds(500);
    ASSERT_EQ(sounds.playWavImage(beep), IEventSoundPlayer::Result::Played);
    const QString file = path(QStringLiteral("d.wav"));
    WriteFile(file, WavImage(TonePcm(440, 600)));

    ASSERT_EQ(KillSoundServer(), QString());
    EXPECT_EQ(sounds.playWavImage(beep), IEventSoundPlayer::Result::NoOutput);
    PulseAudioRecorder recorder;
    QString error;
    EXPECT_FALSE(recorder.start(path(QStringLiteral("tmp1.wav")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("servidor de sonido"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("tmp1.wav"))));
    PulseAudioPlayer player;
    error.clear();
    EXPECT_FALSE(player.play(file, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("servidor de sonido"))) << error.toStdString();
    EXPECT_FALSE(player.isActive());

    // Back: the same objects work again without being made anew.
    ASSERT_EQ(RestartSoundServer(), QString());
    EXPECT_EQ(sounds.playWavImage(beep), IEventSoundPlayer::Result::Played);
    ASSERT_TRUE(recorder.start(path(QStringLiteral("tmp1.wav")), &error)) << error.toStdString();
    ASSERT_TRUE(player.play(file, &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return !player.isActive(); }, 5000));
    recorder.stop();
    EXPECT_GE(WaveDurationMs(path(QStringLiteral("tmp1.wav"))), 400);
    EXPECT_EQ(LouderOf(Samples(WavPcm(path(QStringLiteral("tmp1.wav")))), 440, 880), 440);
}

// Devices that only run at 48 kHz made the default while the program runs: the next take follows the new
// default and is still 11025 Hz mono, the tone at its pitch; playback and event sounds go there too.
TEST_F(SoundServer, DevicesOfAnotherRateBecomingTheDefault)
{
    const QString sinkModule = Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=sink48"), QStringLiteral("rate=48000")});
    ASSERT_FALSE(sinkModule.isEmpty());
    const QString sourceModule = Pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                        QStringLiteral("master=sink48.monitor"), QStringLiteral("source_name=mic48"),
                                        QStringLiteral("channels=1"), QStringLiteral("rate=48000")});
    const auto restore = qScopeGuard([&] {
        Pactl({QStringLiteral("set-default-sink"), QStringLiteral("nullsink")});
        Pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
        if (!sourceModule.isEmpty())
            Pactl({QStringLiteral("unload-module"), sourceModule});
        Pactl({QStringLiteral("unload-module"), sinkModule});
    });
    ASSERT_FALSE(sourceModule.isEmpty());
    const auto makeDefault = [](const char* kind, const QString& name) {
        const QString set = QStringLiteral("set-default-") + QLatin1String(kind);
        const QString get = QStringLiteral("get-default-") + QLatin1String(kind);
        return WaitFor(
            [&] {
                Pactl({set, name});
                return Pactl({get}) == name;
            },
            10000);
    };
    ASSERT_TRUE(makeDefault("sink", QStringLiteral("sink48")));
    ASSERT_TRUE(makeDefault("source", QStringLiteral("mic48")));
    const QString sinks = Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    ASSERT_TRUE(sinks.contains(QRegularExpression(QStringLiteral("sink48\\s.*48000Hz")))) << sinks.toStdString();

    TonePlayer tone(TonePcm(880, 5000));
    ASSERT_TRUE(tone.started());
    ASSERT_TRUE(WaitFor([&] { return tone.playedMs() > 100; }, 3000));
    PulseAudioRecorder recorder;
    const QString take = path(QStringLiteral("tmp1.wav"));
    QString error;
    ASSERT_TRUE(recorder.start(take, &error)) << error.toStdString();
    EventSoundPlayer sounds;
    EXPECT_EQ(sounds.playWavImage(WavImage(TonePcm(440, 60))), IEventSoundPlayer::Result::Played);
    ASSERT_TRUE(WaitFor([&] { return AudioRecorderAccess::recordedBytes(recorder) >= 3 * kRate; }, 5000));
    recorder.stop();
    tone.stop();

    const std::optional<WavInfo> info = InfoOf(take);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 11025);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->bitsPerSample, 16);
    const QByteArray pcm = WavPcm(take);
    const std::vector<double> late = Stretch(pcm, 700, int(WaveDurationMs(take)) - 100);
    EXPECT_GT(Rms(late), 3000.0) << "the take did not come from the new default device";
    // At the pitch played: a rate taken for another would move it (880 Hz heard as 202 or 3831 Hz).
    EXPECT_EQ(LouderOf(late, 880, 202), 880);
    EXPECT_EQ(LouderOf(late, 880, 3831), 880);
}

} // namespace
