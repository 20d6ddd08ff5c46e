// The recorder window without a server: options in Recorder.ini, event sounds, the buttons and hidden
// buttons and what they reach, the locked session, the current recorder, the close sequence.

#include "RecorderFiles.h"
#include "RecorderTestKit.h"
#include "RecorderWindowAccess.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::RecordedBoxes;
using tervio::test::RecorderBench;

namespace {

TEST(RecorderWindow, DesignAndPlacement)
{
    RecorderBench bench;
    TfRecorder r(bench.host);
    EXPECT_EQ(r.size(), QSize(536, 136));
    EXPECT_TRUE(r.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(r.windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt::Tool shares bits with other window types such as Popup and Dialog, so the whole type
    // field is compared instead of testing one flag.
    EXPECT_EQ(r.windowFlags() & Qt::WindowType_Mask, Qt::Tool); // no taskbar entry
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The window sits in the bottom right corner of the area left free by the taskbar. Position
    // plus size is compared because QRect::right() and bottom() lie one pixel short of the real
    // edge.
    EXPECT_EQ(r.x() + r.width(), area.x() + area.width());
    EXPECT_EQ(r.y() + r.height(), area.y() + area.height());
    EXPECT_EQ(test::RecorderWindowAccess::savedTop(r), r.y());
    // This is not the window's height of 136; it is the value the growth tests pass to
    // GrownPlacement as second argument.
    EXPECT_EQ(r.BaseHeight, 152);
    // No study is current until a list has been loaded.
    EXPECT_EQ(r.session().currentStudyIndex(), -1);
    EXPECT_EQ(r.sLabel1->text(), QStringLiteral("Espere..."));
    EXPECT_EQ(r.lblCounter->text(), QStringLiteral("00:00:000"));
    EXPECT_EQ(r.sBitBtn7->text(), QStringLiteral("X"));
    EXPECT_EQ(r.sBitBtn6->text(), QStringLiteral("Guardar"));
    EXPECT_EQ(r.sBitBtn6->toolTip(), QStringLiteral("Guardar y enviar"));
    EXPECT_EQ(r.sBitBtn1->toolTip(), QStringLiteral("Iniciar grabación"));
    EXPECT_EQ(r.sBitBtn3->toolTip(), QStringLiteral("Escuchar"));
    EXPECT_EQ(r.sBitBtn4->toolTip(), QStringLiteral("Retroceder"));
    EXPECT_EQ(r.sBitBtn5->toolTip(), QStringLiteral("Avanzar"));
    EXPECT_EQ(r.sBitBtn2->toolTip(), QStringLiteral("Pausa"));
    EXPECT_EQ(r.sCheckBox1->text(), QStringLiteral("Sonido de eventos"));
    EXPECT_EQ(r.sCheckBox2->text(), QStringLiteral("Dictado unificado"));
    EXPECT_EQ(r.sCheckBox3->text(), QStringLiteral("Autoguardar"));
    // isVisibleTo tells whether a button would show if the window did. The window has not been
    // shown here, so isVisible would be false for every button and prove nothing.
    for (QToolButton* b : {r.SpeedButton1, r.SpeedButton2, r.SpeedButton3, r.SpeedButton4, r.SpeedButton5}) {
        EXPECT_EQ(b->size(), QSize(17, 17));
        EXPECT_FALSE(b->isVisibleTo(&r));
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_FALSE(r.sBitBtn2->isVisibleTo(&r));
    // Creation makes it the current recorder and a window the closing walk asks.
    EXPECT_EQ(bench.program.currentRecorder(), &r);
    EXPECT_TRUE(bench.openWindows.contains(&r));
}

TEST(RecorderWindow, OptionsFromRecorderIni)
{
    struct Case
    {
        const char* what;
        QByteArray ini; // "" = no file
        bool events, unified, autosave;
        QByteArray after; // the file after the window's creation
    };
    // An option that comes out on ends up in the file as 1, whether it was missing, blank, 2 or
    // -1. One that comes out off leaves the text alone, so "yes" and " 0 " survive. Section and
    // key names match in either case and keep their spelling.
    const Case cases[] = {
        {"no file: events on and written back", "", true, false, false, "[recorder]\nevents=1\n"},
        {"events=0: no sound", "[recorder]\nevents=0\n", false, false, false, "[recorder]\nevents=0\n"},
        {"unified=yes is no number: off", "[recorder]\nevents=1\nunified=yes\n", true, false, false,
         "[recorder]\nevents=1\nunified=yes\n"},
        {"any non-zero number is on, written back as 1", "[Recorder]\nEVENTS=1\nunified=2\nautosave=-1\n", true,
         true, true, "[Recorder]\nEVENTS=1\nunified=1\nautosave=1\n"},
        {"blank value gives the default", "[recorder]\nevents=\nautosave= 0 \n", true, false, false,
         "[recorder]\nevents=1\nautosave= 0 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderBench bench;
        // An empty text skips the writing, so the window meets a missing file and not an empty
        // one.
        if (!c.ini.isEmpty())
            bench.writeIni(c.ini);
        TfRecorder r(bench.host);
        EXPECT_EQ(r.sCheckBox1->isChecked(), c.events);
        EXPECT_EQ(r.sCheckBox2->isChecked(), c.unified);
        EXPECT_EQ(r.sCheckBox3->isChecked(), c.autosave);
        EXPECT_EQ(r.IsUnified(), c.unified);
        // Line ends are brought to "\n" so that the comparison does not depend on how the file was
        // written.
        EXPECT_EQ(bench.readIni().replace("\r\n", "\n"), c.after);
    }
}

TEST(RecorderWindow, ClickingABoxWritesItAtOnce)
{
    RecorderBench bench;
    TfRecorder r(bench.host);
    r.sCheckBox2->click();
    r.sCheckBox3->click();
    r.sCheckBox1->click();
    // Creating the window already wrote events=1, so events stays the first line although its box
    // was clicked last; the click replaces the value in place.
    EXPECT_EQ(bench.readIni().replace("\r\n", "\n"), "[recorder]\nevents=0\nunified=1\nautosave=1\n");
    r.sCheckBox3->click();
    // A box switched off by a click is written as 0, while at creation an option that is off and
    // missing is not added.
    EXPECT_EQ(bench.readIni().replace("\r\n", "\n"), "[recorder]\nevents=0\nunified=1\nautosave=0\n");
    // A second window reads what the first left.
    TfRecorder second(bench.host);
    EXPECT_FALSE(second.sCheckBox1->isChecked());
    EXPECT_TRUE(second.sCheckBox2->isChecked());
}

TEST(RecorderWindow, EventSoundsPlayTheResourceOnlyWhenSwitchedOn)
{
    RecorderBench bench;
    RecordedBoxes boxes;
    TfRecorder r(bench.host);
    ASSERT_TRUE(r.sCheckBox1->isChecked());
    for (const char* name : {"GRABAR", "DETGRABAR", "PING", "PONG"}) {
        r.PlayEventSound(QString::fromLatin1(name));
        QFile resource(QStringLiteral(":/resources/") + QString::fromLatin1(name));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        ASSERT_FALSE(bench.sounds.played.isEmpty());
        // The player receives the resource's complete bytes, not its name or path.
        EXPECT_EQ(bench.sounds.played.last(), resource.readAll()) << name;
    }
    EXPECT_EQ(bench.sounds.played.size(), 4);
    EXPECT_TRUE(boxes.shown.isEmpty());

    // A missing resource says so each time, captioned with its name; the caller goes on.
    r.PlayEventSound(QStringLiteral("GRABAR2"));
    r.PlayEventSound(QStringLiteral("GRABAR2"));
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("GRABAR2"));
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Could not find this Resource"));

    // A resource the player cannot read.
    bench.sounds.result = IEventSoundPlayer::Result::BadImage;
    r.PlayEventSound(QStringLiteral("PING"));
    ASSERT_EQ(boxes.shown.size(), 3);
    EXPECT_EQ(boxes.shown[2].text, QStringLiteral("Resource bad."));
    EXPECT_EQ(boxes.shown[2].title, QStringLiteral("PING"));

    // No sound output: nothing to show, the action goes on.
    bench.sounds.result = IEventSoundPlayer::Result::NoOutput;
    r.PlayEventSound(QStringLiteral("PONG"));
    // The count is still three: missing sound output is passed over silently, unlike a missing or
    // unreadable resource.
    EXPECT_EQ(boxes.shown.size(), 3);

    // "Sonido de eventos" off: not a sound, not even for a missing resource.
    r.sCheckBox1->setChecked(false);
    const qsizetype before = bench.sounds.played.size();
    r.PlayEventSound(QStringLiteral("PING"));
    // A missing name is tried as well because it would raise a box if the resource were looked up
    // before the check box is read.
    r.PlayEventSound(QStringLiteral("NOPE"));
    EXPECT_EQ(bench.sounds.played.size(), before);
    EXPECT_EQ(boxes.shown.size(), 3);
}

TEST(RecorderWindow, ButtonsAndHiddenButtonsReachTheActions)
{
    RecorderBench bench;
    TfRecorder r(bench.host);
    // Pairs each button with the action calls that one click must log. The hidden SpeedButton1
    // only starts a recording, where sBitBtn1 toggles it; ending a take falls to SpeedButton2.
    const struct
    {
        QAbstractButton* button;
        QStringList expected;
    } cases[] = {
        {r.sBitBtn1, {"ToggleRecording"}},   {r.sBitBtn3, {"TogglePlayback"}}, {r.sBitBtn4, {"StepBack"}},
        {r.sBitBtn5, {"StepForward"}},       {r.sBitBtn2, {"PausePlayback"}},  {r.sBitBtn6, {"SaveButtonClick"}},
        {r.SpeedButton1, {"StartRecording"}}, {r.SpeedButton3, {"StepBack"}},  {r.SpeedButton4, {"TogglePlayback"}},
        {r.SpeedButton5, {"StepForward"}},
        // Nothing running: nothing to end or pause.
        {r.SpeedButton2, {}},
    };
    for (const auto& c : cases) {
        // The log is emptied for each case, so a call left from the previous button cannot satisfy
        // or spoil the comparison.
        bench.calls.clear();
        c.button->click(); // hidden ones too, as the hotkeys and the pedal do
        EXPECT_EQ(bench.calls, c.expected) << c.button->objectName().toStdString();
    }
    // SpeedButton2 ends a running take and pauses a playing dictation without a sound.
    bench.lastActions->takeRunning = true;
    bench.lastActions->playerActive = true;
    bench.calls.clear();
    r.SpeedButton2->click();
    // The same click that logged nothing in the table now gives two calls, with the take ended
    // before the player is paused.
    EXPECT_EQ(bench.calls, QStringList({"StopTake", "SetPaused 1"}));
}

TEST(RecorderWindow, LockedSessionLeavesListeningMovingAndClosing)
{
    RecorderBench bench;
    // The window can live on the stack although the load closes it: no deferred deletes are run in
    // this test, and the QObject destructor drops any that are pending.
    TfRecorder r(bench.host);
    r.setSessionProperties(QStringLiteral("s=\r\nbloqueado=1"));
    r.LoadStudies(); // empty s: closes at once, but the lock is read first
    EXPECT_TRUE(r.IsLocked());
    // Closing logs device calls of its own, which must not mix with those checked below.
    bench.calls.clear();
    // These calls go straight to the window's methods, so the lock has to hold there and not
    // merely in the state of the visible buttons.
    r.ToggleRecording(); // the recording hotkey's way in
    r.StartRecording();  // the pedal's
    r.SaveButtonClick(); // the save hotkey's
    r.SpeedButton1->click();
    EXPECT_TRUE(bench.calls.isEmpty()) << bench.calls.join(u',').toStdString();
    r.TogglePlayback();
    r.StepBack();
    r.StepForward();
    r.PausePlayback();
    EXPECT_EQ(bench.calls, QStringList({"TogglePlayback", "StepBack", "StepForward", "PausePlayback"}));
}

TEST(RecorderWindow, EmptyStudyListClosesTheWindowDuringTheLoad)
{
    RecorderBench bench;
    // Allocated with new because the window releases itself after closing. The QPointer turns null
    // at that moment, which is how the end of the test sees it.
    auto* r = new TfRecorder(bench.host);
    QPointer<TfRecorder> alive(r);
    r->setSessionProperties(QStringLiteral("server=http://h/\r\nid=1\r\ns="));
    r->show();
    r->LoadStudies();
    EXPECT_TRUE(r->session().closing());
    EXPECT_FALSE(r->isVisible());
    EXPECT_EQ(r->sListView1->topLevelItemCount(), 0);
    EXPECT_EQ(bench.program.currentRecorder(), nullptr);
    EXPECT_EQ(bench.focusWebWindowCalls, 1);
    EXPECT_FALSE(bench.openWindows.contains(r));
    EXPECT_TRUE(TfRecorder::OpenRecorders().isEmpty());
    // Runs the pending deletion, which waits for an event loop that the test does not have. Until
    // this line r is valid; afterwards only alive may be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()); // released
}

TEST(RecorderWindow, CloseSequenceRunsOnceAndDeletesEveryStudysDictation)
{
    RecorderBench bench;
    auto* r = new TfRecorder(bench.host);
    r->setSessionProperties(QStringLiteral("server=http://ris/\r\ns=1|2|3"));
    QStringList files;
    for (const char* id : {"1", "2", "3"}) {
        // The server is taken from the session and not from the literal, so the names match those
        // the window builds for itself when it deletes.
        files << DictationFile(bench.tempDir, r->session().server(), QString::fromLatin1(id));
        QFile f(files.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A file in the same folder that belongs to none of the three studies has to survive the
    // close.
    QFile other(bench.tempDir + QStringLiteral("someone-elses.wav"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    // Nothing changed: the close goes ahead without a question; the devices are told in order.
    r->sBitBtn7->click();
    EXPECT_TRUE(r->session().closing());
    // Playback and the take are stopped before the devices are released.
    EXPECT_EQ(bench.calls, QStringList({"StopPlayback", "StopTake", "ReleaseDevices"}));
    EXPECT_EQ(bench.workFiles(), QStringList({"someone-elses.wav"}));
    EXPECT_EQ(bench.focusWebWindowCalls, 1);
    EXPECT_FALSE(test::RecorderWindowAccess::picturesSaved(*r));
    // The object still exists here because its deletion is deferred and no events have been
    // processed since the click.
    r->FormClose(); // a second run does nothing
    EXPECT_EQ(bench.focusWebWindowCalls, 1);
    EXPECT_EQ(bench.calls.size(), 3);
}

TEST(RecorderWindow, UnsentDictationsAskBeforeClosing)
{
    RecorderBench bench;
    auto* window = new TfRecorder(bench.host);
    TfRecorder& r = *window;
    r.session().markChanged(1);
    bench.lastActions->allowClose = false;
    // close() returns false when the window refuses, and the session must then not be marked as
    // closing, so work can go on.
    EXPECT_FALSE(r.close());
    EXPECT_FALSE(r.session().closing());
    EXPECT_EQ(bench.calls, QStringList({"CloseQueryWithUnsent"}));
    // The program's closing walk asks the same question, then has the window destroyed.
    ASSERT_EQ(bench.openWindows.windows().size(), 1);
    IClosableWindow* asked = bench.openWindows.windows().first();
    // closeQuery only asks; neither answer closes the window. That is left to destroyNow, called
    // after a yes.
    EXPECT_FALSE(asked->closeQuery());
    EXPECT_FALSE(r.session().closing());
    bench.lastActions->allowClose = true;
    EXPECT_TRUE(asked->closeQuery());
    asked->destroyNow();
    // The session is read after destroyNow, so this check relies on the object outliving that
    // call, with its memory released later.
    EXPECT_TRUE(r.session().closing());
    EXPECT_FALSE(bench.openWindows.contains(asked));
}

TEST(RecorderWindow, TheNextRecorderBecomesCurrentWhenOneIsDestroyed)
{
    RecorderBench bench;
    auto* first = new TfRecorder(bench.host);
    auto* second = new TfRecorder(bench.host);
    // The window created last is the current one, and the open list keeps the order of creation.
    EXPECT_EQ(bench.program.currentRecorder(), second);
    EXPECT_EQ(TfRecorder::OpenRecorders(), QList<TfRecorder*>({first, second}));
    // Deleted directly and never closed, so the destructor itself has to hand the current place to
    // the remaining window and leave both lists.
    delete second;
    EXPECT_EQ(bench.program.currentRecorder(), first);
    EXPECT_EQ(bench.openWindows.windows(), QList<IClosableWindow*>({first}));
    delete first;
    EXPECT_EQ(bench.program.currentRecorder(), nullptr);
    EXPECT_TRUE(TfRecorder::OpenRecorders().isEmpty());
}

} // namespace
