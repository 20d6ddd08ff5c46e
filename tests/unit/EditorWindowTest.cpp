// The report editor window over the recording fake word processor: menu, enabled states, fitting,
// minimise/restore with the player, Alt+P, the activation timer, hosting, closing and destroying.

#include "EditorWindowAccess.h"
#include "MessageBoxes.h"
#include "RecordedBoxes.h"
#include "SystemRoutines.h"
#include "TfrmEditor.h"
#include "WaitFor.h"
#include "fake/FakeWordProcessor.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tervio;
using tervio::test::RecordedBoxes;

namespace {

// Notes the keys that get as far as a control. The handler neither calls the base class nor
// ignores the event, so a recorded key is used up here and does not travel on to the parent
// widgets.
class KeyRecorder : public QWidget
{
public:
    using QWidget::QWidget;
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

using tervio::test::WaitFor;

// A window has no handle until its native window is created, so the handle is tested before it is
// asked. Showing is not enough for the tests that follow, since the windowing system reports the
// exposure later, through the event loop.
bool Exposed(QWidget* window)
{
    return WaitFor([window] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

// Each test gets its own home folder, program state, fake word processor and editor. The editor is
// a plain pointer because it may delete itself during a test; guard is the one to ask whether it
// still exists.
class EditorWindowTest : public ::testing::Test
{
protected:
    // The environment, the message box presenter and the word processor are set before the editor
    // is built, because the editor creates its document host on construction and may use the
    // others from then on.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("TERVIO_HOME", home.path().toLocal8Bit());
        MessageBoxes::setPresenter(&boxes);
        program.setFocusRoutines({[this] { ++webFocused; }, {}, {}});
        context.word = &word;
        editor = new TfrmEditor(context);
        guard = editor;
    }
    void TearDown() override
    {
        // A window that already destroyed itself has cleared guard, and deleting null does
        // nothing, so no test deletes it twice. The editor goes before the presenter is taken away
        // and before the fixture's members, which its context refers to, are destroyed.
        delete guard.data();
        MessageBoxes::setPresenter(nullptr);
        qunsetenv("TERVIO_HOME");
    }
    // Returns the host made last, which is that of the fixture's editor. It returns a reference,
    // and gtest's fatal assertions work only in functions returning void, so a missing host ends
    // the program instead.
    FakeDocumentHost& host()
    {
        FakeDocumentHost* last = word.lastHost();
        if (last == nullptr)
            std::abort(); // every editor creates its host
        return *last;
    }
    // The default content is the shortest that passes as a Word file by its first bytes. The file
    // is closed when f goes out of scope, so the content is on disk by the time the caller uses
    // the path.
    QString file(const QString& name, const QByteArray& content = "PK")
    {
        const QString path = home.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    QTemporaryDir home;
    RecordedBoxes boxes;
    FakeWordProcessor word;
    ProgramState program;
    // Members are initialised in the order they are declared, so this reference and the context
    // below must stay after program.
    OpenWindowList& windows = program.openWindows();
    EditorContext context{program};
    int webFocused = 0;
    TfrmEditor* editor = nullptr;
    QPointer<TfrmEditor> guard; // null once the window is gone
};

TEST_F(EditorWindowTest, ArchivoMenuHasTheItemsInOrderWithShortcutsAndStartingStates)
{
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Editor"));
    EXPECT_TRUE(editor->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt::Tool is made of several bits, one of which every window has. Testing for a non-zero
    // result would therefore be true for ordinary windows too; only the comparison with the whole
    // value tells a tool window.
    EXPECT_FALSE((editor->windowFlags() & Qt::Tool) == Qt::Tool);
    EXPECT_EQ(editor->Archivo()->title(), QStringLiteral("Archivo"));

    // An empty caption marks a separator, and the loop skips the enabled state for those, so the
    // last column means nothing in their rows. Order matters: each row is compared with the action
    // at the same position, after the sizes were found equal.
    const struct
    {
        const char* name;
        const char* caption;
        const char* shortcut;
        bool enabled;
    } expected[] = {
        {"mniCargarpatron1", "Usar patrón personalizado...", "", false},
        {"A1", "Insertar contenido de otro archivo...", "", true},
        {"N1", "", "", true},
        {"mniNuevo1", "Poner informe en blanco", "", false},
        {"mniN3", "", "", true},
        {"mniGuardar1", "Guardar", "Ctrl+G", false},
        {"mniGuardaryCerrar1", "Guardar y Cerrar", "Ctrl+Alt+S", false},
        {"N2", "", "", true},
        {"mniImprimir1", "Guardar e Imprimir", "", false},
        {"mniN4", "", "", true},
        {"mniPropiedades1", "Propiedades...", "Ctrl+O", false},
        {"mniN1", "", "", true},
        {"mniAgregarfirma1", "Agregar firma", "Ctrl+Alt+F", false},
        {"mniN2", "", "", true},
        {"mniCerrar1", "Cerrar", "", true},
    };
    const QList<QAction*> actions = editor->Archivo()->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(actions[i]->objectName(), QString::fromLatin1(e.name));
        EXPECT_EQ(actions[i]->isSeparator(), QByteArray(e.caption).isEmpty());
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(e.caption));
        EXPECT_EQ(actions[i]->shortcut(), QKeySequence(QString::fromLatin1(e.shortcut)));
        if (!actions[i]->isSeparator()) {
            EXPECT_EQ(actions[i]->isEnabled(), e.enabled);
        }
    }
}

TEST_F(EditorWindowTest, EnableDocumentMenusSwitchesTheDocumentCommandsTogether)
{
    const QList<QAction*> documentCommands = {
        editor->mniGuardar1(),  editor->mniGuardaryCerrar1(), editor->mniAgregarfirma1(), editor->mniPropiedades1(),
        editor->mniImprimir1(), editor->mniCargarpatron1(),   editor->mniNuevo1()};
    // The commands start out disabled, so the first pass proves they are switched on, the second
    // that they go off again, and the third that this can be repeated. Inserting from a file and
    // closing are not part of the switch and stay enabled throughout.
    for (const bool value : {true, false, true}) {
        editor->EnableDocumentMenus(value);
        for (QAction* action : documentCommands)
            EXPECT_EQ(action->isEnabled(), value) << qPrintable(action->objectName());
        EXPECT_TRUE(editor->A1()->isEnabled());
        EXPECT_TRUE(editor->mniCerrar1()->isEnabled());
    }
}

TEST_F(EditorWindowTest, FitWindowTurnsAMaximisedWindowIntoANormalOneOverTheWorkArea)
{
    editor->showMaximized();
    // The window manager may apply the maximised state later, so the test waits before it asks
    // FitWindow to undo it.
    ASSERT_TRUE(WaitFor([&] { return editor->isMaximized(); }));
    editor->FitWindow();
    const QRect workArea = QGuiApplication::screens().first()->availableGeometry();
    // The result of this wait is not tested; if it runs out, the two expectations below fail and
    // show which part is wrong and the actual geometry.
    WaitFor([&] { return !editor->isMaximized() && editor->geometry() == workArea; });
    EXPECT_FALSE(editor->isMaximized());
    EXPECT_EQ(editor->geometry(), workArea);

    // A normal window keeps its size (the nudge is undone).
    editor->setGeometry(10, 20, 600, 400);
    editor->FitWindow();
    EXPECT_EQ(editor->size(), QSize(600, 400));
}

TEST_F(EditorWindowTest, MinimiseHidesThePlayerAndRestoreShowsIt)
{
    // The player is created without a parent and handed over; the window deletes it when it is
    // destroyed.
    auto* player = new QWidget;
    editor->SetPlayer(player);
    editor->show();
    ASSERT_TRUE(Exposed(editor));
    EXPECT_TRUE(player->isVisible()); // FormShow shows the player

    // (The window manager's own minimise and restore take the same path: see the end-to-end test.)
    EXPECT_TRUE(editor->WMSysCommand(TfrmEditor::SC_MINIMIZE));
    EXPECT_FALSE(player->isVisible());
    EXPECT_FALSE(editor->WMSysCommand(TfrmEditor::SC_RESTORE)); // default processing follows
    EXPECT_TRUE(player->isVisible());
    // Other commands are left to the default handling and do not touch the player.
    EXPECT_FALSE(editor->WMSysCommand(0xF060));
    EXPECT_TRUE(player->isVisible());
    editor->hide();
    EXPECT_FALSE(player->isVisible()); // FormHide
}

TEST_F(EditorWindowTest, AltPNeverReachesTheControls)
{
    auto* recorder = new KeyRecorder(editor->centralWidget());
    recorder->setFocusPolicy(Qt::StrongFocus);
    editor->show();
    recorder->setFocus();
    ASSERT_TRUE(Exposed(editor));
    // Three presses are sent to the same control: Alt+P, P alone and Alt+A. Only the last two
    // arrive, which shows that the key and the modifier are tested together. sendEvent delivers
    // before it returns, so the list is complete without waiting.
    QKeyEvent altP(QEvent::KeyPress, Qt::Key_P, Qt::AltModifier, QStringLiteral("p"));
    QApplication::sendEvent(recorder, &altP);
    QKeyEvent p(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, QStringLiteral("p"));
    QApplication::sendEvent(recorder, &p);
    QKeyEvent altA(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, QStringLiteral("a"));
    QApplication::sendEvent(recorder, &altA);
    EXPECT_EQ(recorder->keys, (QList<int>{Qt::Key_P, Qt::Key_A}));
    // Typed inside the document, the office hands Alt+P to the window, which drops it.
    EXPECT_TRUE(host().shortcutKeys.contains(QStringLiteral("Alt+P")));
    host().shortcutHandler(QStringLiteral("Alt+P"));
}

TEST_F(EditorWindowTest, ActivationTimerFocusesTheDocumentAndMovesToItsEnd)
{
    editor->HostDocument(file(QStringLiteral("a.docx")));
    // Hosting has already left calls in the record; they are cleared so that the comparison below
    // sees only what the timer does.
    host().calls.clear();
    editor->Timer1().start();
    WaitFor([&] { return host().calls.size() >= 2; });
    EXPECT_FALSE(editor->Timer1().isActive());
    // The order counts: the document gets the focus first and the cursor is moved afterwards. The
    // timer has stopped by then, so a later tick does not pull the user back to the end of the
    // text.
    EXPECT_EQ(host().calls, (QStringList{QStringLiteral("activate()"), QStringLiteral("EndOf(6,0)")}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(EditorWindowTest, ActivationTimerWithoutADocumentShowsTheError)
{
    // Nothing was hosted, so the timer's work fails. The failure has to be turned into a box
    // inside the handler, since Qt does not support exceptions that leave an event handler.
    editor->Timer1().start();
    WaitFor([&] { return !boxes.shown.isEmpty(); });
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.first().kind, MessageBoxes::Kind::Error);
}

TEST_F(EditorWindowTest, HostingShowsTheContainerOverTheWholeClientAreaOnlyWhenLoaded)
{
    editor->resize(800, 600);
    editor->show();
    ASSERT_TRUE(Exposed(editor));
    QWidget* const container = test::EditorWindowAccess::OleContainer1(*editor);
    QWidget* const curtain = test::EditorWindowAccess::Panel1(*editor);
    EXPECT_FALSE(container->isVisible());
    EXPECT_EQ(container->geometry(), QRect(0, 0, 10, 10));
    EXPECT_TRUE(curtain->isVisible());

    // The fake fails the load with this text. HostDocument passes the failure on as WordError and
    // leaves the curtain up, so the user never sees a container without a document in it.
    host().loadError = QStringLiteral("no se pudo");
    EXPECT_THROW(editor->HostDocument(file(QStringLiteral("bad.docx"))), WordError);
    EXPECT_FALSE(container->isVisible());
    EXPECT_TRUE(curtain->isVisible());

    // The same window is used again after the failure, so a failed load must not leave it in a
    // state that blocks the next one.
    host().loadError.clear();
    editor->HostDocument(file(QStringLiteral("good.docx")));
    EXPECT_TRUE(container->isVisible());
    EXPECT_FALSE(curtain->isVisible());
    EXPECT_EQ(container->geometry(), editor->centralWidget()->rect());
    editor->resize(700, 500);
    // The container follows the new size through the event loop, so it may lag behind resize; the
    // expectation after the wait reports the sizes if it never catches up.
    WaitFor([&] { return container->geometry() == editor->centralWidget()->rect(); });
    EXPECT_EQ(container->geometry(), editor->centralWidget()->rect());
}

TEST_F(EditorWindowTest, ClosingBeforeAnyDocumentAsksNothingAndCleansUp)
{
    editor->Session().setTemplateFile(file(QStringLiteral("template.docx")));
    editor->show();
    // Asking whether the window may close is allowed without closing it. With no document there is
    // nothing to save, so the answer is yes and no box appears.
    EXPECT_TRUE(editor->FormCloseQuery());
    editor->mniCerrar1()->trigger();
    WaitFor([&] { return webFocused == 1 && !QFile::exists(home.filePath(QStringLiteral("template.docx"))); });
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(webFocused, 1);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("template.docx"))));
    // The window is deleted through a deferred delete event, which ordinary event processing may
    // hold back. Sending it by hand makes the deletion happen now, so that guard can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(EditorWindowTest, TheProgramsEndDuringAClosingLeavesTheWindowToItsClose)
{
    // The program's closing walk arrives while the close runs the event loop.
    editor->Session().setTemplateFile(file(QStringLiteral("template.docx")));
    editor->show();
    IClosableWindow* asClosable = editor;
    bool walked = false;
    // The queued call cannot run here; it waits until the event loop turns, which happens inside
    // close(). The list is asked first, so that neither closeQuery nor destroyNow is called on a
    // window that has already left it.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            walked = true;
            if (windows.contains(asClosable) && asClosable->closeQuery())
                asClosable->destroyNow();
        },
        Qt::QueuedConnection);
    editor->close();
    // True here, directly after close() returned, proves that the walk came in the middle of the
    // closing and not after it.
    EXPECT_TRUE(walked);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("template.docx"))));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    // By now the pointer leads to a deleted window. It is only compared with the entries of the
    // list and must not be followed.
    EXPECT_FALSE(windows.contains(asClosable));
}

TEST_F(EditorWindowTest, ClosingWhileTheDocumentLoadsWaitsForTheLoad)
{
    editor->show();
    // The fake calls this in the middle of its load, when the session counts as loading and
    // refuses a close by the user.
    host().duringLoad = [this] { editor->close(); };
    editor->HostDocument(file(QStringLiteral("a.docx")));
    // A deletion wrongly asked for during the load would still be pending; sending it now makes it
    // show up in guard instead of after the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(guard.isNull());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(host().IsLoaded());
    EXPECT_FALSE(host().calls.contains(QStringLiteral("Close()")));
    boxes.answers = {MessageBoxes::No}; // the close question: not saved
    editor->close();                   // and afterwards it closes
    EXPECT_TRUE(host().calls.contains(QStringLiteral("Close()")));
}

TEST_F(EditorWindowTest, ClosingWithADocumentClosesTheHostedObject)
{
    editor->HostDocument(file(QStringLiteral("a.docx")));
    editor->show();
    boxes.answers = {MessageBoxes::No}; // the close question: not saved
    editor->close();
    EXPECT_TRUE(host().calls.contains(QStringLiteral("Close()")));
    EXPECT_FALSE(host().IsLoaded());
}

TEST_F(EditorWindowTest, DestroyDeletesTheDownloadedCopiesAndThePlayer)
{
    editor->Session().setDownloadedCopy(file(QStringLiteral("report.docx")));
    editor->Session().setAudioFile(file(QStringLiteral("dictation.mp3")));
    QPointer<QWidget> player = new QWidget;
    editor->SetPlayer(player.data());
    // The window puts itself on the program's list when it is built, which is how the program's
    // end finds it.
    EXPECT_TRUE(windows.contains(editor));
    IClosableWindow* asClosable = editor;
    // Unlike a close, this deletes the window before it returns, so guard is checked without
    // sending deferred events. The session's files, the player and the entry in the list have to
    // go with it.
    asClosable->destroyNow();
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(player.isNull());
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("report.docx"))));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("dictation.mp3"))));
    EXPECT_FALSE(windows.contains(asClosable));
}

TEST_F(EditorWindowTest, ProtectionPasswordComesFromTheSettingWithItsDefault)
{
    EXPECT_EQ(TfrmEditor::ProtectionPassword(), QStringLiteral("Quilm"));
    QFile ini(ProgramFolder() + QStringLiteral("editor.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[documento]\r\nclaveproteccion=Otra\r\n");
    ini.close();
    // The same call now gives another answer, so the setting is read from the file each time and
    // not kept from the first call.
    EXPECT_EQ(TfrmEditor::ProtectionPassword(), QStringLiteral("Otra"));

    // Without a hosted document there is nothing to protect, and the call throws rather than
    // returning quietly.
    EXPECT_THROW(editor->ProtectHostedDocument(), WordError);
    editor->HostDocument(file(QStringLiteral("a.docx")));
    editor->ProtectHostedDocument();
    EXPECT_TRUE(host().calls.contains(QStringLiteral("Protect(1,Otra)")));
}

TEST_F(EditorWindowTest, MenuShortcutsTypedInTheDocumentRunTheEnabledCommand)
{
    int saves = 0;
    QObject::connect(editor->mniGuardar1(), &QAction::triggered, [&] { ++saves; });
    // Keys typed in the document go to the office and not to Qt, so the menu's shortcuts work
    // there only if they were also registered with the host.
    for (const char* key : {"Ctrl+G", "Ctrl+Alt+S", "Ctrl+O", "Ctrl+Alt+F"})
        EXPECT_TRUE(host().shortcutKeys.contains(QString::fromLatin1(key))) << key;
    // The handler runs the menu's own action, so the enabled state decides here as it does for a
    // click: the first press is ignored, and the same press after enabling counts once.
    host().shortcutHandler(QStringLiteral("Ctrl+G"));
    EXPECT_EQ(saves, 0); // disabled until a document is there
    editor->EnableDocumentMenus(true);
    host().shortcutHandler(QStringLiteral("Ctrl+G"));
    EXPECT_EQ(saves, 1);
}

TEST_F(EditorWindowTest, RecoveryAfterAnOfficeCrashIsToldToTheUser)
{
    editor->HostDocument(file(QStringLiteral("a.docx")));
    // The host reports the recovery through this callback. The window shows its text unchanged, as
    // a warning and not as an error, because the document is there again.
    host().recoveryNotice(QStringLiteral("Se recuperó el documento"));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.first().kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes.shown.first().text, QStringLiteral("Se recuperó el documento"));
}

} // namespace
