// The dictation player over a sound library without sound: its window, the way an editor opens it, the
// controls in bytes (play, pause, resume, rewind, forward, the end), the keyboard handed back to the
// editor's document, the refusal to close, the speed and replay choices kept per user, and its arithmetic.

#include "DictationPlayerFactory.h"
#include "EditorWindowAccess.h"
#include "MessageBoxes.h"
#include "PlayerControl.h"
#include "PlayerSettings.h"
#include "PlayerSteps.h"
#include "RecordedBoxes.h"
#include "TfPlayer.h"
#include "TfrmEditor.h"
#include "fake/FakeSoundLibrary.h"
#include "fake/FakeWordProcessor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace tervio;
using tervio::test::RecordedBoxes;

namespace {

TEST(PlayerSteps, PositionsOfTheControls)
{
    using namespace PlayerSteps;
    // Play goes back 10,000 bytes but not below 0, and starts over at 100 %. The steps move 44,000
    // bytes and stop at either end. From 44,002 that gives 34,002, 2 and 88,002; from 56,000 a
    // step forward lands exactly on 100,000.
    const struct
    {
        qint64 current;
        int percent;
        qint64 play;
        qint64 rewind;
        qint64 forward; // of a 100,000-byte stream
    } cases[] = {
        {0, 0, 0, 0, 44000},          {9998, 9, 0, 0, 53998},       {10000, 10, 0, 0, 54000},
        {10002, 10, 2, 0, 54002},     {43998, 43, 33998, 0, 87998}, {44000, 44, 34000, 0, 88000},
        {44002, 44, 34002, 2, 88002}, {56000, 56, 46000, 12000, 100000}, {100000, 100, 0, 56000, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(GaugePercent(c.current, 100000), c.percent);
        EXPECT_EQ(PlayPosition(c.current, c.percent, ReplayBytes), c.play);
        EXPECT_EQ(RewindPosition(c.current), c.rewind);
        EXPECT_EQ(ForwardPosition(c.current, 100000), c.forward);
    }
    EXPECT_EQ(GaugePercent(99999, 100000), 99) << "truncated, so only the very end shows 100 %";
    // An empty stream must not lead to a division by zero.
    EXPECT_EQ(GaugePercent(5, 0), 0);
    // The position times 100 does not fit in 32 bits here, so the percentage has to be worked out
    // in 64.
    EXPECT_EQ(GaugePercent(2147483647, 2147483647), 100);
}

TEST(PlayerSteps, TimesAndBytes)
{
    using namespace PlayerSteps;
    // A sample has two bytes. Half a second at 11,025 Hz would be 11,025 bytes, an odd number, and
    // is cut to 11,024 so that a position never falls inside a sample.
    EXPECT_EQ(BytesOfTime(500, 11025, 1), 11024);
    // 48,000 samples of two bytes on two channels make 192,000 bytes a second.
    EXPECT_EQ(BytesOfTime(1000, 48000, 2), 192000);
    EXPECT_EQ(BytesOfTime(-5, 8000, 1), 0);
    EXPECT_EQ(TimeOfBytes(44100, 11025, 1), 2000);
    EXPECT_EQ(TimeOfBytes(10, 0, 1), 0);
    EXPECT_EQ(MinutesSeconds(0), QStringLiteral("00:00"));
    // Part seconds are dropped, not rounded: 61,999 ms is 61 whole seconds. Minutes do not turn
    // into hours, so 4,502 seconds show as 75:02.
    EXPECT_EQ(MinutesSeconds(61999), QStringLiteral("01:01"));
    EXPECT_EQ(MinutesSeconds(4502000), QStringLiteral("75:02"));
    EXPECT_EQ(MinutesSeconds(3 * 3600 * 1000), QStringLiteral("180:00"));
}

TEST(PlayerSettingsFile, ChoicesPerUserAndOddValuesReadAsDefaults)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reproductor.ini"));
    PlayerSettings ana(file, QStringLiteral("ana"));
    PlayerSettings luis(file, QStringLiteral("luis"));
    EXPECT_EQ(ana.speed(), 100);
    EXPECT_EQ(ana.replayMs(), PlayerSettings::StandardReplay);
    EXPECT_TRUE(ana.setSpeed(70));
    EXPECT_TRUE(ana.setReplayMs(2000));
    // A new object has to get the choice from the file, which shows that setSpeed() stored it and
    // did not just remember it.
    EXPECT_EQ(PlayerSettings(file, QStringLiteral("ana")).speed(), 70);
    EXPECT_EQ(PlayerSettings(file, QStringLiteral("ana")).replayMs(), 2000);
    EXPECT_EQ(luis.speed(), 100) << "each user has choices of their own";
    EXPECT_FALSE(ana.setSpeed(75)) << "speeds go in steps of 10 %";
    EXPECT_FALSE(ana.setSpeed(250));
    EXPECT_FALSE(ana.setReplayMs(-7));

    // Each entry spoils both keys: text, values off the steps or out of range, empty values, and a
    // number too large for 32 bits. 1e3 is not accepted as 1000 either.
    for (const char* odd : {"Velocidad=abc\nRepetirMs=x", "Velocidad=75\nRepetirMs=-3", "Velocidad=0\nRepetirMs=999999",
                            "Velocidad=\nRepetirMs=", "Velocidad=99999999999999\nRepetirMs=1e3"}) {
        SCOPED_TRACE(odd);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("[luis]\n") + odd + '\n');
        // Closing writes out what QFile still buffers; the settings are read from the file right
        // after.
        out.close();
        EXPECT_EQ(luis.speed(), 100);
        EXPECT_EQ(luis.replayMs(), PlayerSettings::StandardReplay);
    }
}

// Sets up an editor with a made-up word processor and a made-up sound library. Tests move time on
// with dictation->advance() and call the timer handlers themselves, so they depend neither on real
// playback nor on the event loop.
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("TERVIO_HOME", home.path().toLocal8Bit());
        // The editor is built from this context, so the word processor must be in it first.
        context.word = &word;
        editor = new TfrmEditor(context);
        editorGuard = editor;
        editor->show();
        editor->HostDocument(documentFile());
        // A stream of 100,000 bytes that plays 22,050 bytes a second at normal speed, about 4.5
        // seconds; the positions in the tests follow from these two numbers.
        dictation = sound.addFile(QStringLiteral("/d/dictation.mp3"), 100000);
    }
    void TearDown() override
    {
        // Deleted through the guard, because some tests delete the editor themselves: the guard is
        // then null and the delete does nothing. It happens here and not later because the editor
        // still needs the members of the fixture.
        delete editorGuard.data();
        qunsetenv("TERVIO_HOME");
    }
    QString documentFile()
    {
        const QString path = home.filePath(QStringLiteral("a.docx"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("PK");
        return path;
    }
    DictationPlayerFactory factory(const QString& user = QStringLiteral("ana"))
    {
        // All factories of a test share one settings file and one program state, so choices carry
        // over from player to player and only the user name separates them. The tests use the
        // factory as a temporary, so a player has to work after its factory is gone.
        program.setUserName(user);
        return DictationPlayerFactory(sound, program, home.filePath(QStringLiteral("reproductor.ini")));
    }
    // What the editor gives its player: the keyboard back to its document.
    std::function<void()> giveKeyboardBack()
    {
        // Copies the guard, not the plain pointer, so a call made after the editor is gone does
        // nothing.
        return [guard = editorGuard] {
            if (guard)
                guard->GiveKeyboardToDocument();
        };
    }
    // The player the way the editor opens it.
    TfPlayer* open(const QString& file = QStringLiteral("/d/dictation.mp3"))
    {
        // The result is null when the file cannot be played, and the cast keeps it null; callers
        // check it before use.
        auto* player = static_cast<TfPlayer*>(factory().OpenPlayer(editor, file, giveKeyboardBack()));
        editor->SetPlayer(player);
        return player;
    }
    QStringList& documentCalls()
    {
        FakeDocumentHost* host = word.lastHost();
        // The function returns a reference, so it has nothing to give back without a host, and an
        // ASSERT works only in functions that return void.
        if (host == nullptr)
            std::abort(); // every editor creates its host
        return host->calls;
    }
    // A control as the hotkeys and the pedal run it.
    void press(TfPlayer& player, bool playDown)
    {
        // The handler acts on the state of the button, so the state is set first. setChecked()
        // does not emit clicked(), so the handler is called directly; click() would flip the state
        // as well.
        player.btnPlay->setChecked(playDown);
        player.btnPlayClick();
    }

    QTemporaryDir home;
    RecordedBoxes boxes;
    FakeWordProcessor word;
    ProgramState program;
    EditorContext context{program};
    FakeSoundLibrary sound;
    std::shared_ptr<FakeSoundLibrary::State> dictation;
    TfrmEditor* editor = nullptr;
    QPointer<TfrmEditor> editorGuard;
};

TEST_F(PlayerTest, OpensAtTheTopRightAsASmallToolWindowReadyToPlay)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->windowTitle(), QStringLiteral("Dictado"));
    EXPECT_EQ(player->size(), QSize(161, 68));
    const Qt::WindowFlags flags = player->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(player->SpeedButton1->geometry(), QRect(32, 32, 33, 27));
    EXPECT_EQ(player->btnPlay->geometry(), QRect(64, 32, 33, 27));
    EXPECT_EQ(player->SpeedButton4->geometry(), QRect(96, 32, 33, 27));
    EXPECT_EQ(player->Gauge1->geometry(), QRect(8, 8, 145, 17));
    EXPECT_TRUE(player->btnPlay->text().isEmpty() && !player->btnPlay->icon().isNull());
    // The window is 161 wide and keeps 60 pixels to the right edge of the primary screen.
    EXPECT_EQ(player->pos(), QPoint(QGuiApplication::primaryScreen()->geometry().width() - 161 - 60, 0));
    EXPECT_TRUE(player->Timer1.isActive());
    EXPECT_EQ(player->Timer1.interval(), 20);
    EXPECT_TRUE(player->Timer2.isActive());
    EXPECT_EQ(player->OwnerEditor, editor);
    EXPECT_EQ(player->DictationFile, QStringLiteral("/d/dictation.mp3"));
    EXPECT_TRUE(player->isVisible());
    // The gauge counts in bytes up to the length of the stream; its text is the percentage.
    EXPECT_EQ(player->Gauge1->maximum(), 100000);
    EXPECT_EQ(player->Gauge1->value(), 0);
    EXPECT_EQ(player->Gauge1->text(), QStringLiteral("0%"));
    EXPECT_FALSE(dictation->playing) << "playback does not start by itself";
    EXPECT_FALSE(player->btnPlay->isChecked());

    // Called directly instead of waiting for the timer. Showing the editor again shows the player
    // too and starts this timer anew, as the last check proves.
    player->Timer2Timer();
    EXPECT_FALSE(player->Timer2.isActive()) << "the topmost raise runs once";
    editor->hide();
    EXPECT_FALSE(player->isVisible());
    editor->show();
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(player->Timer2.isActive());
}

TEST_F(PlayerTest, AFileThatCannotBePlayedLeavesNoPlayerAndNoMessageButATooLongOneSaysWhy)
{
    // A file unknown to the sound library fails without a reason, so no box appears. The refusal
    // added below has a text, and that text is shown.
    EXPECT_EQ(factory().OpenPlayer(editor, QStringLiteral("/d/garbage.mp3"), {}), nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty());
    sound.refusals.insert(QStringLiteral("/d/long.mp3"), QStringLiteral("demasiado largo"));
    EXPECT_EQ(factory().OpenPlayer(editor, QStringLiteral("/d/long.mp3"), {}), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.first().text, QStringLiteral("demasiado largo"));
    // Without a running event loop, objects marked for later deletion stay alive. This carries out
    // the pending deletions, so that the search below finds no leftovers.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TfPlayer*>(window), nullptr) << "the failed players are gone";
}

TEST_F(PlayerTest, PlayPauseResumeReplaysTenThousandBytesOrFromZero)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    press(*player, true);
    EXPECT_TRUE(dictation->playing);
    EXPECT_EQ(dictation->position, 0);

    dictation->advance(1000); // 22,050 bytes
    press(*player, false);
    EXPECT_FALSE(dictation->playing);
    EXPECT_EQ(dictation->position, 22050) << "a pause keeps the position";
    press(*player, true);
    // 22,050 less the 10,000 bytes that are played again.
    EXPECT_EQ(dictation->position, 12050);
    EXPECT_TRUE(dictation->playing);

    // Play while playing (a hotkey that sets the button down) changes nothing.
    const auto setsBefore = dictation->positionsSet.size();
    const int playsBefore = dictation->plays;
    press(*player, true);
    // The position alone would not show a needless seek to the same place or a second start, so
    // the calls are counted.
    EXPECT_EQ(dictation->positionsSet.size(), setsBefore);
    EXPECT_EQ(dictation->plays, playsBefore);
    EXPECT_EQ(dictation->position, 12050);

    // Paused within the first 10,000 bytes: resumes at 0.
    player->SpeedButton1Click();
    dictation->advance(200);
    press(*player, false);
    ASSERT_LT(dictation->position, 10000);
    press(*player, true);
    EXPECT_EQ(dictation->position, 0);
}

TEST_F(PlayerTest, StepsMoveByFortyFourThousandBytesClampedAndKeepPauseOrPlay)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    player->SpeedButton4Click();
    EXPECT_EQ(dictation->position, 44000);
    EXPECT_FALSE(dictation->playing) << "a step while paused stays paused";
    player->SpeedButton1Click();
    // The second step starts at 0 already and must not go below it.
    player->SpeedButton1Click();
    EXPECT_EQ(dictation->position, 0);

    press(*player, true);
    player->SpeedButton4Click();
    player->SpeedButton4Click();
    EXPECT_EQ(dictation->position, 88000);
    EXPECT_TRUE(dictation->playing) << "a step while playing keeps playing";
    player->SpeedButton1Click();
    EXPECT_EQ(dictation->position, 44000);
    EXPECT_TRUE(dictation->playing);

    // Forward within the last 44,000 bytes goes to the end; the next tick releases the button.
    player->SpeedButton4Click();
    // The first step reaches 88,000; this one would reach 132,000 and stops at the length of the
    // stream.
    player->SpeedButton4Click();
    EXPECT_EQ(dictation->position, 100000);
    dictation->advance(20);
    // The stream has ended, but the button stays down until the timer handler looks at it.
    EXPECT_TRUE(player->btnPlay->isChecked());
    player->Timer1Timer();
    EXPECT_FALSE(player->btnPlay->isChecked());
    EXPECT_EQ(player->Gauge1->text(), QStringLiteral("100%"));

    // Play at the end starts from the beginning.
    player->btnPlay->click();
    // click() presses the released button. At 100 % the position returns to 0 instead of going
    // back 10,000 bytes.
    EXPECT_TRUE(player->btnPlay->isChecked());
    EXPECT_EQ(dictation->position, 0);
    EXPECT_TRUE(dictation->playing);
}

TEST_F(PlayerTest, TheTimerFollowsThePositionAndTheTooltipShowsItAsTime)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    press(*player, true);
    dictation->advance(2000); // 44,100 bytes of a 100,000-byte stream
    player->Timer1Timer();
    EXPECT_EQ(player->Gauge1->value(), 44100);
    EXPECT_EQ(player->Gauge1->text(), QStringLiteral("44%"));
    EXPECT_EQ(player->Gauge1->toolTip(), QStringLiteral("00:02"));
    EXPECT_TRUE(player->btnPlay->isChecked());
    // 4.6 seconds in all would be 101,430 bytes, so the stream ends at 100,000. That is 4.53
    // seconds, shown as 00:04.
    dictation->advance(2600);
    player->Timer1Timer();
    EXPECT_FALSE(player->btnPlay->isChecked()) << "the end releases the play button";
    EXPECT_EQ(player->Gauge1->toolTip(), QStringLiteral("00:04"));
}

TEST_F(PlayerTest, EveryControlHandsTheKeyboardBackToTheDocument)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    const std::function<void()> controls[] = {
        [&] { player->btnPlay->click(); },
        [&] { player->btnPlay->click(); },
        [&] { player->SpeedButton1->click(); },
        [&] { player->SpeedButton4->click(); },
        [&] { player->FormClick(); },
    };
    for (const auto& control : controls) {
        documentCalls().clear();
        // Takes the focus away from the document first; otherwise the check below could pass
        // without the control having done anything.
        test::EditorWindowAccess::Panel1(*editor)->setFocus();
        control();
        EXPECT_EQ(documentCalls(), QStringList{QStringLiteral("activate()")});
        EXPECT_EQ(QApplication::focusWidget(), test::EditorWindowAccess::OleContainer1(*editor));
    }
    // The buttons and the window also decline the keyboard from the start, so a click does not
    // take it from the editor window.
    EXPECT_EQ(player->btnPlay->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(player->windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

TEST_F(PlayerTest, TheHotkeysAndThePedalDriveItAsItsButtons)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    TfPlayerControl control;
    // As with press(), the state of the button is set before the click is run, because the click
    // acts on that state.
    control.SetPlayDown(player, !control.PlayDown(player));
    control.PlayClick(player);
    EXPECT_TRUE(dictation->playing);
    EXPECT_TRUE(control.PlayDown(player));
    control.ForwardClick(player);
    EXPECT_EQ(dictation->position, 44000);
    control.RewindClick(player);
    EXPECT_EQ(dictation->position, 0);
    control.SetPlayDown(player, !control.PlayDown(player));
    control.PlayClick(player);
    EXPECT_FALSE(dictation->playing);
    // Two play clicks, one forward and one rewind. SetPlayDown() only changes the button and does
    // not count.
    EXPECT_EQ(documentCalls().count(QStringLiteral("activate()")), 4) << "the keyboard back to the document each time";

    QWidget other;
    // A window that is not a player reads as not playing, and the calls below must leave it and
    // the dictation alone.
    EXPECT_FALSE(control.PlayDown(&other));
    control.SetPlayDown(&other, true);
    control.PlayClick(&other);
    control.ForwardClick(&other);
    EXPECT_EQ(dictation->position, 0) << "only a player is driven";
}

TEST_F(PlayerTest, RefusesToCloseUnlessTheProgramIsClosingAndSwallowsErrorsWhenDestroyed)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    QPointer<TfPlayer> guard = player;
    EXPECT_FALSE(player->close());
    EXPECT_TRUE(player->isVisible());
    program.setClosingAll(true);
    // Closing does not destroy the player: it is used again just below and goes with its editor.
    EXPECT_TRUE(player->close());
    program.setClosingAll(false);

    press(*player, true);
    // Makes the stop fail while the player is being destroyed. An exception leaving a destructor
    // would end the program, so it has to stay inside, and the stream must be freed all the same.
    dictation->failStop = true;
    delete editor; // takes its player, whose stream fails to stop
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(dictation->freed);
}

TEST_F(PlayerTest, SpeedAndReplayChoicesComeFromTheMenuAndAreKeptForTheUser)
{
    TfPlayer* player = open();
    ASSERT_NE(player, nullptr);
    QMenu* menu = player->ContextMenu();
    const QList<QAction*> top = menu->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), QStringLiteral("Velocidad"));
    QStringList speeds;
    // The asterisk marks the checked entry, so the comparison covers both the texts and the
    // current choice.
    for (QAction* action : top[0]->menu()->actions())
        speeds << action->text() + (action->isChecked() ? QStringLiteral("*") : QString());
    EXPECT_EQ(speeds, (QStringList{"50 %", "60 %", "70 %", "80 %", "90 %", "100 %*", "110 %", "120 %", "130 %",
                                   "140 %", "150 %", "160 %", "170 %", "180 %", "190 %", "200 %"}));
    top[0]->menu()->actions()[2]->trigger(); // 70 %
    EXPECT_EQ(dictation->tempo, 70);
    EXPECT_EQ(player->Speed(), 70);

    QStringList replays;
    for (QAction* action : top[1]->menu()->actions())
        replays << action->text() + (action->isChecked() ? QStringLiteral("*") : QString());
    EXPECT_EQ(replays, (QStringList{"10.000 bytes (normal)*", "Nada", "0,5 s", "1 s", "2 s", "3 s", "5 s"}));
    top[1]->menu()->actions()[3]->trigger(); // 1 s
    press(*player, true);
    dictation->advance(3000); // at 70 %: 46,305 bytes
    press(*player, false);
    const qint64 paused = dictation->position;
    press(*player, true);
    // One second is turned into bytes of the stream at its normal rate, 22,050, whatever the
    // speed: from 46,305 playback resumes at 24,255.
    EXPECT_EQ(dictation->position, paused - 22050);

    // The next player of the same user starts with those choices; another user's does not.
    delete editor;
    editor = new TfrmEditor(context);
    editorGuard = editor;
    auto second = sound.addFile(QStringLiteral("/d/second.mp3"), 200000, 48000, 2);
    auto* again = static_cast<TfPlayer*>(factory().OpenPlayer(editor, QStringLiteral("/d/second.mp3"), giveKeyboardBack()));
    ASSERT_NE(again, nullptr);
    editor->SetPlayer(again);
    EXPECT_EQ(second->tempo, 70);
    // The choice is kept as a time, not as bytes: the same second is 192,000 bytes at 48,000 Hz on
    // two channels.
    EXPECT_EQ(again->ReplayBytes(), 192000);
    auto* other = static_cast<TfPlayer*>(factory(QStringLiteral("luis")).OpenPlayer(editor, QStringLiteral("/d/second.mp3"), {}));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Speed(), 100);
    // The standard replay is a fixed number of bytes, so it stays 10,000 for this stream too.
    EXPECT_EQ(other->ReplayBytes(), 10000);
    // This player was never handed to the editor through SetPlayer(), so the test deletes it
    // itself.
    delete other;
}

} // namespace
