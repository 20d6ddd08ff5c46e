// The hotkeys and the pedal on the real dictation player (real sound server, a dictation made with sox and
// lame): Super+Z starts, pauses and resumes 10,000 bytes before the pause point; nothing with the player
// window itself in front; Super+X and Super+C step; the pedal's play and release start and pause, a play
// while playing and a release while paused change nothing, and the record pedal does nothing to a player;
// a dictation microphone's play, stop and held rewind on the player of the editor in front.

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "DictationPlayerFactory.h"
#include "FakeHidDevices.h"
#include "FakeWindowFocus.h"
#include "MicrophoneControl.h"
#include "PedalControl.h"
#include "PulseSoundLibrary.h"
#include "TfPlayer.h"
#include "PlayerControl.h"
#include "TransportRouting.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr IWindowFocus::WindowId EditorId = 20;
constexpr IWindowFocus::WindowId PlayerId = 40;

class PlayerUnderKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!InTestEnvironment()) {
            TERVIO_CANNOT_RUN("needs the sound server of scripts/with-testenv");
        }
        ASSERT_TRUE(sound.init());
        const QString wav = dir.path() + "/d.wav";
        const QString mp3 = dir.path() + "/d.mp3";
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "11025", "-c", "1", "-b", "16", wav, "synth", "20", "sine", "440",
                                            "vol", "0.5"}),
                  0);
        ASSERT_EQ(QProcess::execute("lame", {"--quiet", "-b", "32", wav, mp3}), 0);
        program.setUserName("prueba");
        DictationPlayerFactory factory(sound, program, dir.path() + "/reproductor.ini");
        player.reset(static_cast<TfPlayer*>(factory.OpenPlayer(nullptr, mp3, {})));
        ASSERT_TRUE(player);
        focus.active = EditorId;
    }
    void TearDown() override
    {
        program.setClosingAll(true);
        player.reset();
    }
    ISoundStream& stream() { return *player->Stream(); }
    bool playing() { return stream().isActive(); }

    QTemporaryDir dir;
    PulseSoundLibrary sound;
    ProgramState program; // no recorder
    std::unique_ptr<TfPlayer> player;
    FakeWindowFocus focus;
    TfPlayerControl control;
    TransportRouting routing{focus, program, control, [this](IWindowFocus::WindowId id) {
                                 return id == EditorId ? TransportRouting::Foreground{true, player.get()}
                                                       : TransportRouting::Foreground{};
                             }};
};

TEST_F(PlayerUnderKeys, SuperZStartsPausesAndResumesBeforeThePausePoint)
{
    routing.HotkeyPressed(Hotkey::TeclaPlay);
    ASSERT_TRUE(WaitFor([&] { return playing() && stream().position() > 30000; }, 5000));
    routing.HotkeyPressed(Hotkey::TeclaPlay);
    ASSERT_TRUE(WaitFor([&] { return !playing(); }, 2000));
    const qint64 pausedAt = stream().position();
    EXPECT_FALSE(player->btnPlay->isChecked());

    routing.HotkeyPressed(Hotkey::TeclaPlay);
    const qint64 resumedAt = stream().position();
    EXPECT_TRUE(player->btnPlay->isChecked());
    EXPECT_EQ(player->ReplayBytes(), 10000);
    // From 10,000 bytes before the pause point; read just after the start, it may have played a moment.
    EXPECT_GE(resumedAt, pausedAt - 10000);
    EXPECT_LT(resumedAt, pausedAt - 10000 + 2205); // 100 ms
    EXPECT_TRUE(WaitFor([&] { return playing(); }, 2000));

    // The player window itself in front: the keys do nothing.
    focus.active = PlayerId;
    routing.HotkeyPressed(Hotkey::TeclaPlay);
    EXPECT_TRUE(playing());
    EXPECT_TRUE(player->btnPlay->isChecked());
}

TEST_F(PlayerUnderKeys, SuperXAndSuperCStep)
{
    stream().setPosition(200000);
    routing.HotkeyPressed(Hotkey::TeclaRwd);
    const qint64 back = stream().position();
    EXPECT_LT(back, 200000);
    routing.HotkeyPressed(Hotkey::TeclaFwd);
    EXPECT_GT(stream().position(), back);
}

TEST_F(PlayerUnderKeys, ThePedalPlaysWhileDownAndPausesWhenReleased)
{
    QFile ini(dir.path() + "/pedales.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[p]\nvendor=05F3\nproduct=00FF\nrwd=1\nplay=2\nfwd=4\nrec=8\n");
    ini.close();
    FakeHidDevices hid;
    PedalControl pedal(hid, ini.fileName(), [this](PedalAction a) { routing.PedalActionTaken(a); }, {});
    pedal.start();
    hid.plug("pedal", 0x05F3, 0x00FF);

    ASSERT_TRUE(hid.send("pedal", "\x02"));
    ASSERT_TRUE(WaitFor([&] { return playing() && stream().position() > 30000; }, 5000));
    const qint64 before = stream().position();
    ASSERT_TRUE(hid.send("pedal", "\x02")); // play while playing: nothing (no replay jump back)
    EXPECT_GE(stream().position(), before);
    ASSERT_TRUE(hid.send("pedal", QByteArray(1, 0)));
    EXPECT_TRUE(WaitFor([&] { return !playing(); }, 2000));
    const qint64 paused = stream().position();
    ASSERT_TRUE(hid.send("pedal", QByteArray(1, 0))); // released while paused: nothing
    ASSERT_TRUE(hid.send("pedal", "\x08"));           // record: nothing in an editor
    EXPECT_FALSE(playing());
    EXPECT_EQ(stream().position(), paused);

    // Pulled out with the play pedal down: playback pauses.
    ASSERT_TRUE(hid.send("pedal", "\x02"));
    ASSERT_TRUE(WaitFor([&] { return playing(); }, 3000));
    hid.unplug("pedal");
    EXPECT_TRUE(WaitFor([&] { return !playing(); }, 2000));
}

TEST_F(PlayerUnderKeys, AMicrophonePlaysStopsAndRewindsWhileHeld)
{
    QFile ini(dir.path() + "/microfonos.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[m]\nvendor=0911\nproduct=0C1C\nevento=80\nbyte=7\nbytes=2\ngrabar=0100\nparar=0200\n"
              "reproducir=0400\nretroceder=1000\n");
    ini.close();
    FakeHidDevices hid;
    PedalControl pedal(hid, dir.path() + "/pedales.ini", {}, {});
    MicrophoneControl mics(hid, ini.fileName(), [this](MicAction a) { routing.MicrophoneActionTaken(a); }, {}, {});
    pedal.setOtherDevices(&mics);
    pedal.start();
    hid.plug("mike", 0x0911, 0x0C1C);
    const auto report = [](quint16 bits) {
        QByteArray r(9, '\0');
        r[0] = '\x80';
        r[7] = static_cast<char>(bits & 0xFF);
        r[8] = static_cast<char>(bits >> 8);
        return r;
    };

    ASSERT_TRUE(hid.send("mike", report(0x0400)));
    ASSERT_TRUE(WaitFor([&] { return playing() && stream().position() > 150000; }, 10000));
    ASSERT_TRUE(hid.send("mike", report(0x0100))); // record: nothing in an editor, playback goes on
    EXPECT_TRUE(playing());

    // Rewind held: two steps of 44,000 bytes and more, then the release stops them; playback goes on.
    const qint64 before = stream().position();
    ASSERT_TRUE(hid.send("mike", report(0x1400)));
    ASSERT_TRUE(WaitFor([&] { return stream().position() < before - 2 * 44000 + 22050; }, 5000));
    ASSERT_TRUE(hid.send("mike", report(0x0400)));
    EXPECT_FALSE(mics.repeating());
    EXPECT_TRUE(playing());

    ASSERT_TRUE(hid.send("mike", report(0x0200)));
    EXPECT_TRUE(WaitFor([&] { return !playing(); }, 2000));
    EXPECT_FALSE(player->btnPlay->isChecked());
    pedal.setOtherDevices(nullptr);
}

} // namespace
