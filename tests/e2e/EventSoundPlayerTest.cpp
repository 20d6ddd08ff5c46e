// The recorder's event sounds on the real audio server: the beep is heard (captured back from the `mic`
// source of the null sink) and the call returns only once it has been played through.

#include "CannotRun.h"
#include "EventSoundPlayer.h"

#include "AudioTestKit.h"
#include "PulseAudioRecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace tervio {
namespace {

using test::HeardMs;
using test::TonePcm;
using test::ToneTrack;
using test::WaitFor;
using test::WavImage;
using test::WavPcm;

QByteArray Resource(const char* name)
{
    QFile f(QStringLiteral(":/resources/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class EventSoundPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TERVIO_TESTENV")) {
            TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
        }
        QString error;
        ASSERT_TRUE(test::SoundServerAnswers(&error)) << "is the audio server up? " << error.toStdString();
    }
};

TEST_F(EventSoundPlayerTest, TheBeepIsHeardAndTheCallWaitsForItsEnd)
{
    // The mic's level every 100 ms.
    QTemporaryDir dir;
    PulseAudioRecorder mic;
    std::vector<int> levels;
    mic.setEvents({nullptr, nullptr, [&](int level) { levels.push_back(level); }, nullptr});
    QString error;
    ASSERT_TRUE(mic.start(dir.path() + QStringLiteral("/heard.wav"), &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return levels.size() >= 5; }, 10000)) << "the capture did not start";
    const size_t before = levels.size();

    EventSoundPlayer player;
    const QByteArray beep = Resource("GRABAR");
    ASSERT_FALSE(beep.isEmpty());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(player.playWavImage(beep), IEventSoundPlayer::Result::Played);
    // The sound lasts 1378 samples at 22050 Hz (62.5 ms): the call cannot be back before that.
    EXPECT_GE(clock.elapsed(), 60);

    ASSERT_TRUE(WaitFor([&] { return levels.size() >= before + 10; }, 10000));
    mic.stop();
    const int silence = *std::max_element(levels.begin() + 1, levels.begin() + long(before));
    const int heard = *std::max_element(levels.begin() + long(before), levels.end());
    EXPECT_LT(silence, 300);
    EXPECT_GT(heard, 3000) << "the beep was not heard (silence peak " << silence << ")";
}

TEST_F(EventSoundPlayerTest, ASoundStartedInTheBackgroundIsHeardWholeAndTheNextOneWaitsForIt)
{
    QTemporaryDir dir;
    const QString heard = dir.path() + QStringLiteral("/heard.wav");
    PulseAudioRecorder mic;
    std::vector<int> levels;
    mic.setEvents({nullptr, nullptr, [&](int level) { levels.push_back(level); }, nullptr});
    QString error;
    ASSERT_TRUE(mic.start(heard, &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return levels.size() >= 3; }, 10000)) << "the capture did not start";
    {
        EventSoundPlayer player;
        EXPECT_EQ(player.startWavImage(WavImage(TonePcm(440, 200, 6000))), IEventSoundPlayer::Result::Played);
        EXPECT_EQ(player.playWavImage(WavImage(TonePcm(880, 200))), IEventSoundPlayer::Result::Played);
    }
    const size_t played = levels.size();
    ASSERT_TRUE(WaitFor([&] { return levels.size() >= played + 3; }, 10000));
    mic.stop();
    // Had the second sound begun at once, the louder 880 Hz would have covered most of the first.
    const std::vector<double> track = ToneTrack(WavPcm(heard), 440, 880);
    EXPECT_GE(HeardMs(track, 440), 160);
    EXPECT_GE(HeardMs(track, 880), 160);
}

TEST_F(EventSoundPlayerTest, APlayerEndedDuringABackgroundSoundLeavesTheServerUsable)
{
    const QByteArray beep = Resource("DETGRABAR");
    {
        EventSoundPlayer player;
        EXPECT_EQ(player.startWavImage(beep), IEventSoundPlayer::Result::Played);
    }
    EventSoundPlayer after;
    EXPECT_EQ(after.startWavImage(beep), IEventSoundPlayer::Result::Played);
    // Its stream is given back once it has ended, without another call.
    EXPECT_TRUE(WaitFor([&] { return !after.playingInBackground(); }, 5000));
}

TEST_F(EventSoundPlayerTest, EveryResourcePlaysAndBrokenImagesAreRefused)
{
    EventSoundPlayer player;
    for (const char* name : {"GRABAR", "DETGRABAR", "PING", "PONG"})
        EXPECT_EQ(player.playWavImage(Resource(name)), IEventSoundPlayer::Result::Played) << name;
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("RIFF junk"), Resource("GRABAR").left(40), Resource("EMPTYFILE")})
        EXPECT_EQ(player.playWavImage(bad), IEventSoundPlayer::Result::BadImage);
}

} // namespace
} // namespace tervio
