// The report editor with the real office under Xvfb + openbox: documents drawn inside the window,
// typing, replacement, pictures, inserted files, protection, saving, printing, and the office dying.
// One office process serves every test of this program.

#include "CannotRun.h"
#include "DevServerProcess.h"
#include "EditorWindowAccess.h"
#include "HttpClient.h"
#include "LibreOfficeWordProcessor.h"
#include "MessageBoxes.h"
#include "OfficeService.h"
#include "PrivateCups.h"
#include "RecordedBoxes.h"
#include "WaitFor.h"
#include "SystemRoutines.h"
#include "TfrmEditor.h"
#include "UnoDocumentHost.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace tervio;
using tervio::test::RecordedBoxes;
using tervio::test::WaitFor;

namespace {

// Plain pointers filled in OfficeEnvironment::SetUp, so nothing here is constructed before main
// has made the QApplication. g_dir is the root for what the tests write: the fixtures, work, out,
// home, corpus and pdf folders lie below it.
QTemporaryDir* g_dir = nullptr;
office::LibreOfficeWordProcessor* g_word = nullptr;
test::PrivateCups* g_cups = nullptr;
// Kept apart from g_cups because a print server that does not start is no failure of the run: the
// two printing tests look at this flag and give up, the others go on.
bool g_cupsReady = false;

// The environment variable wins over the path compiled in. The default applies when the variable
// is not set; one that is set but empty gives an empty path.
QString sourceDir()
{
    return qEnvironmentVariable("TERVIO_SOURCE_DIR", QStringLiteral(TERVIO_SOURCE_DIR_DEFAULT));
}

// Used for the screenshot of the first test, which has to outlive the removal of g_dir.
QString buildDir()
{
    return qEnvironmentVariable("TERVIO_BUILD_DIR", QStringLiteral(TERVIO_BUILD_DIR_DEFAULT));
}

// An empty name gives the folder itself with a slash at its end, which is how SetUp hands it to
// the generating script.
QString fixture(const QString& name)
{
    return g_dir->path() + QStringLiteral("/fixtures/") + name;
}

// Documents are always opened from a copy of their own, as the editor does with its downloads.
QString copyOf(const QString& name)
{
    // The counter runs on across tests, giving work/1-placeholders.docx, then
    // work/2-placeholders.docx. Without it a second copy of the same fixture would fail, as
    // QFile::copy does not overwrite, and a test would open the file an earlier one had worked on.
    static int n = 0;
    const QString copy = g_dir->path() + QStringLiteral("/work/%1-%2").arg(++n).arg(name);
    QFile::copy(fixture(name), copy);
    return copy;
}

QString outFile(const QString& name)
{
    // The number goes in front so that the extension stays last, as in out/3-text.docx. This
    // counter is separate from the one in copyOf.
    static int n = 0;
    return g_dir->path() + QStringLiteral("/out/%1-%2").arg(++n).arg(name);
}

// Runs a program to its end, for two minutes at most, and returns its standard output; error
// output is not part of it. The call blocks without running the Qt event loop, so the editor
// handles no events meanwhile. An empty result can also mean that the program did not start.
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The pattern is written as a regular expression for the part's name inside the .docx archive: the
// dot is escaped, and word/header\d*\.xml finds header1.xml as well as header.xml.
QString docxPart(const QString& docx, const QString& pattern)
{
    return run(QStringLiteral("python3"),
               {sourceDir() + QStringLiteral("/tests/e2e/office_checks.py"), QStringLiteral("part"), docx, pattern});
}

// Paragraph ends become line breaks before the tags go, because the second step removes the
// closing tags too. Two paragraphs holding "Uno" and "Dos" give "Uno", a line break, "Dos" and
// another line break. Text split over several runs joins up again, which is how a split
// placeholder becomes readable. Entities such as &amp; stay as they are.
QString plainText(const QString& xml)
{
    QString text = xml;
    text.replace(QRegularExpression(QStringLiteral("</w:p>")), QStringLiteral("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return text;
}

// The document's text as the office saves it.
QString textOf(IWordDocument& document)
{
    // Going through a saved file checks what would be stored, not what the office shows. Just the
    // body is read, so header text is missing here. Tests rely on SaveAs leaving the Saved flag
    // alone when they call this between setting the flag and checking it.
    const QString file = outFile(QStringLiteral("text.docx"));
    document.SaveAs(file);
    return plainText(docxPart(file, QStringLiteral("word/document\\.xml")));
}

// The text of a file opened in an editor window of its own; empty when it could not be opened.
QString reopenedText(const QString& file)
{
    // The second window has a ProgramState of its own but shares the running office through
    // g_word. The three objects are declared in the order they build on one another, so the editor
    // is destroyed first.
    ProgramState program;
    EditorContext context(program);
    context.word = g_word;
    TfrmEditor reopened(context);
    reopened.setGeometry(0, 0, 800, 600);
    reopened.show();
    reopened.HostDocument(file);
    return reopened.Document() ? textOf(*reopened.Document()) : QString();
}

// xdotool sends the keys to whatever window has the keyboard, so the document must have been
// focused before. The call returns when the keys are sent, not when the office has dealt with
// them: callers wait for an effect or use keysDealtWith.
void typeKeys(const QString& text)
{
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// Key names follow xdotool, not Qt: "ctrl+g" and "numbersign" here, "Ctrl+G" where a QAction
// shortcut is meant. As with typeKeys, the key may still be under way on return.
void pressKey(const QString& key)
{
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

// Stands in as the presenter of MessageBoxes, so tests can read the texts from its shown list and
// no box waits for a click.
RecordedBoxes* g_boxes = nullptr;

// Sets up what the tests share, in an order that matters: folders and fixtures, print server,
// message boxes, then the office. A fatal assertion in SetUp keeps GoogleTest from running the
// tests at all, which is wanted, since without fixtures or an office their failures would say
// nothing.
class OfficeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_dir = new QTemporaryDir;
        ASSERT_TRUE(g_dir->isValid());
        // TERVIO_KEEP_TEST_FILES=1 keeps the documents the test wrote, for a look at a failure.
        g_dir->setAutoRemove(qEnvironmentVariableIsEmpty("TERVIO_KEEP_TEST_FILES"));
        // With automatic removal off the folder survives the deletion of g_dir in TearDown, so its
        // path is printed for whoever wants to look.
        if (!g_dir->autoRemove())
            std::printf("test files: %s\n", qPrintable(g_dir->path()));
        // copyOf and outFile write straight into these folders, and QFile::copy does not create
        // missing ones.
        for (const char* sub : {"fixtures", "work", "out", "home"})
            QDir(g_dir->path()).mkpath(QString::fromLatin1(sub));
        // The program folder (editor.ini, the log) is the test's own.
        qputenv("TERVIO_HOME", (g_dir->path() + QStringLiteral("/home")).toLocal8Bit());
        int code = -1;
        run(QStringLiteral("python3"),
            {sourceDir() + QStringLiteral("/tests/fixtures/office/make_word_fixtures.py"), fixture(QString())}, &code);
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(QFile::copy(sourceDir() + QStringLiteral("/tests/fixtures/office/placeholders.doc"),
                                fixture(QStringLiteral("placeholders.doc"))));
        // A signature-like picture, 3:1.
        QImage picture(300, 100, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.fillRect(20, 45, 260, 10, Qt::black);
        // Ends the painting before the picture is saved. The 300 by 100 size matters later: the
        // floating picture test expects the height to follow from it, 160 points wide giving about
        // 53.3 high.
        painter.end();
        ASSERT_TRUE(picture.save(fixture(QStringLiteral("sign.png"))));

        // The print server must be there before the office starts: it reads the printers once.
        g_cups = new test::PrivateCups;
        // Not an assertion, because most of the program can be tested without a printer. The
        // reason is printed here and again by the tests that need it.
        g_cupsReady = g_cups->start();
        if (!g_cupsReady)
            std::printf("private print server not available (%s): the print test is skipped\n",
                        qPrintable(g_cups->why()));

        // Installed before the office starts and before an editor exists, so that messages from
        // the start are recorded as well. A real modal box would stop the run, as nobody is there
        // to close it.
        g_boxes = new RecordedBoxes;
        MessageBoxes::setPresenter(g_boxes);
        g_word = new office::LibreOfficeWordProcessor;
        // start() does not wait for the office to be usable; waitReady below does, for up to 90
        // seconds, and lastError supplies the reason if it is not.
        g_word->start();
        ASSERT_TRUE(g_word->service().waitReady(std::chrono::seconds(90))) << qPrintable(g_word->service().lastError());
    }

    void TearDown() override
    {
        // The office is stopped first, while the print server and the files it may still have open
        // exist. The presenter is taken out before g_boxes is deleted, so MessageBoxes is not left
        // with a pointer to freed memory. The folder goes last.
        g_word->stop();
        delete g_word;
        MessageBoxes::setPresenter(nullptr);
        delete g_boxes;
        delete g_cups;
        delete g_dir;
    }
};

// Gives a test a fresh editor window connected to the shared office. GoogleTest builds a new
// fixture object per test, so the program state and the probe counters start from their initial
// values, while g_word, g_boxes and the files on disk carry over.
class OfficeEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recorder is shared by the tests, and some of them assert that no box was shown or
        // wait for a particular one, so leftovers from an earlier test must go.
        g_boxes->shown.clear();
        EditorContext context(program);
        context.word = g_word;
        editor = new TfrmEditor(context);
        editor->setGeometry(0, 0, 1000, 740);
        editor->show();
        // The office draws into an X11 window inside this one, and keys need a window that is
        // really on the screen. show() only asks for that; the exposure comes later from the X
        // server.
        ASSERT_TRUE(WaitFor([this] { return editor->isVisible() && editor->windowHandle()->isExposed(); }, 10000));
    }

    // Deletes the window before the fixture's members go, so the editor is gone while program
    // still exists. This also runs after a failed SetUp, where deleting a null pointer does
    // nothing.
    void TearDown() override { delete editor; }

    // Opens a private copy and returns the editor's document, which stays the editor's. An EXPECT
    // is used because a fatal ASSERT cannot stand in a function that returns a value. After the
    // office has been restarted, tests ask editor->Document() again instead of using this
    // reference.
    IWordDocument& open(const QString& name)
    {
        editor->HostDocument(copyOf(name));
        EXPECT_TRUE(editor->Document() != nullptr);
        return *editor->Document();
    }

    // The document focused with the insertion point at its end, as after opening an exam. Keys reach the
    // office through the pointer once it has taken the hand-over, which under load may come after the first
    // ones: a probe character is typed until it shows in the document, then taken out again. A document that
    // takes no typing is probed with a shortcut instead (keysDealtWith).
    enum class Probe
    {
        Typing,
        Shortcut
    };
    [[nodiscard]] bool focusDocument(Probe probe = Probe::Typing)
    {
        // Calls the handler of the activation timer directly instead of waiting for it to fire. It
        // must come before the probing, which depends on the focus and on the insertion point
        // being at the end.
        editor->Timer1Timer();
        if (probe == Probe::Shortcut)
            return keysDealtWith();
        IWordDocument& document = *editor->Document();
        // Typing and deleting the probe both count as changes, so the flag is remembered here and
        // put back at the end. A test can therefore set Saved before focusing and still rely on it
        // afterwards.
        const bool saved = document.Saved();
        const auto probes = [&] { return int(document.FindAll(QStringLiteral("#")).size()); };
        // A "#" of the document's own could not be told from a probe, and the clean-up would
        // delete the wrong character. The function gives up before typing anything.
        if (probes() != 0)
            return false;
        // One "#" is typed and given three seconds to show before the next is tried, for about 30
        // seconds in total. Early probes may be lost or merely late, which is why the number that
        // arrived is counted and not assumed to be one.
        const bool typed = WaitFor(
            [&] {
                pressKey(QStringLiteral("numbersign"));
                return WaitFor([&] { return probes() > 0; }, 3000);
            },
            30000);
        if (!typed)
            return false;
        // One BackSpace per probe found: if three were typed and two arrived, two are sent. The
        // insertion point stands right behind them, so nothing else is deleted. A probe that
        // arrives after the count leaves a "#" behind, and the wait below then ends in false.
        for (int n = probes(); n > 0; --n)
            pressKey(QStringLiteral("BackSpace"));
        if (!WaitFor([&] { return probes() == 0; }, 10000))
            return false;
        // Put back after the deletions have been seen in the document. Done earlier, a BackSpace
        // still under way would mark the document as changed again.
        document.setSaved(saved);
        return true;
    }

    // True once the office has dealt with every key pressed before: it takes keys in order, and hands a
    // shortcut of the test's own over last. The editor's own shortcuts stay in the table (and do nothing).
    [[nodiscard]] bool keysDealtWith()
    {
        // This spelling is compared with the key text the host passes to the callback, so it must
        // be in Qt's form, unlike the one given to pressKey below.
        static const QString probeKey = QStringLiteral("Ctrl+Shift+F12");
        // The table is exchanged at the first call in a test and stays exchanged. From then on the
        // editor's shortcuts are still taken from the office but no longer trigger their actions,
        // so a test of a real shortcut, such as Ctrl+G, has to press it before calling this.
        if (!m_probing) {
            QStringList keys;
            for (QAction* action : {editor->mniGuardar1(), editor->mniGuardaryCerrar1(), editor->mniPropiedades1(),
                                    editor->mniAgregarfirma1()})
                keys << action->shortcut().toString();
            keys << QStringLiteral("Alt+P") << probeKey;
            host().setWindowShortcuts(keys, [this](const QString& key) { m_probes += key == probeKey; });
            m_probing = true;
        }
        // The count from before the key press is the mark to pass, so a probe from an earlier call
        // cannot answer for this one. Since the office takes keys in order, its arrival shows that
        // the keys sent before it were handled, even those with no visible effect.
        const int before = m_probes;
        pressKey(QStringLiteral("ctrl+shift+F12"));
        return WaitFor([&] { return m_probes > before; }, 10000);
    }

    // A document as the editor holds it after "Informe" for exam 1007 of the development server.
    IWordDocument& openForUpload(test::DevServerProcess& server, const QString& name)
    {
        // The document comes from a local fixture, not from the server; the session is then given
        // the server, exam and fields that an upload uses. The menus must be enabled, because
        // triggering a disabled QAction does nothing.
        IWordDocument& document = open(name);
        editor->Session().setServer(server.base());
        editor->Session().setExamId(QStringLiteral("1007"));
        editor->Session().setFields({QStringLiteral("id=1007"), QStringLiteral("server=") + server.base(),
                                     QStringLiteral("sid=sid-demo"), QStringLiteral("USUARIO=demo"),
                                     QStringLiteral("tabla=T_OFFICE")});
        editor->EnableDocumentMenus(true);
        return document;
    }

    // Types into the document once it takes keys: true once it shows the text and counts as changed.
    bool typeAndSee(IWordDocument& document, const QString& text)
    {
        // The text goes in at the end of the document, where focusDocument leaves the insertion
        // point. It must not contain "#", or the next focusDocument would find one and give up.
        if (!focusDocument())
            return false;
        typeKeys(text);
        // Both conditions are awaited: the save that follows in the tests depends on the changed
        // flag, not just on the text being there.
        return WaitFor([&] { return !document.Saved() && shows(document, text); }, 10000);
    }

    // The document shows `text` (literally).
    static bool shows(IWordDocument& document, const QString& text)
    {
        // FindAll takes a regular expression, so special characters are escaped: "informe."
        // becomes "informe\." and no longer matches "informes". Letters, blanks and accents go in
        // unchanged.
        QString pattern;
        for (const QChar c : text)
            pattern += (QStringLiteral("\\^$.|?*+()[]{}").contains(c) ? QStringLiteral("\\") : QString()) + c;
        return !document.FindAll(pattern).isEmpty();
    }

    // The tests need members that the general host interface does not offer. Casting a reference
    // throws std::bad_cast if the editor had another kind of host, so a wrong type shows at once.
    office::UnoDocumentHost& host() { return dynamic_cast<office::UnoDocumentHost&>(editor->Host()); }

    // The state letter of a process's status line (R, S, T...), or 0 when it is gone.
    static char processState(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // For a line such as "4242 (soffice.bin) T 1", the closing parenthesis is at index 17 and
        // the state letter two further on, at 19. The last parenthesis is taken because the name
        // may contain one too. A line that is too short gives 0, the same as a process that is
        // gone.
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')'); // the name in parentheses may hold spaces
        return end >= 0 && end + 2 < line.size() ? line.at(end + 2) : char(0);
    }

    static QString processName(qint64 pid)
    {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QStringLiteral("?");
    }

    // Looks through the boxes recorded since the list was last cleared, and a part of the text is
    // enough. To wait for a message that may have appeared before, clear the list first.
    bool boxShownContaining(const QString& text)
    {
        for (const auto& box : g_boxes->shown) {
            if (box.text.contains(text))
                return true;
        }
        return false;
    }

    // Where the office draws the document, and the curtain over it while it loads.
    QWidget* container() const { return test::EditorWindowAccess::OleContainer1(*editor); }
    QWidget* curtain() const { return test::EditorWindowAccess::Panel1(*editor); }

    // Outlives the editor, which is deleted in TearDown before the fixture's members are
    // destroyed.
    ProgramState program;
    TfrmEditor* editor = nullptr;
    // True once keysDealtWith has put its own shortcut table in place of the editor's.
    bool m_probing = false;
    // Counts the probe shortcuts that came back from the office; compared with an earlier value,
    // not with a fixed number.
    int m_probes = 0;
};

// ---- showing documents ----

TEST_F(OfficeEditorTest, OpensDocxAndDocInsideTheWindow)
{
    // Both formats go through the same window, so the second round also checks that one document
    // can take the place of another. The checks right after open() do not wait: HostDocument has
    // to return with the document shown and the curtain gone.
    for (const QString& name : {QStringLiteral("placeholders.docx"), QStringLiteral("placeholders.doc")}) {
        SCOPED_TRACE(name.toStdString());
        IWordDocument& document = open(name);
        EXPECT_TRUE(container()->isVisible());
        EXPECT_FALSE(curtain()->isVisible());
        EXPECT_EQ(container()->geometry(), editor->centralWidget()->rect());
        // The office draws into a child window of the container's own X11 window.
        const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"),
                                                              QString::number(container()->winId())});
        // Matches "1 child" and "12 children" in the output of xwininfo but not "0 children", as
        // the number has to start with a digit other than zero.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("[1-9]\\d* child")).match(tree).hasMatch()) << qPrintable(tree);
        EXPECT_TRUE(textOf(document).contains(QStringLiteral("Texto del informe.")));

        // The office's window follows the container's size.
        editor->resize(editor->width() - 37, editor->height() - 23);
        const QString expected = QStringLiteral("%1x%2+0+0").arg(container()->width()).arg(container()->height());
        EXPECT_TRUE(WaitFor(
            [&] {
                const QString children =
                    run(QStringLiteral("xwininfo"),
                        {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(container()->winId())});
                // The blanks on both sides keep 863x600 from being found inside 1863x600. The
                // "+0+0" also demands that the office's window begins at the container's corner.
                return children.contains(QLatin1Char(' ') + expected + QLatin1Char(' '));
            },
            5000))
            << qPrintable(expected);

        // Drawn: the page (white) and the office's grey background both show inside the container.
        const auto drawn = [this] {
            // Looks at the pixels really on the screen, one in 64, as both steps are eight. More
            // than 200 white samples stand for roughly 12,800 white pixels: enough for a page, too
            // many for a few white letters or borders.
            const QImage shot = editor->screen()->grabWindow(container()->winId()).toImage();
            int white = 0;
            for (int y = 0; y < shot.height(); y += 8)
                for (int x = 0; x < shot.width(); x += 8)
                    white += shot.pixel(x, y) == qRgb(255, 255, 255);
            return white > 200;
        };
        EXPECT_TRUE(WaitFor(drawn, 15000));
        if (name.endsWith(QLatin1String(".docx"))) {
            const QString shotFile = buildDir() + QStringLiteral("/editor-e2e.png");
            // Takes the whole screen and cuts out the editor's frame, so the picture includes the
            // title bar drawn by the window manager and whatever lies over the window.
            editor->screen()->grabWindow(0).copy(editor->frameGeometry()).save(shotFile);
            std::printf("screenshot: %s\n", qPrintable(shotFile));
        }
    }
}

// A failed load must leave the shown document in place. The address comparison shows that the
// editor kept the same object, and saving its text shows that the office still serves it. The
// second broken file then checks this after an earlier failure.
TEST_F(OfficeEditorTest, ABrokenFileIsReportedAndTheShownDocumentStays)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    for (const QString& name : {QStringLiteral("broken.docx"), QStringLiteral("not-word.docx")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(editor->HostDocument(copyOf(name)), WordError);
        ASSERT_EQ(editor->Document(), &document);
        EXPECT_TRUE(textOf(document).contains(QStringLiteral("Texto del informe.")));
        EXPECT_TRUE(container()->isVisible());
    }
}

TEST_F(OfficeEditorTest, TypedTextReachesTheDocumentAndClearsSaved)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    // Starting from a saved document ties the change to the typing below, since focusDocument puts
    // the flag back after its own probes. The typed text begins with a blank because it lands
    // directly behind "Texto del informe.".
    document.setSaved(true);
    ASSERT_TRUE(document.Saved());
    ASSERT_TRUE(focusDocument());
    typeKeys(QStringLiteral(" Sin hallazgos."));
    EXPECT_TRUE(WaitFor([&] { return !document.Saved(); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return shows(document, QStringLiteral("Texto del informe. Sin hallazgos.")); }, 10000));
    EXPECT_TRUE(textOf(document).contains(QStringLiteral("Texto del informe. Sin hallazgos.")));
}

TEST_F(OfficeEditorTest, MenuShortcutsTypedInTheDocumentReachTheEditor)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    editor->EnableDocumentMenus(true);
    int saves = 0;
    QObject::connect(editor->mniGuardar1(), &QAction::triggered, [&] { ++saves; });
    document.setSaved(true);
    ASSERT_TRUE(focusDocument());
    // Has to come before the first keysDealtWith in this test, which replaces the shortcut table
    // and would leave Ctrl+G without effect.
    pressKey(QStringLiteral("ctrl+g"));
    EXPECT_TRUE(WaitFor([&] { return saves == 1; }, 5000));
    // Without a server the upload behind Guardar fails and marks the document changed: the checks below
    // start from a saved document again.
    ASSERT_TRUE(WaitFor([&] { return !document.Saved(); }, 10000));
    document.setSaved(true);
    // Alt+P is swallowed; the office's own save and print commands are not there.
    for (const char* key : {"alt+p", "ctrl+s", "ctrl+p"}) {
        pressKey(QString::fromLatin1(key));
        // A swallowed key leaves nothing to wait for. The probe shows that the office has dealt
        // with it, so a Saved flag that is still set really means the key changed nothing, instead
        // of meaning that it had not arrived yet.
        ASSERT_TRUE(keysDealtWith()) << key;
        EXPECT_TRUE(document.Saved()) << key;
    }
    // Searches by window title, in Spanish and in English because the office's language decides
    // the title. Empty output means that no such dialog is open.
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                              QStringLiteral("^(Imprimir|Print|Guardar como|Save As)$")})
                  .trimmed(),
              QString());
}

TEST_F(OfficeEditorTest, OfficeDialogsComeAboveTheAlwaysOnTopEditor)
{
    open(QStringLiteral("placeholders.docx"));
    ASSERT_TRUE(focusDocument());
    const auto stateOfEditor = [this] {
        return run(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), QString::number(editor->winId()), QStringLiteral("_NET_WM_STATE")});
    };
    EXPECT_TRUE(stateOfEditor().contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    // Goes to the office because focusDocument succeeded above; without that the key could reach
    // the editor's own window or be lost.
    pressKey(QStringLiteral("ctrl+h")); // the office's find & replace dialog
    QString dialog;
    const bool dialogOnTop = WaitFor(
        [&] {
            dialog = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("Buscar y reemplazar")})
                         .trimmed();
            // Bottom to top: the dialog must lie above the editor.
            const QString stacking =
                run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
            // xprop prints window ids in hexadecimal after a "#", while xdotool prints them in
            // decimal. "# 0x1400007, 0x1600003" becomes 20971527 and 23068675, which can be
            // compared with the dialog's id.
            QList<quint64> order;
            for (const QString& id : stacking.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                order.append(id.trimmed().toULongLong(nullptr, 16));
            // A window missing from the list has index -1. A dialog that has been found but is not
            // yet managed therefore cannot count as lying above the editor, and the wait goes on.
            return !dialog.isEmpty() && order.indexOf(dialog.toULongLong()) > order.indexOf(quint64(editor->winId()));
        },
        10000);
    EXPECT_TRUE(dialogOnTop) << qPrintable(dialog) << " "
                             << qPrintable(run(QStringLiteral("xprop"),
                                               {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}))
                             << qPrintable(stateOfEditor()) << editor->winId() << "\ndialog: "
                             << qPrintable(run(QStringLiteral("xprop"),
                                               {QStringLiteral("-id"), dialog, QStringLiteral("WM_TRANSIENT_FOR"),
                                                QStringLiteral("_NET_WM_PID"), QStringLiteral("_NET_WM_STATE")}));
    pressKey(QStringLiteral("Escape")); // the dialog has the keyboard
    // The editor must be on top of other windows again once the dialog has closed; the window
    // manager applies that a little later, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return stateOfEditor().contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }, 10000));
}

TEST_F(OfficeEditorTest, MinimisingFromTheWindowManagerHidesThePlayerAndRestoringShowsIt)
{
    // An ordinary widget takes the part of the player window, as the test looks at nothing but its
    // visibility.
    QWidget player;
    player.setWindowTitle(QStringLiteral("player"));
    player.resize(200, 100);
    editor->SetPlayer(&player);
    player.show();
    editor->showMinimized();
    // Both halves are awaited together: the minimised state is reported back by the window manager
    // some time after the request, and the editor hides the player in response.
    EXPECT_TRUE(WaitFor([&] { return editor->isMinimized() && !player.isVisible(); }, 5000));
    editor->showNormal();
    EXPECT_TRUE(WaitFor([&] { return !editor->isMinimized() && player.isVisible(); }, 5000));
    // The player lives on this function's stack, while the editor is deleted later in TearDown, so
    // the editor has to let go of the pointer first.
    editor->SetPlayer(nullptr);
}

// ---- Word's members ----

TEST_F(OfficeEditorTest, ReplaceAllReachesSplitPlaceholdersTablesAndHeaders)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    document.setSaved(true);
    // Lower case on purpose: other tests fill the same placeholder as [NOMBRES], so the search has
    // to ignore case.
    document.ReplaceAll(QStringLiteral("[nombres]"), QStringLiteral("ANA"));
    document.ReplaceAll(QStringLiteral("[APELLIDOS]"), QStringLiteral("RUIZ"));
    document.ReplaceAll(QStringLiteral("[FECHA]"), QStringLiteral("2014-03-01"));
    // "$1" and ".*" would mean something in a regular expression or its replacement. The check
    // below expects them in the report exactly as written.
    document.ReplaceAll(QStringLiteral("[PROCEDIMIENTO]"), QStringLiteral("RX $1 TÓRAX.*"));
    document.ReplaceAll(QStringLiteral("[MODALIDAD]"), QStringLiteral("CR"));
    EXPECT_FALSE(document.Saved());

    const QString file = outFile(QStringLiteral("replaced.docx"));
    document.SaveAs(file);
    const QString body = plainText(docxPart(file, QStringLiteral("word/document\\.xml")));
    EXPECT_TRUE(body.contains(QStringLiteral("Nombre: ANA"))) << qPrintable(body);
    EXPECT_TRUE(body.contains(QStringLiteral("Estudio: RX $1 TÓRAX.*(CR)"))) << qPrintable(body);
    // The raw XML is needed here, since plainText removes the cell tags that show the date landed
    // inside the table.
    const QString table = docxPart(file, QStringLiteral("word/document\\.xml"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<w:tc>.*2014-03-01.*</w:tc>")).match(table).hasMatch());
    const QString header = plainText(docxPart(file, QStringLiteral("word/header\\d*\\.xml")));
    EXPECT_TRUE(header.contains(QStringLiteral("Paciente: RUIZ"))) << qPrintable(header);
    // No opening bracket may be left in the body or the header, so a placeholder that was filled
    // in one spot but missed in another is caught too.
    EXPECT_FALSE(body.contains(QLatin1Char('[')) || header.contains(QLatin1Char('[')));
}

// ---- the exam's data into templates ----

// The generated corpus (tests/fixtures/office/make_placeholder_corpus.py), made once per run: 24 .docx, and 6
// .doc converted by the office program.
QString corpusFolder()
{
    static QString folder;
    if (folder.isEmpty()) {
        // The static folder name is set after the script has succeeded. Until then it stays empty,
        // which tells the caller of the failure and lets a later call try again. The slash at the
        // end lets callers append a file name directly.
        const QString out = g_dir->path() + QStringLiteral("/corpus");
        int code = -1;
        run(QStringLiteral("python3"),
            {sourceDir() + QStringLiteral("/tests/fixtures/office/make_placeholder_corpus.py"), out,
             QStringLiteral("soffice")},
            &code);
        if (code == 0)
            folder = out + u'/';
    }
    return folder;
}

TEST_F(OfficeEditorTest, CorpusTemplatesAreFilledEverywhereInThePlaceholdersFormatting)
{
    const QString corpus = corpusFolder();
    ASSERT_FALSE(corpus.isEmpty()) << "the corpus could not be made";
    QFile indexFile(corpus + QStringLiteral("corpus.json"));
    ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
    const QJsonObject index = QJsonDocument::fromJson(indexFile.readAll()).object();
    QStringList props;
    const QJsonObject values = index.value(QStringLiteral("values")).toObject();
    // Turned into the "KEY=value" lines that the session takes, the same form the server's fields
    // have in the other tests.
    for (auto it = values.begin(); it != values.end(); ++it)
        props << it.key() + u'=' + it.value().toString();
    const QStringList files = index.value(QStringLiteral("files")).toObject().keys();
    // Guards against an index with too few files, with which the loop below would pass while
    // testing little or nothing. The .doc pattern is tied to the end of the name so that .docx
    // files are not counted.
    EXPECT_GE(files.filter(QStringLiteral(".docx")).size(), 24);
    EXPECT_GE(files.filter(QRegularExpression(QStringLiteral("\\.doc$"))).size(), 6);

    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        // No counter is needed in the name: the names are the keys of a JSON object, so none
        // occurs twice.
        const QString copy = g_dir->path() + QStringLiteral("/work/") + name;
        ASSERT_TRUE(QFile::copy(corpus + name, copy));
        // Must come before LoadDocument, which fills the placeholders from these fields while
        // loading; the filling is also what leaves the document marked as changed.
        editor->Session().setFields(props);
        editor->LoadDocument(copy, true);
        ASSERT_NE(editor->Document(), nullptr);
        EXPECT_FALSE(editor->Document()->Saved());
        EXPECT_EQ(editor->Session().missingFields(), QStringList());
        // The result is saved as .docx for the .doc templates too, so "a.doc" becomes "a.doc.docx"
        // and the checking script has one format to read. Its exit code is the verdict and its
        // output names the faults.
        const QString filled = outFile(name + QStringLiteral(".docx"));
        editor->Document()->SaveAs(filled);
        int code = -1;
        const QString faults = run(QStringLiteral("python3"),
                                   {sourceDir() + QStringLiteral("/tests/e2e/office_checks.py"), QStringLiteral("filled"),
                                    filled, corpus + QStringLiteral("corpus.json"), name},
                                   &code);
        EXPECT_EQ(code, 0) << qPrintable(faults);
    }
}

TEST_F(OfficeEditorTest, OddValuesGoInLiterallyAndUnfilledPlaceholdersAreListed)
{
    const QString big(64 * 1024, u'x');
    // Values are percent-decoded as UTF-8, so "Mu%C3%B1oz A+B" must become "Muñoz A+B" with the
    // plus kept. The second value mixes characters that are special to regular expressions, to XML
    // or to Word's own replace codes. The entry without "=" has to be put up with, and %0D%0A
    // makes a line break, which is why the two lines are looked for separately below.
    editor->Session().setFields({QStringLiteral("NOMBRES=Mu%C3%B1oz A+B"), QStringLiteral("FECHA=$1 & \\1 \"x\" [y] .* ^p"),
                     QStringLiteral("PROCEDIMIENTO=") + big, QStringLiteral("sin igual"),
                     QStringLiteral("MODALIDAD=l%C3%ADnea1%0D%0Al%C3%ADnea2")});
    editor->LoadDocument(copyOf(QStringLiteral("placeholders.docx")), true);
    // [APELLIDOS], split in the header, has no property: found there and listed.
    EXPECT_EQ(editor->Session().missingFields(), QStringList{QStringLiteral("[APELLIDOS]")});
    const QString file = outFile(QStringLiteral("odd.docx"));
    editor->Document()->SaveAs(file);
    QString body = plainText(docxPart(file, QStringLiteral("word/document\\.xml")));
    // &quot; is turned back before &amp;. The other way round, a literal "&quot;" in the text,
    // saved as "&amp;quot;", would end up as a quotation mark.
    body.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    EXPECT_TRUE(body.contains(QStringLiteral("Nombre: Muñoz A+B"))) << qPrintable(body.left(300));
    EXPECT_TRUE(body.contains(QStringLiteral("$1 & \\1 \"x\" [y] .* ^p"))) << qPrintable(body.left(300));
    // All 65,536 characters must be there in one piece. The failure messages above are cut to 300
    // characters because of this value.
    EXPECT_TRUE(body.contains(big));
    EXPECT_TRUE(body.contains(QStringLiteral("línea1")) && body.contains(QStringLiteral("línea2")));
}

TEST_F(OfficeEditorTest, FloatingPictureIsCentredBelowTheEndOfTheText)
{
    IWordDocument& document = open(QStringLiteral("two-pages.docx"));
    IWordSelection& selection = document.Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    const double position = selection.Information(wdVerticalPositionRelativeToPage);
    // The last line lies on page 2, inside the text area of a letter page with 1417-twip margins.
    EXPECT_GT(position, 70.8);
    // A twip is a twentieth of a point, so the margin of 1417 is 70.85 points, and a letter page
    // is 792 points high. The text area thus runs from about 70.85 to 721.15 points from the top
    // of the page.
    EXPECT_LT(position, 792.0 - 70.8);
    // The position is cut to whole points before the distance is added: 300.7 gives 316. The
    // signing test works out its expected height by the same formula.
    const int top = static_cast<int>(position) + 16;
    const QString description = QStringLiteral("firma-12|Dr. Pérez|Radiólogo");
    // Just the width is given; the height has to follow from the picture's proportions. The
    // description, bars and accents included, must come through unchanged as the picture's
    // alternative text.
    selection.AddFloatingPicture({fixture(QStringLiteral("sign.png")), description, 160.0, double(top)});
    // The picture is selected now; Word's Selection still moves on from it (the activation timer does).
    EXPECT_NO_THROW(editor->Timer1Timer());

    const QString file = outFile(QStringLiteral("signed.docx"));
    document.SaveAs(file);
    const QString xml = docxPart(file, QStringLiteral("word/document\\.xml"));
    EXPECT_EQ(xml.count(QStringLiteral("<wp:anchor")), 1);
    EXPECT_TRUE(xml.contains(QStringLiteral("descr=\"%1\"").arg(description))) << qPrintable(xml);
    EXPECT_TRUE(xml.contains(QStringLiteral("behindDoc=\"0\"")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<wp:positionH relativeFrom=\"page\"><wp:align>center</wp:align>"))
                    .match(xml)
                    .hasMatch());
    const auto vertical =
        QRegularExpression(QStringLiteral("<wp:positionV relativeFrom=\"page\"><wp:posOffset>(\\d+)</wp:posOffset>"))
            .match(xml);
    ASSERT_TRUE(vertical.hasMatch()) << qPrintable(xml);
    // The file stores lengths in EMU, 12,700 to the point, so a top of 316 points is written as
    // 4013200.
    EXPECT_NEAR(vertical.captured(1).toDouble() / 12700.0, top, 1.0);
    const auto extent = QRegularExpression(QStringLiteral("<wp:extent cx=\"(\\d+)\" cy=\"(\\d+)\"")).match(xml);
    ASSERT_TRUE(extent.hasMatch());
    EXPECT_NEAR(extent.captured(1).toDouble() / 12700.0, 160.0, 0.5);
    // A width of 160 points is 2,032,000 EMU. For the 3:1 picture the height should be near
    // 677,333, which gives the ratio of 3.
    EXPECT_NEAR(extent.captured(1).toDouble() / extent.captured(2).toDouble(), 3.0, 0.02);
    // Anchored in the last paragraph.
    EXPECT_GT(xml.indexOf(QStringLiteral("<wp:anchor")), xml.indexOf(QStringLiteral("Línea 59")));

    // Laid out as Word would: a PDF of the saved file shows it on page 2, centred, at that height.
    QTemporaryDir profile;
    const QString pdfFolder = g_dir->path() + QStringLiteral("/pdf");
    int code = -1;
    // A profile folder of its own makes this a separate office. With a profile already in use,
    // soffice would pass the request to the running instance instead of converting by itself.
    run(QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=file://") + profile.path(), QStringLiteral("--headless"),
         QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), pdfFolder, file},
        &code);
    // soffice names the PDF after its input, so 7-signed.docx becomes 7-signed.pdf in the output
    // folder.
    const QString pdf = pdfFolder + QLatin1Char('/') + QFileInfo(file).completeBaseName() + QStringLiteral(".pdf");
    ASSERT_TRUE(QFile::exists(pdf));
    const QStringList boxes =
        run(QStringLiteral("python3"),
            {sourceDir() + QStringLiteral("/tests/e2e/office_checks.py"), QStringLiteral("images"), pdf})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(boxes.size(), 1) << qPrintable(boxes.join(QLatin1Char(';')));
    // The fields are the page number, then x, y, width and height of the picture, then the width
    // and height of the page, all lengths in points.
    const QStringList f = boxes.first().split(QLatin1Char(' '));
    EXPECT_EQ(f[0], QStringLiteral("2"));
    const double x = f[1].toDouble(), y = f[2].toDouble(), w = f[3].toDouble(), h = f[4].toDouble();
    const double pageWidth = f[5].toDouble(), pageHeight = f[6].toDouble();
    EXPECT_NEAR(w, 160.0, 1.0);
    EXPECT_NEAR(x + w / 2, pageWidth / 2, 1.0);
    // The PDF's y counts from the bottom edge, so the distance from the top is the page height
    // less the picture's upper edge: 792 - (422.7 + 53.3) = 316.
    EXPECT_NEAR(pageHeight - (y + h), top, 1.5);
}

TEST_F(OfficeEditorTest, InsertFileOfABrokenFileReportsAnErrorAndInsertsNothing)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    IWordSelection& selection = document.Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    // A change of known size made before the failing inserts. It does not show in the plain text,
    // which drops the tag, so it is counted in the XML afterwards: exactly one break means it was
    // neither lost nor repeated.
    selection.InsertBreak(wdLineBreak);
    const QString before = textOf(document);
    for (const QString& name : {QStringLiteral("broken.docx"), QStringLiteral("not-word.docx"),
                                QStringLiteral("picture.docx"), QStringLiteral("missing.docx")}) {
        SCOPED_TRACE(name.toStdString());
        // The error has to reach the caller as a WordError, and the text must be the same after
        // all four attempts as before them.
        EXPECT_THROW(selection.InsertFile(fixture(name)), WordError);
    }
    EXPECT_EQ(textOf(document), before);
    const QString file = outFile(QStringLiteral("break.docx"));
    document.SaveAs(file);
    EXPECT_EQ(docxPart(file, QStringLiteral("word/document\\.xml")).count(QStringLiteral("<w:br/>")), 1);

    // The same selection is used again, to show that the failed inserts left it in working order.
    selection.InsertFile(fixture(QStringLiteral("insert.docx")));
    EXPECT_TRUE(textOf(document).contains(QStringLiteral("CONTENIDO INSERTADO")));
}

TEST_F(OfficeEditorTest, ProtectTwiceWritesOneCommentsOnlyFlagAndLocksTheDocument)
{
    // The built-in password comes first, while the test's program folder has no such setting; the
    // second round writes editor.ini and expects its value to win. The order cannot be turned
    // round, because the file stays in the folder afterwards.
    for (const QString& password : {QStringLiteral("Quilm"), QStringLiteral("Otra-Clave")}) {
        SCOPED_TRACE(password.toStdString());
        if (password != QStringLiteral("Quilm")) {
            // The file object ends with this block, which closes it and writes its contents out
            // before ProtectionPassword reads the setting below.
            QFile ini(ProgramFolder() + QStringLiteral("editor.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[Documento]\r\nClaveProteccion=Otra-Clave\r\n");
        }
        ASSERT_EQ(TfrmEditor::ProtectionPassword(), password);
        IWordDocument& document = open(QStringLiteral("placeholders.docx"));
        document.setSaved(false);
        // Called twice, as the second call must neither add a second protection element nor lift
        // the first. The changed flag must survive both calls.
        editor->ProtectHostedDocument();
        editor->ProtectHostedDocument();
        EXPECT_FALSE(document.Saved());

        const QString file = outFile(QStringLiteral("protected.docx"));
        document.SaveAs(file);
        const QString settings = docxPart(file, QStringLiteral("word/settings\\.xml"));
        EXPECT_EQ(settings.count(QStringLiteral("<w:documentProtection")), 1) << qPrintable(settings);
        // The checks below look at this one element, so a matching attribute elsewhere in the
        // settings cannot satisfy them.
        const auto element =
            QRegularExpression(QStringLiteral("<w:documentProtection [^>]*>")).match(settings).captured(0);
        EXPECT_TRUE(element.contains(QStringLiteral("w:edit=\"comments\""))) << qPrintable(element);
        EXPECT_TRUE(element.contains(QStringLiteral("w:enforcement=\"1\"")));
        EXPECT_TRUE(element.contains(QStringLiteral("w:cryptAlgorithmSid=\"14\"")));
        EXPECT_TRUE(element.contains(QStringLiteral("w:cryptSpinCount=\"100000\"")));
        // The salt is read back from the saved file, since with it, the password and the number of
        // rounds the hash can be worked out again and compared.
        const QString salt = QRegularExpression(QStringLiteral("w:salt=\"([^\"]+)\"")).match(element).captured(1);
        const QString hash = QRegularExpression(QStringLiteral("w:hash=\"([^\"]+)\"")).match(element).captured(1);
        // Worked out apart from the program, from the published algorithm.
        const QString expected = run(QStringLiteral("python3"),
                                     {sourceDir() + QStringLiteral("/tests/e2e/office_checks.py"),
                                      QStringLiteral("protection-hash"), password, salt, QStringLiteral("100000")})
                                     .trimmed();
        // Without this, a script that printed nothing and a file without a hash would compare as
        // equal.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(hash, expected);
        EXPECT_FALSE(element.contains(password));

        // Inside the editor nothing can be typed any more.
        document.setSaved(true);
        const QString text = textOf(document);
        // The "#" probe cannot be used here, as a protected document takes no typing; the shortcut
        // shows that keys reach the office all the same.
        ASSERT_TRUE(focusDocument(Probe::Shortcut));
        typeKeys(QStringLiteral("zzz"));
        // Makes sure the three letters were handled before the document is checked. Otherwise the
        // test would pass merely because they had not arrived.
        ASSERT_TRUE(keysDealtWith());
        EXPECT_TRUE(document.Saved());
        EXPECT_EQ(textOf(document), text);
    }
}

TEST_F(OfficeEditorTest, SaveAsWritesFilesTheOfficeReopensWithTheSameText)
{
    IWordDocument& document = open(QStringLiteral("placeholders.doc"));
    // Accented letters are put in so that both the .docx and the older .doc format have to keep
    // them through saving and opening.
    document.ReplaceAll(QStringLiteral("[NOMBRES]"), QStringLiteral("José Ñúñez"));
    const QString expected = textOf(document);
    EXPECT_TRUE(expected.contains(QStringLiteral("José Ñúñez")));
    for (const QString& name : {QStringLiteral("saved.docx"), QStringLiteral("saved.doc")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = outFile(name);
        document.setSaved(false);
        document.SaveAs(file);
        EXPECT_FALSE(document.Saved()); // the caller decides when the text counts as saved
        // The reopened file is saved once more as .docx and read in the same way as the expected
        // text, so the two formats can be compared directly.
        EXPECT_EQ(reopenedText(file), expected);
    }
}

// ---- saving to the web server ----

TEST_F(OfficeEditorTest, GuardarStoresADocxWithTheTypedTextAndARefusalKeepsTheDocumentChanged)
{
    test::DevServerProcess server;
    ASSERT_TRUE(server.ready()) << qPrintable(server.log());
    IWordDocument& document = openForUpload(server, QStringLiteral("placeholders.docx"));
    document.setSaved(true);
    const auto type = [&](const QString& text) { return typeAndSee(document, text); };
    ASSERT_TRUE(type(QStringLiteral(" Sin hallazgos.")));

    // The upload is finished when trigger() returns, so the flag, the boxes and the server's list
    // can be checked without waiting.
    editor->mniGuardar1()->trigger();
    EXPECT_TRUE(document.Saved());
    EXPECT_FALSE(boxShownContaining(QStringLiteral("No se pudo enviar")));
    QJsonArray uploads = server.json(QStringLiteral("__inspect/uploads")).array();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonArray fields = uploads.at(0).toObject().value(QStringLiteral("fields")).toArray();
    QStringList lines;
    for (const QJsonValue& field : fields)
        lines << field.toArray().at(0).toString() + u'=' + field.toArray().at(1).toString();
    // Just the last three fields and their order are compared. The user comes from the session's
    // USUARIO field, and the report carries no signature, hence firma=0.
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{QStringLiteral("ID_M_USUARIO=demo"), QStringLiteral("firma=0"),
                                                        QStringLiteral("onsave=camb_transcrito")}));

    // What the server holds opens in the office with the typed text.
    HttpClient client;
    const HttpResult stored = client.get(server.base() +
                                         QStringLiteral("tools/dlfile.php?sid=sid-demo&idx=1007&tabla=T_OFFICE&tipo=RTF"));
    ASSERT_TRUE(stored.ok) << qPrintable(stored.errorText);
    const QString copy = outFile(QStringLiteral("uploaded.docx"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stored.body) == stored.body.size());
    // Closed before the office opens the file, so that what QFile still buffers is on disk.
    file.close();
    EXPECT_TRUE(reopenedText(copy).contains(QStringLiteral("Texto del informe. Sin hallazgos.")));

    // A refusing server: the new text stays marked changed and closing asks again (and keeps the window
    // when the second try fails too).
    ASSERT_TRUE(server.faults(QStringLiteral("upload=notok")));
    // The refusal is already switched on, and the new text makes the document changed again, so
    // the next save has something to lose.
    ASSERT_TRUE(type(QStringLiteral(" Fin.")));
    editor->mniGuardar1()->trigger();
    EXPECT_FALSE(document.Saved());
    EXPECT_TRUE(boxShownContaining(QStringLiteral("No se pudo enviar el archivo: \r\nERROR: ")));
    EXPECT_FALSE(editor->FormCloseQuery());
    EXPECT_TRUE(boxShownContaining(QStringLiteral("¿Desea guardar el documento \r\n")));
    EXPECT_FALSE(document.Saved());
    // Still the one upload from before: the refused attempts, from the menu and from closing, must
    // not have been stored.
    EXPECT_EQ(server.json(QStringLiteral("__inspect/uploads")).array().size(), 1);
}

TEST_F(OfficeEditorTest, SecondGuardarOfAnUnchangedReportSendsTheStoredBytesAndTypingStoresAgain)
{
    test::DevServerProcess server;
    ASSERT_TRUE(server.ready()) << qPrintable(server.log());
    IWordDocument& document = openForUpload(server, QStringLiteral("placeholders.docx"));
    const auto type = [&](const QString& text) { return typeAndSee(document, text); };
    // The server's hashes in the order of arrival, which lets the test compare uploads byte for
    // byte without fetching them.
    const auto uploaded = [&] {
        QStringList hashes;
        for (const QJsonValue& up : server.json(QStringLiteral("__inspect/uploads")).array())
            hashes << up.toObject().value(QStringLiteral("sha256")).toString();
        return hashes;
    };
    ASSERT_TRUE(type(QStringLiteral(" Primera.")));
    editor->mniGuardar1()->trigger();
    ASSERT_EQ(uploaded().size(), 1);

    // Nothing changed: the same bytes go again, and the report stays saved.
    editor->mniGuardar1()->trigger();
    const QStringList twice = uploaded();
    ASSERT_EQ(twice.size(), 2);
    // Equal hashes show that saving an unchanged report sends the same file again; the next step
    // shows that typing ends this.
    EXPECT_EQ(twice.at(1), twice.at(0));
    EXPECT_TRUE(document.Saved());

    // Typed text clears the office's flag: the next save stores the document anew, with that text.
    ASSERT_TRUE(type(QStringLiteral(" Segunda.")));
    editor->mniGuardar1()->trigger();
    const QStringList thrice = uploaded();
    ASSERT_EQ(thrice.size(), 3);
    EXPECT_NE(thrice.at(2), thrice.at(0));
    HttpClient client;
    const HttpResult stored =
        client.get(server.base() + QStringLiteral("tools/dlfile.php?sid=sid-demo&idx=1007&tabla=T_OFFICE&tipo=RTF"));
    ASSERT_TRUE(stored.ok) << qPrintable(stored.errorText);
    const QString copy = outFile(QStringLiteral("stored-again.docx"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stored.body) == stored.body.size());
    file.close();
    // The second text was typed at the end, behind the first, so finding both in sequence shows
    // that the new upload has the older typing as well.
    EXPECT_TRUE(reopenedText(copy).contains(QStringLiteral("Primera. Segunda.")));
    EXPECT_FALSE(boxShownContaining(QStringLiteral("No se pudo enviar")));
}

// The text of the PDF the print queue writes for the job under way, words separated by single spaces; empty
// when nothing came out within a minute. PrintOut returns once the job has reached the print server.
QString printedText()
{
    // The job must have left the queue and the file must have contents. A file with contents alone
    // might still be half written, and an empty queue alone does not show that anything came out.
    // Callers remove the old output file before printing, or its text would be taken for the new
    // job's.
    const bool printed = WaitFor(
        [] {
            return run(QStringLiteral("lpstat"), {QStringLiteral("-o"), test::PrivateCups::queue()}).trimmed().isEmpty() &&
                   QFileInfo(g_cups->outputFile()).size() > 0;
        },
        60000);
    if (!printed)
        return {};
    return run(QStringLiteral("pdftotext"), {g_cups->outputFile(), QStringLiteral("-")}).simplified();
}

TEST_F(OfficeEditorTest, PrintOutSendsTheWholeDocumentToThePrinter)
{
    if (!g_cupsReady) {
        TERVIO_CANNOT_RUN("no private print server: " << qPrintable(g_cups->why()));
    }
    IWordDocument& document = open(QStringLiteral("two-pages.docx"));
    // Removes the output of an earlier print job, which printedText could not tell from this one.
    QFile::remove(g_cups->outputFile());
    document.PrintOut();
    const QString printed = printedText();
    // The first and the last line together with the page count show that the document was not cut
    // off at either end.
    EXPECT_TRUE(printed.startsWith(QStringLiteral("Línea 1 del informe de prueba."))) << qPrintable(printed.left(200));
    EXPECT_TRUE(printed.endsWith(QStringLiteral("Línea 60 del informe de prueba."))) << qPrintable(printed.right(200));
    EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {g_cups->outputFile()}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
}

// ---- signing ----

TEST_F(OfficeEditorTest, SignatureFromTheServerIsPlacedAtTheEndSentWithTheReportAndPrintedAsUploaded)
{
    if (!g_cupsReady) {
        TERVIO_CANNOT_RUN("no private print server: " << qPrintable(g_cups->why()));
    }
    test::DevServerProcess server;
    ASSERT_TRUE(server.ready()) << qPrintable(server.log());
    IWordDocument& document = open(QStringLiteral("two-pages.docx"));
    editor->Session().setServer(server.base());
    editor->Session().setExamId(QStringLiteral("1008"));
    // Given separately although the fields hold it as well, because the session keeps its own
    // value for it.
    editor->Session().setSid(QStringLiteral("sid-ruiz"));
    editor->Session().setFields({QStringLiteral("id=1008"), QStringLiteral("server=") + server.base(),
                     QStringLiteral("sid=sid-ruiz"), QStringLiteral("USUARIO=12"), QStringLiteral("tabla=T_SIGNED")});
    editor->EnableDocumentMenus(true);

    // Where the end of the text lies; then the insertion point goes to the start: the signature still goes to the end.
    IWordSelection& selection = document.Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    // Worked out before signing, from the end of the text, with the same rounding and distance as
    // in the floating picture test: 300.7 gives 316.
    const int top = static_cast<int>(selection.Information(wdVerticalPositionRelativeToPage)) + 16;
    ASSERT_TRUE(focusDocument());
    pressKey(QStringLiteral("ctrl+Home"));
    // The jump to the start must have taken place before signing, or the test would not show that
    // the signature ignores the insertion point. The shortcut table is replaced by this call, so
    // the menu actions are triggered directly below.
    ASSERT_TRUE(keysDealtWith());

    editor->mniAgregarfirma1()->trigger();
    EXPECT_EQ(editor->Session().signature(), QStringLiteral("firma_ruiz"));
    // The picture is fetched into the work folder as a file, which must be gone once it is in the
    // document.
    EXPECT_FALSE(QFile::exists(editor->workFolder() + QStringLiteral("sign.gif")));
    EXPECT_FALSE(document.Saved());
    EXPECT_TRUE(g_boxes->shown.isEmpty()) << qPrintable(g_boxes->shown.value(0).text);

    QFile::remove(g_cups->outputFile());
    // Printing stores the changed report on the server first: afterwards the document counts as
    // saved and there is exactly one upload, though no save was asked for.
    editor->mniImprimir1()->trigger();
    EXPECT_TRUE(document.Saved());
    EXPECT_TRUE(g_boxes->shown.isEmpty()) << qPrintable(g_boxes->shown.value(0).text);
    const QJsonArray uploads = server.json(QStringLiteral("__inspect/uploads")).array();
    ASSERT_EQ(uploads.size(), 1);
    QStringList fields;
    for (const QJsonValue& field : uploads.at(0).toObject().value(QStringLiteral("fields")).toArray())
        fields << field.toArray().at(0).toString() + u'=' + field.toArray().at(1).toString();
    EXPECT_EQ(fields.mid(fields.size() - 3), (QStringList{QStringLiteral("ID_M_USUARIO=12"), QStringLiteral("firma=firma_ruiz"),
                                                          QStringLiteral("onsave=camb_transcrito")}));

    // The stored report, as Word will read it.
    HttpClient client;
    const HttpResult stored = client.get(server.base() +
                                         QStringLiteral("tools/dlfile.php?sid=sid-ruiz&idx=1008&tabla=T_SIGNED&tipo=RTF"));
    ASSERT_TRUE(stored.ok) << qPrintable(stored.errorText);
    const QString copy = outFile(QStringLiteral("signed-upload.docx"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stored.body) == stored.body.size());
    file.close();
    const QString xml = docxPart(copy, QStringLiteral("word/document\\.xml"));
    EXPECT_EQ(xml.count(QStringLiteral("<wp:anchor")), 1);
    EXPECT_TRUE(xml.contains(QStringLiteral("descr=\"firma-firma_ruiz|Dra. Carmen Ruiz Blanco - Radióloga\"")))
        << qPrintable(xml.right(3000));
    EXPECT_TRUE(xml.contains(QStringLiteral("behindDoc=\"0\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<wp:positionH relativeFrom=\"page\"><wp:align>center</wp:align>")));
    const auto vertical =
        QRegularExpression(QStringLiteral("<wp:positionV relativeFrom=\"page\"><wp:posOffset>(\\d+)</wp:posOffset>"))
            .match(xml);
    ASSERT_TRUE(vertical.hasMatch());
    // From EMU to points, 12,700 to one; the tolerance of a point allows for rounding in the
    // office.
    EXPECT_NEAR(vertical.captured(1).toDouble() / 12700.0, top, 1.0);
    // 160 points wide, the height by the server's picture's proportions.
    const HttpResult list = client.get(server.base() + QStringLiteral("tools/signs.php?sid=sid-ruiz&r=1008&a=1"));
    const HttpResult gif = client.get(server.base() + QStringLiteral("firmas/firma_ruiz.gif?&a=1"));
    ASSERT_TRUE(list.ok && gif.ok);
    // The proportions are taken from the server's own picture, not from a fixed number, so the
    // test still holds if that picture is replaced.
    const QImage picture = QImage::fromData(gif.body, "gif");
    ASSERT_FALSE(picture.isNull());
    const auto extent = QRegularExpression(QStringLiteral("<wp:extent cx=\"(\\d+)\" cy=\"(\\d+)\"")).match(xml);
    ASSERT_TRUE(extent.hasMatch());
    EXPECT_NEAR(extent.captured(1).toDouble() / 12700.0, 160.0, 0.5);
    EXPECT_NEAR(extent.captured(1).toDouble() / extent.captured(2).toDouble(),
                double(picture.width()) / picture.height(), 0.02);
    // Anchored in the last paragraph (the office writes a paragraph's anchors before its text), not where the
    // insertion point was.
    const qsizetype anchor = xml.indexOf(QStringLiteral("<wp:anchor"));
    EXPECT_GT(anchor, xml.indexOf(QStringLiteral("Línea 59")));
    // The first paragraph end after the anchor must be the first one after "Línea 60" as well. The
    // same position means both are in the same paragraph, wherever the anchor stands within it.
    EXPECT_EQ(xml.indexOf(QStringLiteral("</w:p>"), anchor), xml.indexOf(QStringLiteral("</w:p>"), xml.indexOf(QStringLiteral("Línea 60"))));

    {
        // What was printed is what was uploaded.
        // The text of the paragraphs, without the picture's own elements (its position values are text too).
        QString paragraphs = xml;
        // The short matches stop at the first closing tag, so text between two pictures would be
        // kept. The outer element is listed first, so that a drawing inside it goes together with
        // its alternative form. The dot has to match line breaks too, as an element may span
        // lines.
        paragraphs.remove(QRegularExpression(QStringLiteral("<mc:AlternateContent>.*?</mc:AlternateContent>|<w:drawing>.*?</w:drawing>"),
                                             QRegularExpression::DotMatchesEverythingOption));
        const QString uploadedText = plainText(paragraphs).simplified();
        EXPECT_TRUE(uploadedText.startsWith(QStringLiteral("Línea 1 del")));
        const QString printed = printedText();
        // Both sides have their white space reduced to single blanks, so the line breaks of the
        // printed page do not count as differences.
        EXPECT_EQ(printed, uploadedText);
    }
}

// ---- the office dying ----

TEST_F(OfficeEditorTest, KilledOfficeIsRestartedAndTheLastSavedCopyReloaded)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    // Three states are built up: text saved by the user, a change that reaches the recovery copy,
    // and a last change that reaches neither. After the crash the first two must be there and the
    // third must not.
    document.ReplaceAll(QStringLiteral("Texto del informe."), QStringLiteral("Primera versión."));
    document.SaveAs(outFile(QStringLiteral("first.docx")));
    document.ReplaceAll(QStringLiteral("[NOMBRES]"), QStringLiteral("Copia automática"));
    // Writes the recovery copy at this point instead of leaving it to its own time, so it is
    // certain which changes it holds.
    host().refreshRecoveryCopy();
    document.ReplaceAll(QStringLiteral("Primera versión."), QStringLiteral("Cambio perdido."));

    const qint64 before = g_word->service().officePid();
    // Needed before the kill: a process id of 0 or below would send the signal to a whole group of
    // processes, this test among them.
    ASSERT_GT(before, 0);
    ::kill(static_cast<pid_t>(before), SIGKILL);
    // The message is the sign that the new office is running and the document is back, so the
    // checks below need no waiting of their own.
    ASSERT_TRUE(WaitFor([&] { return boxShownContaining(QStringLiteral("se inició de nuevo")); }, 90000));
    EXPECT_NE(g_word->service().officePid(), before);
    ASSERT_TRUE(editor->Document());
    const QString text = textOf(*editor->Document());
    EXPECT_TRUE(text.contains(QStringLiteral("Primera versión.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Copia automática")));
    EXPECT_FALSE(text.contains(QStringLiteral("Cambio perdido.")));
    // The recovered text counts as changed, so closing the editor will ask about saving it instead
    // of dropping it quietly.
    EXPECT_FALSE(editor->Document()->Saved());
    EXPECT_TRUE(container()->isVisible());
}

TEST_F(OfficeEditorTest, HungOfficeIsEndedByTheWatchdogAndTheDocumentRecovered)
{
    IWordDocument& document = open(QStringLiteral("placeholders.docx"));
    // A stopped process shows "T" in its status line: only then is the office sure to answer nothing. Now and
    // then the office process this test stops is gone a moment later (seen under load, cause not found; the
    // service starts a new office then, as for any office that dies): the test is only meaningful with an office
    // that hangs, so it stops the new one.
    qint64 before = 0;
    for (int attempt = 0; attempt < 3 && before == 0; ++attempt) {
        // Asked again in every round, since after a lost process the service is starting a new
        // office with another process id.
        ASSERT_TRUE(g_word->service().waitReady(std::chrono::seconds(60)));
        const qint64 pid = g_word->service().officePid();
        ASSERT_GT(pid, 0);
        // The signal fails if the process has gone, and a signal that was sent takes effect a
        // little later, so the state letter is what counts.
        if (::kill(static_cast<pid_t>(pid), SIGSTOP) == 0 && WaitFor([&] { return processState(pid) == 'T'; }, 5000)) {
            before = pid;
            break;
        }
        std::printf(
            "the office's process %lld went away before it could be stopped (state %c); offices running:\n%s",
            static_cast<long long>(pid), processState(pid) == 0 ? '-' : processState(pid),
            qPrintable(run(QStringLiteral("ps"), {QStringLiteral("-o"), QStringLiteral("pid,ppid,stat,lstart,args"),
                                                  QStringLiteral("-C"), QStringLiteral("soffice.bin")})));
        // The document back in the new office, and the user told so: that box must not count for the hang.
        ASSERT_TRUE(WaitFor([&] { return boxShownContaining(QStringLiteral("se inició de nuevo")); }, 90000));
        // Cleared so that the wait for the restart message further down is answered by the hang
        // and not by this earlier restart.
        g_boxes->shown.clear();
    }
    ASSERT_GT(before, 0) << "no office could be stopped";
    // A call to an office that does not answer has to end in an error instead of blocking the
    // editor for good.
    EXPECT_THROW(document.Saved(), WordError);
    // Nothing in the test ends the stopped process; the message can come only after the service
    // has noticed the hang and replaced the office.
    ASSERT_TRUE(WaitFor([&] { return boxShownContaining(QStringLiteral("se inició de nuevo")); }, 90000));
    EXPECT_NE(g_word->service().officePid(), before);
    ASSERT_TRUE(editor->Document());
    EXPECT_TRUE(textOf(*editor->Document()).contains(QStringLiteral("Texto del informe.")));
}

// The office's first load, made right after it starts: no window the window manager would show, the keyboard
// left where it was, and an end asked for in its middle not held back by it.
TEST(OfficeWarmUp, TheFirstLoadAtStartShowsNoWindowTakesNoFocusAndDoesNotHoldTheEndBack)
{
    // The names of the windows in a client list, for a failure's message.
    const auto windowsNamed = [](const QString& list) {
        QString names;
        for (const QString& id : list.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            names += run(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), id.trimmed(), QStringLiteral("WM_NAME"), QStringLiteral("WM_CLASS")});
        return names;
    };
    const auto rootProperty = [](const char* name) {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)}).trimmed();
    };
    // The state of the screen before the start. The comparisons below demand exactly the same
    // lists, so a window that opens for a moment counts as a failure if a look catches it.
    const QString clients = rootProperty("_NET_CLIENT_LIST");
    const QString active = rootProperty("_NET_ACTIVE_WINDOW");
    {
        // A word processor of its own beside the shared one, so that its start can be watched. The
        // block destroys it before the second one is started.
        office::LibreOfficeWordProcessor word;
        word.start();
        ASSERT_TRUE(word.service().waitReady(std::chrono::seconds(90))) << qPrintable(word.service().lastError());
        // Being ready does not mean that the first load is over; the service answers while it is
        // still going on, and that is the time this test watches.
        EXPECT_TRUE(word.service().warmingUp());
        int looks = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                // WaitFor repeats this look until the load is over, so the window list and the
                // active window are compared again and again during it.
                ++looks;
                const QString now = rootProperty("_NET_CLIENT_LIST");
                EXPECT_EQ(now.toStdString(), clients.toStdString()) << windowsNamed(now).toStdString();
                EXPECT_EQ(rootProperty("_NET_ACTIVE_WINDOW").toStdString(), active.toStdString());
                return !word.service().warmingUp();
            },
            90000));
        // With a single look the load would have been over at once, and nothing would have been
        // observed in its course.
        EXPECT_GT(looks, 1);
        word.stop();
    }

    // Asked to end during it: ended at once, not after the load and the office's graceful end.
    office::LibreOfficeWordProcessor second;
    second.start();
    ASSERT_TRUE(second.service().waitReady(std::chrono::seconds(90))) << qPrintable(second.service().lastError());
    // If the load had already finished, the short time measured below would say nothing about
    // stopping in the middle of it.
    ASSERT_TRUE(second.service().warmingUp());
    QElapsedTimer timer;
    timer.start();
    second.stop();
    // Two seconds leave room for ending a process but not for waiting until the load and an
    // orderly shutdown are done.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(second.service().warmingUp());
    EXPECT_EQ(rootProperty("_NET_CLIENT_LIST").toStdString(), clients.toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    // The document is drawn into X11 windows: a display and the office are needed.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !IsWordInstalled()) {
        std::printf("skipped: needs DISPLAY and the office (run inside scripts/with-testenv)\n");
        // A special exit code lets whoever runs the program tell a missing display or office from
        // a pass and from a failure.
        return tervio::test::CannotRunExitCode();
    }
    // Must be set before the QApplication is made, which loads the platform plugin. The tests hand
    // window ids to X11 tools, so another platform would not do, whatever the environment had
    // asked for.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new OfficeEnvironment);
    // Runs the environment's SetUp, the tests and its TearDown, so the QApplication above is alive
    // throughout. GoogleTest owns the environment object and deletes it.
    return RUN_ALL_TESTS();
}
