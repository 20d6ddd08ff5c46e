// Real documents saved by Word (the shared corpus, ../shared/corpus/word/ beside the repository) through the
// editor and the real office: every placeholder of every bracketed template filled wherever Word put it, and
// every .doc opened and saved with its text. One office process serves the whole table.

#include "CannotRun.h"
#include "LibreOfficeWordProcessor.h"
#include "OfficeService.h"
#include "RecordedBoxes.h"
#include "SystemRoutines.h"
#include "TfrmEditor.h"
#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace tervio;
using tervio::test::WaitFor;

namespace {

// Shared by every test here: OfficeEnvironment::SetUp creates the three objects before the first
// test and its TearDown deletes them after the last. workCopy and outFile build on g_dir, so they
// may only be called in between.
QTemporaryDir* g_dir = nullptr;
office::LibreOfficeWordProcessor* g_word = nullptr;
test::RecordedBoxes* g_boxes = nullptr;

QString sourceDir()
{
    // The variable wins over the path compiled in, whose macro must expand to a string literal for
    // QStringLiteral to accept it.
    return qEnvironmentVariable("TERVIO_SOURCE_DIR", QStringLiteral(TERVIO_SOURCE_DIR_DEFAULT));
}

// Beside the repository; TERVIO_WORD_CORPUS points elsewhere (a worktree of the repository, say).
QString corpusDir()
{
    const QString folder = qEnvironmentVariable("TERVIO_WORD_CORPUS", sourceDir() + QStringLiteral("/../shared/corpus/word"));
    // cleanPath resolves the ".." and drops a trailing slash, so one is put back: callers append
    // names directly. With sources in /w/repo the default becomes /w/shared/corpus/word/.
    return QDir::cleanPath(folder) + u'/';
}

// Runs the corpus reader; its output, and its exit code in `exitCode`.
QString corpusTool(const QStringList& args, int* exitCode = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{sourceDir() + QStringLiteral("/tests/e2e/word_corpus.py")} + args);
    process.waitForFinished(60000);
    // A reader that crashed has no meaningful exit code; -1 makes the callers' comparison with 0
    // fail.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Errors follow the normal output so that a failed check can show them. Callers that parse the
    // result as JSON need a silent stderr: trailing text makes fromJson return a null document,
    // and so an empty object.
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Every document is opened from a copy of its own, as the editor does with its downloads.
QString workCopy(const QString& original)
{
    // The counter keeps names apart when the same document is opened twice; QFile::copy does not
    // overwrite an existing file.
    static int n = 0;
    const QString copy = g_dir->path() + QStringLiteral("/%1-%2").arg(++n).arg(QFileInfo(original).fileName());
    QFile::copy(original, copy);
    return copy;
}

// Only makes up a path; the caller writes the file. The "out-" prefix keeps these names clear of
// workCopy's, whose counter runs separately and gives the same numbers.
QString outFile(const QString& name)
{
    static int n = 0;
    return g_dir->path() + QStringLiteral("/out-%1-%2").arg(++n).arg(name);
}

class OfficeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_dir = new QTemporaryDir;
        ASSERT_TRUE(g_dir->isValid());
        // TERVIO_KEEP_TEST_FILES=1 keeps the documents the test wrote, for a look at a failure.
        g_dir->setAutoRemove(qEnvironmentVariableIsEmpty("TERVIO_KEEP_TEST_FILES"));
        // The folder's name is random, so it is printed when the files are to stay.
        if (!g_dir->autoRemove())
            std::printf("test files: %s\n", qPrintable(g_dir->path()));
        QDir(g_dir->path()).mkpath(QStringLiteral("home"));
        // Set before the office object exists, so that whatever it reads from the environment, or
        // a child process inherits, already points into the temporary folder.
        qputenv("TERVIO_HOME", (g_dir->path() + QStringLiteral("/home")).toLocal8Bit());
        g_boxes = new test::RecordedBoxes;
        g_word = new office::LibreOfficeWordProcessor;
        g_word->start();
        // A fatal failure here makes GoogleTest skip all the tests, so none of them runs against
        // an office that never became ready.
        ASSERT_TRUE(g_word->service().waitReady(std::chrono::seconds(90))) << qPrintable(g_word->service().lastError());
    }

    void TearDown() override
    {
        // The office stops before g_dir goes, because the documents it opened lie in that folder.
        g_word->stop();
        delete g_word;
        delete g_boxes;
        delete g_dir;
    }
};

// Each test gets a fresh editor and program state, while the office process and the list of shown
// boxes carry over from one test to the next.
class WordCorpus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(corpusDir() + QStringLiteral("bracketed"))) {
            TERVIO_CANNOT_RUN("the shared Word corpus is missing: " << qPrintable(corpusDir()));
        }
        // Boxes left by an earlier test would fail the checks that none was shown.
        g_boxes->shown.clear();
        EditorContext context(program);
        context.word = g_word;
        editor = std::make_unique<TfrmEditor>(context);
        editor->setGeometry(0, 0, 1000, 740);
        editor->show();
        // isVisible() is already true after show(); the window system exposes the window later.
        // The order of the conditions matters too: windowHandle() is only used once the editor is
        // visible.
        ASSERT_TRUE(WaitFor([this] { return editor->isVisible() && editor->windowHandle()->isExposed(); }, 10000));
    }

    // Declared before the editor, so it is destroyed after it: the editor's context was built on
    // this object.
    ProgramState program;
    std::unique_ptr<TfrmEditor> editor;
};

TEST_F(WordCorpus, EveryPlaceholderOfEveryBracketedTemplateIsFilledWhereWordPutIt)
{
    QStringList originals;
    for (const QString& name :
         QDir(corpusDir() + QStringLiteral("bracketed")).entryList({QStringLiteral("*.docx")}, QDir::Files, QDir::Name))
        originals << corpusDir() + QStringLiteral("bracketed/") + name;
    // Guards against an almost empty folder, with which the loops below would pass having checked
    // next to nothing.
    ASSERT_GE(originals.size(), 20);
    int code = -1;
    const QJsonObject placeholders =
        QJsonDocument::fromJson(corpusTool(QStringList{QStringLiteral("placeholders")} + originals, &code).toUtf8()).object();
    ASSERT_EQ(code, 0);

    QJsonArray checks;
    for (const QString& original : originals) {
        const QString name = QFileInfo(original).fileName();
        SCOPED_TRACE(name.toStdString());
        const QJsonArray names = placeholders.value(name).toArray();
        // A template for which the reader found no placeholder would otherwise count as filled.
        ASSERT_FALSE(names.isEmpty());
        // A value of its own for each placeholder, with letters the office must keep as they are.
        QStringList props{QStringLiteral("server=http://127.0.0.1/"), QStringLiteral("tabla=T_CORPUS")};
        QJsonObject values;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Numbered from 1 within each template: the third placeholder gets "Valor3 Ñandú".
            // Distinct values let a value put in the wrong place be noticed.
            const QString value = QStringLiteral("Valor%1 Ñandú").arg(i + 1);
            props << names[i].toString() + u'=' + value;
            values.insert(names[i].toString(), value);
        }
        // The fields must be in the session before the load, since nothing between the load and
        // SaveAs fills anything.
        editor->Session().setFields(props);
        editor->LoadDocument(workCopy(original), true);
        ASSERT_NE(editor->Document(), nullptr);
        EXPECT_EQ(editor->Session().missingFields(), QStringList());
        const QString filled = outFile(name);
        editor->Document()->SaveAs(filled);
        checks.append(QJsonObject{{QStringLiteral("original"), original},
                                  {QStringLiteral("filled"), filled},
                                  {QStringLiteral("values"), values}});
    }
    const QString checksFile = outFile(QStringLiteral("checks.json"));
    QFile json(checksFile);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(QJsonDocument(checks).toJson());
    // Closing flushes the buffered JSON; the reader is another process and could otherwise find
    // the file incomplete.
    json.close();
    // One run checks all the saved files, outside the office that wrote them. The exit code
    // decides; the output only explains a failure.
    const QString faults = corpusTool({QStringLiteral("filled"), checksFile}, &code);
    EXPECT_EQ(code, 0) << qPrintable(faults);
    EXPECT_TRUE(g_boxes->shown.isEmpty()) << qPrintable(g_boxes->texts().join(u'\n'));
}

TEST_F(WordCorpus, TheCommentOnAPlaceholderStaysWhenItIsFilled)
{
    editor->Session().setFields({QStringLiteral("TAG=Revisado")});
    editor->LoadDocument(workCopy(corpusDir() + QStringLiteral("bracketed/dt__tag-with-comment.docx")), true);
    ASSERT_NE(editor->Document(), nullptr);
    const QString filled = outFile(QStringLiteral("comment.docx"));
    editor->Document()->SaveAs(filled);
    QProcess unzip;
    // A .docx is a zip archive with its comments in a part of their own; -p writes that part to
    // standard output without unpacking anything to disk.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), filled, QStringLiteral("word/comments.xml")});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(unzip.readAllStandardOutput()).contains(QStringLiteral("Covered by Anthony and Elaine")));
}

// The text each stored .doc of the corpus begins with, as Word shows it.
struct DocText
{
    const char* file;
    const char* text;
};
// Looked up by file name. A .doc without an entry is still tested, but only for not being empty.
const DocText kDocTexts[] = {
    {"poi__Word6.doc", "The quick brown fox jumps over the lazy dog"},
    {"poi__SampleDoc.doc", "I am a test document"},
    {"poi__ThreeColHeadFoot.doc", "This is a sample word document. It has two pages."},
    {"poi__HeaderFooterUnicode.doc", "This is a fairly simple word document, over two pages, with headers and footers."},
    {"poi__simple-table.doc", "This is a Word document that was created using Word 97"},
    {"poi__test-fields.doc", "Here is a link to an endnote"},
    {"tx__raw_text.doc", "I love word documents. They are lovely."},
};

TEST_F(WordCorpus, EveryDocOpensAndIsSavedWithItsText)
{
    const QStringList files = QDir(corpusDir()).entryList({QStringLiteral("*.doc")}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 7);
    // Each .doc saved as the report is uploaded (.docx), and that file opened and saved again.
    QList<QPair<QString, QStringList>> saved;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QStringList copies;
        QString source = corpusDir() + name;
        // The second pass opens what the first one saved: x.doc becomes out-1-x.docx, and that
        // becomes out-2-x.docx. Text lost only on reopening our own .docx shows up there.
        for (int pass = 0; pass < 2; ++pass) {
            editor->LoadDocument(workCopy(source), false);
            ASSERT_NE(editor->Document(), nullptr);
            // The added "x" turns .doc into .docx. Building on `name`, not on `source`, keeps the
            // prefixes from piling up.
            source = outFile(name + QStringLiteral("x"));
            editor->Document()->SaveAs(source);
            copies << source;
        }
        saved.append({name, copies});
    }
    QStringList all;
    for (const auto& [name, copies] : saved)
        all << copies;
    int code = -1;
    // The reader runs once for all the copies. Its answer is keyed by the full path given, unlike
    // that of "placeholders", which is keyed by file name.
    const QJsonObject texts = QJsonDocument::fromJson(corpusTool(QStringList{QStringLiteral("text")} + all, &code).toUtf8()).object();
    ASSERT_EQ(code, 0);
    for (const auto& [name, copies] : saved) {
        SCOPED_TRACE(name.toStdString());
        // `name` is a structured binding, which C++17 lambdas cannot capture directly, hence the
        // reference made in the capture.
        const DocText* known = std::find_if(std::begin(kDocTexts), std::end(kDocTexts),
                                            [&name = name](const DocText& d) { return name == QLatin1String(d.file); });
        for (const QString& copy : copies) {
            const QString text = texts.value(copy).toString();
            if (known != std::end(kDocTexts)) {
                EXPECT_TRUE(text.contains(QString::fromUtf8(known->text)))
                    << qPrintable(copy) << ": " << qPrintable(text.left(300));
            } else {
                EXPECT_FALSE(text.trimmed().isEmpty()) << qPrintable(copy) << ": a .doc this test does not know opened empty";
            }
        }
    }
    EXPECT_TRUE(g_boxes->shown.isEmpty()) << qPrintable(g_boxes->texts().join(u'\n'));
}

} // namespace

int main(int argc, char** argv)
{
    // The document is drawn into X11 windows: a display and the office are needed.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !IsWordInstalled()) {
        std::printf("skipped: needs DISPLAY and the office (run inside scripts/with-testenv)\n");
        // A code of its own lets the caller tell a run that could not take place from a pass or a
        // failure.
        return tervio::test::CannotRunExitCode();
    }
    // The platform plugin is chosen while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new OfficeEnvironment);
    // The environment's SetUp and TearDown run inside this call, while `app` is alive. GoogleTest
    // owns the environment object and deletes it.
    return RUN_ALL_TESTS();
}
