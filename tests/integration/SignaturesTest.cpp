// The authorised signatures window and signing, inserting files and printing from the editor, against the
// development server and a scripted server for replies no real server gives on purpose, over the recording
// fake word processor.

#include "DevServerTest.h"
#include "DownloadLimit.h"
#include "FileDialogs.h"
#include "GifWriter.h"
#include "MessageBoxes.h"
#include "ScriptedHttpServer.h"
#include "ServerUrl.h"
#include "SignatureEntries.h"
#include "TfrmEditor.h"
#include "TfrmSigns.h"
#include "fake/FakeWordProcessor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace tervio;
using tervio::test::DevServerTest;
using tervio::test::ScriptedHttpServer;

namespace {

bool waitFor(const std::function<bool()>& done, int limitMs = 10000)
{
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a limit of 0. Events are processed on this thread, which lets timers, sockets and
    // windows move on while a test waits; the short sleep keeps the loop from using a whole core.
    const QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs `act` on the signatures window once it is shown modally (from inside its event loop). A window still
// up 20 s after `act` is ended with the result -1, so a window that ignores what `act` did fails the test
// instead of hanging it.
void whenShown(TfrmSigns& signs, std::function<void()> act)
{
    // Call this before the code that blocks in exec(), since the timer can only fire from the
    // window's own event loop. The window is the timer's parent, so the timer never outlives it.
    auto* poll = new QTimer(&signs);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, &signs, [poll, &signs, act] {
        if (!signs.isVisible())
            return;
        // The timer is stopped before act runs because act may itself process events, as waitFor()
        // does. A timer still running would then start act a second time.
        poll->deleteLater();
        poll->stop();
        act();
        QTimer::singleShot(20000, &signs, [&signs] {
            if (signs.isVisible()) {
                ADD_FAILURE() << "the signatures window is still shown";
                signs.done(-1);
            }
        });
    });
    poll->start();
}

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed too, so a leftover whose name starts with a dot is also found.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString valueOf(const QString& target, const QString& name)
{
    return QUrlQuery(QUrl(target).query()).queryItemValue(name, QUrl::FullyDecoded);
}

class SignaturesTest : public DevServerTest
{
protected:
    QString faultsAtStart() const override { return QStringLiteral("upload=none"); }

    void SetUp() override
    {
        DevServerTest::SetUp();
        ASSERT_TRUE(root.isValid());
        // The temporary folder sits alone in a folder of its own: nothing may appear beside it.
        ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("temp")));
        // The slash at the end is part of the value: file names are appended to it directly, as in
        // tempDir + "sign.gif".
        tempDir = root.path() + QStringLiteral("/temp/");
        signs = std::make_unique<TfrmSigns>();
        program.setWorkFolders(tempDir, QString());
        // The context keeps plain pointers to the fake word processor and to the window, both
        // owned by this fixture. They have to outlive every editor built from the context.
        context.word = &word;
        context.signs = signs.get();
        // The preview of a window just created runs once, a second later (with no row, it shows nothing).
        ASSERT_TRUE(waitFor([this] { return !signs->Timer1.isActive(); }, 5000));
        EXPECT_TRUE(signs->Picture().isNull());
    }

    void TearDown() override
    {
        // The editor goes first because it reaches the window through context.signs. In tests that
        // open no editor the pointer is null and delete does nothing. Only the last editor is
        // remembered, so a test should call openEditor() once.
        delete editor;
        signs.reset();
        // A picture written through a name such as "../x" would land here, beside temp, and fail
        // whichever test caused it.
        EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("temp")});
    }

    // The signatures window set up as an editor does before a use.
    void prepare(const QString& server, const QString& sid, const QString& exam = QStringLiteral("1001"))
    {
        signs->ServerAddress = server;
        signs->SessionId = sid;
        signs->ExamId = exam;
        signs->TempDir = tempDir;
        // A failed download clears this flag and no later good picture sets it again, so it has to
        // be set before each use.
        signs->SignatureValid = true;
    }

    // An editor with a document shown and the session values of `sid`; uploads go to a table of its own.
    TfrmEditor& openEditor(const QString& sid, const QString& text = QStringLiteral("Informe sin hallazgos."))
    {
        editor = new TfrmEditor(context);
        editor->HostDocument(QStringLiteral("informe.docx"));
        // The host is fetched after HostDocument(), which is what gives the editor its document.
        // Its recorded calls are then cleared, so a test can compare the whole list with what its
        // own action caused.
        host = word.lastHost();
        host->text = text;
        host->calls.clear();
        editor->Session().setServer(s_dev->base());
        editor->Session().setSid(sid);
        editor->Session().setExamId(QStringLiteral("1001"));
        // The fields are sent along with an upload as name=value pairs. The tabla value is what
        // lets the signing test pick its own uploads out of everything the development server
        // recorded.
        editor->Session().setFields({QStringLiteral("id=1001"), QStringLiteral("server=") + s_dev->base(),
                         QStringLiteral("sid=") + sid, QStringLiteral("USUARIO=12"), QStringLiteral("tabla=T_SIGNS")});
        editor->EnableDocumentMenus(true);
        return *editor;
    }

    QStringList picturesInserted() const
    {
        // Reads the calls recorded by the host, so openEditor() must have run first. Each entry
        // keeps its arguments, which lets tests check the picture's name as well as the number of
        // pictures.
        QStringList found;
        for (const QString& call : host->calls) {
            if (call.startsWith(QStringLiteral("AddFloatingPicture(")))
                found << call;
        }
        return found;
    }

    // The signature list and picture requests the development server received, in order.
    QStringList devRequests(const QString& pathStart)
    {
        // Matching is by the start of the path, so "/firmas/" collects every picture. The server's
        // record covers everything since it was last cleared, so a test that counts requests calls
        // clearDevRequests() first.
        QStringList found;
        for (const QJsonValue& r : s_dev->json(QStringLiteral("__inspect/requests")).array()) {
            const QJsonObject o = r.toObject();
            if (o.value(QStringLiteral("path")).toString().startsWith(pathStart))
                found << o.value(QStringLiteral("path")).toString() + u'?' + o.value(QStringLiteral("query")).toString();
        }
        return found;
    }
    void clearDevRequests()
    {
        HttpClient client;
        QNetworkReply* reply =
            client.manager().post(client.makeRequest(QUrl(s_dev->base() + QStringLiteral("__inspect/clear"))), QByteArray());
        // Waiting for the reply makes the clearing complete before the caller goes on. Otherwise
        // it could also wipe the first requests that the test wants to count.
        client.waitFor(reply);
    }

    QTemporaryDir root;
    QString tempDir;
    FakeWordProcessor word;
    ProgramState program;
    EditorContext context{program};
    std::unique_ptr<TfrmSigns> signs;
    TfrmEditor* editor = nullptr;
    FakeDocumentHost* host = nullptr;
};

// ---- the signatures window ----

TEST_F(SignaturesTest, OneSignatureIsChosenAndPreviewedWithoutShowingTheWindow)
{
    prepare(s_dev->base(), QStringLiteral("sid-ruiz"));
    // The result is true only when exactly one signature was listed; the caller can then use it
    // without showing the window. Zero or several give false.
    EXPECT_TRUE(signs->LoadSignatures());
    EXPECT_FALSE(signs->isVisible());
    // An entry holds the signature's name, a bar and the text shown in the list. The name alone
    // forms the picture's address, while the whole entry is kept here.
    EXPECT_EQ(signs->Signatures, QStringList{QStringLiteral("firma_ruiz|Dra. Carmen Ruiz Blanco - Radióloga")});
    EXPECT_EQ(signs->sListBox1->count(), 1);
    EXPECT_EQ(signs->sListBox1->item(0)->text(), QStringLiteral("Dra. Carmen Ruiz Blanco - Radióloga"));
    EXPECT_EQ(signs->SelectedRow(), 0);
    EXPECT_FALSE(signs->Picture().isNull());
    // The window keeps both the bytes received and the decoded image. The bytes are what is later
    // placed in the document, so they have to decode to the picture the user saw.
    EXPECT_EQ(QImage::fromData(signs->PictureData(), "gif"), signs->Picture());
    EXPECT_TRUE(signs->SignatureValid);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(filesIn(tempDir).isEmpty());
}

TEST_F(SignaturesTest, SeveralSignaturesAreListedWithRowZeroPreviewedAndEachRowPreviewsItsOwn)
{
    clearDevRequests();
    prepare(s_dev->base(), QStringLiteral("sid-demo"));
    EXPECT_FALSE(signs->LoadSignatures());
    ASSERT_EQ(signs->sListBox1->count(), 2);
    EXPECT_EQ(signs->sListBox1->item(1)->text(), QStringLiteral("Dr. Demo Pérez (iniciales)"));
    EXPECT_EQ(signs->SelectedRow(), 0);
    const QImage first = signs->Picture();
    EXPECT_FALSE(first.isNull());

    // A row chosen with the keyboard previews that row.
    signs->sListBox1->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, and the picture is checked straight after
    // without waiting. The preview therefore has to finish within the change of row.
    QApplication::sendEvent(signs->sListBox1, &down);
    EXPECT_EQ(signs->SelectedRow(), 1);
    EXPECT_FALSE(signs->Picture().isNull());
    EXPECT_NE(signs->Picture(), first);

    // Each request of the list and of a picture carries an anti-cache value of its own.
    const QStringList requests = devRequests(QStringLiteral("/tools/signs.php")) + devRequests(QStringLiteral("/firmas/"));
    // One request for the list, one for the picture of row 0 that LoadSignatures() previews, and
    // one for row 1. The list's request is put first, so requests[0] is the one whose sid and r
    // are checked.
    ASSERT_EQ(requests.size(), 3) << qPrintable(requests.join(u'\n'));
    EXPECT_EQ(valueOf(requests[0], QStringLiteral("sid")), QStringLiteral("sid-demo"));
    EXPECT_EQ(valueOf(requests[0], QStringLiteral("r")), QStringLiteral("1001"));
    QStringList values;
    for (const QString& r : requests)
        values << valueOf(r, QStringLiteral("a"));
    for (const QString& v : values)
        EXPECT_GT(v.toDouble(), 0.0) << qPrintable(v);
    // Three different values have to remain. A repeated one would allow a cache to answer with an
    // old list or picture.
    values.removeDuplicates();
    EXPECT_EQ(values.size(), 3);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(filesIn(tempDir).isEmpty());
}

TEST_F(SignaturesTest, AUserWithoutSignaturesOrARefusedListGivesNoRowsAfterThreeAttempts)
{
    struct Case
    {
        const char* sid;
        int requests;
    };
    // An empty list is a valid answer, so it is asked for once. A refused list is asked for three
    // times, and each attempt needs a new anti-cache value, so the number of distinct values
    // equals the number of requests.
    for (const Case& c : {Case{"sid-sinfirma", 1}, Case{"sid-unknown", 3}}) {
        SCOPED_TRACE(c.sid);
        clearDevRequests();
        prepare(s_dev->base(), QString::fromLatin1(c.sid));
        EXPECT_FALSE(signs->LoadSignatures());
        EXPECT_EQ(signs->sListBox1->count(), 0);
        EXPECT_TRUE(signs->Signatures.isEmpty());
        EXPECT_TRUE(signs->Picture().isNull());
        const QStringList requests = devRequests(QStringLiteral("/tools/signs.php"));
        EXPECT_EQ(requests.size(), c.requests);
        QStringList values;
        for (const QString& r : requests)
            values << valueOf(r, QStringLiteral("a"));
        values.removeDuplicates();
        EXPECT_EQ(values.size(), c.requests);
    }
    // No message: the window is simply empty.
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(SignaturesTest, ListPiecesWithoutTwoFieldsAreSkipped)
{
    ScriptedHttpServer server;
    // Only this picture is scripted because it belongs to the first row in every case that has
    // rows, and the first row is the only one previewed.
    server.byPath[QStringLiteral("/firmas/a.gif")] = {200, test::SignatureGif(90, 30)};
    struct Case
    {
        const char* reply;
        QStringList rows;
        bool single;
    };
    // The reply is cut at commas, and a piece counts if it has at least two fields divided by a
    // bar. ",,a|Uno,,b|Dos|Radiólogo|x" gives five pieces; the three empty ones are dropped and
    // the rows read "Uno" and "Dos", the second field of each. "a|" has two fields, the second one
    // empty, so it is a row with no text.
    const Case cases[] = {
        {"", {}, false},
        {"sin-separador", {}, false},
        {"a|Uno,", {QStringLiteral("Uno")}, true},
        {",,a|Uno,,b|Dos|Radiólogo|x", {QStringLiteral("Uno"), QStringLiteral("Dos")}, false},
        {"a|", {QString()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server.byPath[QStringLiteral("/tools/signs.php")] = {200, QByteArray(c.reply)};
        prepare(server.base(), QStringLiteral("s"));
        EXPECT_EQ(signs->LoadSignatures(), c.single);
        QStringList rows;
        for (int i = 0; i < signs->sListBox1->count(); ++i)
            rows << signs->sListBox1->item(i)->text();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(signs->Signatures.size(), c.rows.size());
    }
    // The three-field entry is kept whole.
    EXPECT_EQ(SignatureEntries::Parse(QStringLiteral("b|Dos|Radiólogo|x")), QStringList{QStringLiteral("b|Dos|Radiólogo|x")});
}

TEST_F(SignaturesTest, PicturesThatAreNoGifOrTooLargeGiveTheFormatMessageAndAFailedDownloadClearsTheFlag)
{
    ScriptedHttpServer server;
    // The first four rows each fail in their own way: a web page, an empty body, a GIF claiming
    // 20000 by 20000 pixels, and a 404. At four bytes a pixel the third would need about 1.6 GB
    // once decoded. The fifth is good.
    server.byPath[QStringLiteral("/tools/signs.php")] = {
        200, "html|Html,vacia|Vacia,enorme|Enorme,falta|Falta,buena|Buena"};
    server.byPath[QStringLiteral("/firmas/html.gif")] = {200, "<html><body>Sesión expirada</body></html>"};
    server.byPath[QStringLiteral("/firmas/vacia.gif")] = {200, QByteArray()};
    server.byPath[QStringLiteral("/firmas/enorme.gif")] = {200, test::ClaimedHugeGif(20000, 20000)};
    server.byPath[QStringLiteral("/firmas/falta.gif")] = {404, "No existe esa firma."};
    server.byPath[QStringLiteral("/firmas/buena.gif")] = {200, test::SignatureGif(90, 30)};
    prepare(server.base(), QStringLiteral("s"));

    const QString format = QStringLiteral("El formato de firma no es correcto o no tiene firma en el sistema");
    const QString none = QStringLiteral("El usuario no tiene firma en el sistema");
    struct Case
    {
        int row;
        QString message;
        bool valid;
    };
    // Row 0 is previewed by LoadSignatures itself.
    EXPECT_FALSE(signs->LoadSignatures());
    // Rows 0 to 2 were downloaded but give no usable picture, so they show the format message and
    // leave the flag set. Row 3 could not be downloaded, which gives the other message and clears
    // the flag. Row 4 shows its picture without a message, yet the flag stays false.
    const Case cases[] = {{0, format, true}, {1, format, true}, {2, format, true}, {3, none, false}, {4, {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Row 0 is already current after LoadSignatures(), so selecting it again would signal no
        // change and preview nothing. Its message is the one still recorded from loading, which is
        // why boxes is not cleared for it.
        if (c.row > 0) {
            boxes.shown.clear();
            signs->sListBox1->setCurrentRow(c.row);
        }
        EXPECT_EQ(boxes.texts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        // The flag, once cleared, stays cleared even when the next picture loads.
        EXPECT_EQ(signs->SignatureValid, c.valid);
        EXPECT_EQ(signs->Picture().isNull(), c.row != 4);
        EXPECT_TRUE(filesIn(tempDir).isEmpty()) << qPrintable(filesIn(tempDir).join(u','));
    }
}

TEST_F(SignaturesTest, HostileSignatureNamesStayInsideTheTemporaryFolder)
{
    // The names cover parent folders, both kinds of slash, quotes, letters outside ASCII, a bare
    // ".." and 300 characters. None holds a comma or a bar, since those would split the list
    // differently and the rows would no longer match this array.
    const QStringList names = {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("..\\..\\c"),
                               QStringLiteral("q\"u'o`te"), QString(300, u'n'), QStringLiteral("ñandú-é"),
                               QStringLiteral("..")};
    ScriptedHttpServer server;
    QStringList entries;
    for (const QString& name : names) {
        entries << name + QStringLiteral("|") + name.left(20);
        // The server reads the name as it was listed.
        server.byPath[QStringLiteral("/firmas/") + name + QStringLiteral(".gif")] = {200, test::SignatureGif(60, 20)};
    }
    server.byPath[QStringLiteral("/tools/signs.php")] = {200, entries.join(u',').toUtf8()};
    // The client percent-encodes the name in the address, while byPath is keyed by the name as
    // listed. The path is decoded before the lookup so that every name finds its picture; an
    // unknown path gets the server's usual reply.
    server.reply = [&server](const ScriptedHttpServer::Request& request) {
        return server.byPath.value(QUrl::fromPercentEncoding(request.path().toLatin1()), server.otherwise);
    };
    prepare(server.base(), QStringLiteral("s"));
    EXPECT_FALSE(signs->LoadSignatures());
    ASSERT_EQ(signs->sListBox1->count(), names.size());
    for (int row = 0; row < names.size(); ++row) {
        SCOPED_TRACE(row);
        signs->sListBox1->setCurrentRow(row);
        EXPECT_FALSE(signs->Picture().isNull());
        EXPECT_TRUE(filesIn(tempDir).isEmpty());
        // The local name is checked apart from the download: its folder has to be exactly the
        // temporary one, whatever slashes or dots the signature's name holds.
        const QString local = SignatureEntries::LocalPictureFile(tempDir, names[row]);
        EXPECT_EQ(QFileInfo(local).absolutePath() + u'/', tempDir);
        // The limit is on the UTF-8 bytes of the name, as common file systems count it, not on
        // characters. A letter such as ñ takes two, and the 300-letter name has to be shortened to
        // fit.
        EXPECT_LE(QFileInfo(local).fileName().toUtf8().size(), 255);
    }
    EXPECT_TRUE(boxes.shown.isEmpty()) << qPrintable(boxes.texts().join(u'\n'));
}

TEST_F(SignaturesTest, ButtonsEndTheWindowAndEachShowingPreviewsAgain)
{
    prepare(s_dev->base(), QStringLiteral("sid-demo"));
    ASSERT_FALSE(signs->LoadSignatures());

    // Showing clears the picture; the timer previews the selected row again a moment later.
    clearDevRequests();
    // Queued before exec(), which blocks until the window ends. The picture must be empty at first
    // and come back while the window's events are being processed.
    whenShown(*signs, [this] {
        EXPECT_TRUE(signs->Picture().isNull());
        EXPECT_TRUE(waitFor([this] { return !signs->Picture().isNull(); }, 5000));
        // Escape and Enter do nothing special.
        for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
            // A QDialog normally closes on Escape and may press its default button on Enter.
            // Either would end the window before the click below, so it has to be still visible
            // after both keys.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(signs.get(), &press);
        }
        EXPECT_TRUE(signs->isVisible());
        signs->sButton1->click();
    });
    EXPECT_EQ(signs->exec(), QDialog::Accepted);
    // The requests were cleared after loading, so this single one comes from the showing itself.
    EXPECT_EQ(devRequests(QStringLiteral("/firmas/firma_demo.gif")).size(), 1);

    // "Poner firma" without a selected row cancels, as "Cerrar" and closing the window do.
    const std::function<void()> ends[] = {
        [this] {
            signs->sListBox1->setCurrentRow(-1);
            signs->sButton1->click();
        },
        [this] { signs->sButton2->click(); },
        [this] { signs->close(); },
    };
    for (const auto& end : ends) {
        signs->setResult(-1);
        // open() returns at once, unlike exec(), so the test waits for the window to appear and to
        // go away. That lets all three ways of ending it run through one loop.
        signs->open();
        ASSERT_TRUE(waitFor([this] { return signs->isVisible(); }));
        end();
        ASSERT_TRUE(waitFor([this] { return !signs->isVisible(); }));
        EXPECT_EQ(signs->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// ---- signing the report ----

TEST_F(SignaturesTest, OneSignatureIsPlacedAtTheEndWithoutTheWindowAndTravelsWithTheUpload)
{
    TfrmEditor& e = openEditor(QStringLiteral("sid-ruiz"));
    // A position with a fraction, to show that the picture's top is passed as a whole number:
    // 123.9 here leads to 139 in the call below.
    host->verticalPosition = 123.9;
    e.mniAgregarfirma1()->trigger();
    EXPECT_FALSE(signs->isVisible());
    const QString entry = QStringLiteral("firma_ruiz|Dra. Carmen Ruiz Blanco - Radióloga");
    const QString picture = tempDir + QStringLiteral("sign.gif");
    // The order matters: the cursor goes to the end of the document first, the position is read
    // there, and only then is the picture placed. The picture's name carries the whole entry,
    // while the session keeps only the part before the bar.
    EXPECT_EQ(host->calls, (QStringList{QStringLiteral("GoTo(-1,\\EndOfDoc)"), QStringLiteral("Information(6)"),
                                        QStringLiteral("AddFloatingPicture(%1,firma-%2,160,139)").arg(picture, entry)}));
    ASSERT_EQ(host->pictures.size(), 1);
    // The picture passes through sign.gif in the temporary folder, which is already gone when the
    // action returns. The fake host keeps the bytes it was given, so the content can still be
    // compared.
    EXPECT_EQ(host->pictures.first(), signs->PictureData());
    EXPECT_EQ(e.Session().signature(), QStringLiteral("firma_ruiz"));
    EXPECT_TRUE(filesIn(tempDir).isEmpty());

    // Signing twice places two pictures.
    e.mniAgregarfirma1()->trigger();
    EXPECT_EQ(picturesInserted().size(), 2);

    e.mniGuardar1()->trigger();
    QStringList fields;
    for (const QJsonValue& up : s_dev->json(QStringLiteral("__inspect/uploads")).array()) {
        if (up.toObject().value(QStringLiteral("tabla")).toString() != QStringLiteral("T_SIGNS"))
            continue;
        // Cleared for each matching upload, so the last one for this table is what remains. Each
        // field arrives as a pair of name and value.
        fields.clear();
        for (const QJsonValue& f : up.toObject().value(QStringLiteral("fields")).toArray())
            fields << f.toArray().at(0).toString() + u'=' + f.toArray().at(1).toString();
    }
    EXPECT_TRUE(fields.contains(QStringLiteral("firma=firma_ruiz"))) << qPrintable(fields.join(u' '));
    EXPECT_TRUE(boxes.shown.isEmpty()) << qPrintable(boxes.texts().join(u'\n'));
}

TEST_F(SignaturesTest, WithSeveralSignaturesTheChosenRowIsPlacedAndACancelPlacesNothing)
{
    TfrmEditor& e = openEditor(QStringLiteral("sid-demo"));
    // Arranged before the trigger, because with several signatures the action shows the window
    // modally and does not return until it ends.
    whenShown(*signs, [this] { signs->sButton2->click(); });
    e.mniAgregarfirma1()->trigger();
    EXPECT_TRUE(picturesInserted().isEmpty());
    // "0" is what the session holds while no signature has been placed. A cancel has to leave it
    // so, or the next upload would claim a signature that the document does not have.
    EXPECT_EQ(e.Session().signature(), QStringLiteral("0"));

    whenShown(*signs, [this] {
        signs->sListBox1->setCurrentRow(1);
        signs->sButton1->click();
    });
    e.mniAgregarfirma1()->trigger();
    ASSERT_EQ(picturesInserted().size(), 1);
    EXPECT_TRUE(picturesInserted().first().contains(QStringLiteral(",firma-firma_demo_iniciales|Dr. Demo Pérez (iniciales),")));
    EXPECT_EQ(e.Session().signature(), QStringLiteral("firma_demo_iniciales"));
    EXPECT_TRUE(filesIn(tempDir).isEmpty());
}

TEST_F(SignaturesTest, AFailedDownloadThenAGoodRowOrNoPictureAtAllPlacesNothing)
{
    ScriptedHttpServer server;
    server.byPath[QStringLiteral("/tools/signs.php")] = {200, "falta|Falta,buena|Buena"};
    server.byPath[QStringLiteral("/firmas/falta.gif")] = {404, "no"};
    server.byPath[QStringLiteral("/firmas/buena.gif")] = {200, test::SignatureGif(90, 30)};
    TfrmEditor& e = openEditor(QStringLiteral("s"));
    e.Session().setServer(server.base());
    // Row 0 is previewed while loading, and its 404 clears the flag. The user then confirms row 1,
    // whose picture is good, but the flag stays cleared and nothing is placed; the document is not
    // even moved to its end.
    whenShown(*signs, [this] {
        signs->sListBox1->setCurrentRow(1);
        EXPECT_FALSE(signs->Picture().isNull());
        signs->sButton1->click();
    });
    e.mniAgregarfirma1()->trigger();
    EXPECT_TRUE(host->calls.isEmpty()) << qPrintable(host->calls.join(u' '));
    EXPECT_EQ(e.Session().signature(), QStringLiteral("0"));
    EXPECT_TRUE(boxes.texts().contains(QStringLiteral("El usuario no tiene firma en el sistema")));

    // One signature whose picture is unreadable: chosen, but nothing can be placed; the error says so.
    boxes.shown.clear();
    server.byPath[QStringLiteral("/tools/signs.php")] = {200, "mala|Mala"};
    server.byPath[QStringLiteral("/firmas/mala.gif")] = {200, "<html></html>"};
    // No whenShown() is needed, since a single signature is chosen without the window. The flag
    // stays set for an unreadable picture, so here it is the lack of a picture that stops the
    // signing. Two boxes are expected: the format message from the preview, then the error from
    // the editor.
    e.mniAgregarfirma1()->trigger();
    EXPECT_TRUE(host->pictures.isEmpty());
    EXPECT_EQ(e.Session().signature(), QStringLiteral("0"));
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].kind, MessageBoxes::Kind::Error);
    EXPECT_TRUE(filesIn(tempDir).isEmpty());
}

TEST_F(SignaturesTest, UnfilledPlaceholdersAreNamedBeforeSigningAndNoStopsIt)
{
    // Only capitals, digits and underscores between brackets count, so [x] and [a b] are ignored.
    // Six different names remain, with the repeated [EDAD] counted once; the message lists the
    // first five in order of appearance and sums up [SERVICIO] as "y 1 más".
    TfrmEditor& e = openEditor(QStringLiteral("sid-ruiz"),
                               QStringLiteral("Paciente [NOMBRES] [EDAD], [SEXO] [EDAD] [MEDICO] [HC_2] [SERVICIO] [x] [a b]"));
    clearDevRequests();
    e.mniAgregarfirma1()->trigger(); // the default answer is No
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("El informe tiene campos sin completar: [NOMBRES], [EDAD], [SEXO], "
                                                  "[MEDICO], [HC_2] y 1 más. ¿Firmar de todos modos?"));
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Yes | MessageBoxes::No);
    // The question comes before anything is asked of the server, so a No leaves no request behind
    // and no picture in the document.
    EXPECT_TRUE(devRequests(QStringLiteral("/tools/signs.php")).isEmpty());
    EXPECT_TRUE(picturesInserted().isEmpty());

    boxes.answers = {MessageBoxes::Yes};
    e.mniAgregarfirma1()->trigger();
    EXPECT_EQ(picturesInserted().size(), 1);
    EXPECT_EQ(e.Session().signature(), QStringLiteral("firma_ruiz"));

    // Without placeholders nothing is asked.
    boxes.shown.clear();
    host->text = QStringLiteral("Informe [completo] sin campos.");
    e.mniAgregarfirma1()->trigger();
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(picturesInserted().size(), 2);
}

// ---- inserting another file, printing ----

TEST_F(SignaturesTest, InsertingAFileAppendsItAfterALineBreakAndAFailureNamesTheFile)
{
    TfrmEditor& e = openEditor(QStringLiteral("sid-demo"));
    // An empty name stands for a chooser that was cancelled. The user is asked once and the
    // document is not touched, not even by the line break.
    chooser.file.clear();
    e.A1()->trigger();
    EXPECT_EQ(chooser.requests.size(), 1);
    EXPECT_TRUE(host->calls.isEmpty());

    chooser.file = QStringLiteral("/datos/otro informe.docx");
    e.A1()->trigger();
    EXPECT_EQ(host->calls, (QStringList{QStringLiteral("GoTo(-1,\\EndOfDoc)"), QStringLiteral("InsertBreak(6)"),
                                        QStringLiteral("InsertFile(/datos/otro informe.docx)")}));
    EXPECT_TRUE(boxes.shown.isEmpty());

    host->calls.clear();
    // The reason given by the word processor is shown under the editor's own message, which names
    // the full path of the file.
    host->insertFileError = QStringLiteral("El archivo está dañado o no se puede leer.");
    e.A1()->trigger();
    EXPECT_EQ(host->calls.value(1), QStringLiteral("InsertBreak(6)")); // the line break stays
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("No fue posible insertar el archivo /datos/otro informe.docx\r\n\r\n"
                                                  "El archivo está dañado o no se puede leer."));
    // Always enabled, also before a document is shown: then the error says there is none.
    e.EnableDocumentMenus(false);
    EXPECT_TRUE(e.A1()->isEnabled());
}

TEST_F(SignaturesTest, PrintingFollowsOnlyASuccessfulUploadAndAPrinterFaultKeepsTheUpload)
{
    TfrmEditor& e = openEditor(QStringLiteral("sid-demo"));
    struct Case
    {
        // Compared further down through std::string, because comparing two const char pointers
        // would compare addresses and not text.
        const char* upload;
        QString printError;
        bool printed;
        QString message;
    };
    // A refused upload means no printing at all. In the third case printed is true although the
    // printer fails: PrintOut() was called, and only its result was an error.
    const Case cases[] = {
        {"none", {}, true, {}},
        {"notok", {}, false, QStringLiteral("No se pudo enviar el archivo: \r\nERROR: ")},
        {"none", QStringLiteral("No hay ninguna impresora configurada en este equipo."), true,
         QStringLiteral("El informe se guardó, pero no se pudo imprimir:\r\nNo hay ninguna impresora configurada")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upload);
        ASSERT_TRUE(s_dev->faults(QStringLiteral("upload=") + QString::fromLatin1(c.upload)));
        host->calls.clear();
        host->printError = c.printError;
        boxes.shown.clear();
        // Reset each round, so that a true value at the end comes from this round's upload and not
        // from the one before.
        host->saved = false;
        e.mniImprimir1()->trigger();
        // indexOf() gives -1 when nothing was printed. When something was, the document must have
        // been marked as saved earlier in the list, which shows that printing waited for the
        // upload.
        const qsizetype print = host->calls.indexOf(QStringLiteral("PrintOut()"));
        EXPECT_EQ(print >= 0, c.printed) << qPrintable(host->calls.join(u' '));
        if (c.printed) {
            EXPECT_GT(print, host->calls.indexOf(QStringLiteral("Saved=true")));
        }
        // A printer fault leaves the upload in place: the report counts as saved.
        EXPECT_EQ(host->saved, c.upload == std::string("none"));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes.shown.isEmpty());
        } else {
            // Only the start of the message is compared, as what follows comes from the server's
            // reply or the printer's error.
            EXPECT_TRUE(boxes.shown.size() == 1 && boxes.shown[0].text.startsWith(c.message))
                << qPrintable(boxes.texts().join(u'\n'));
        }
    }
}

TEST_F(SignaturesTest, APicturePastItsLimitIsStoppedNamedAndLeavesNoFile)
{
    const test::ScopedDownloadLimit small(DownloadKind::SignaturePicture, 4 * 1024);
    ScriptedHttpServer server;
    server.byPath[QStringLiteral("/tools/signs.php")] = {200, "grande|Grande"};
    // A good GIF followed by 8 KB of zeros, so the data begins as a valid picture and only its
    // size can stop it. It is sent chunked, without a length announced, and passes the 4 KB limit
    // while arriving.
    server.byPath[QStringLiteral("/firmas/grande.gif")] = {200, test::SignatureGif(90, 30) + QByteArray(8 * 1024, '\0'),
                                                           {}, true};
    prepare(server.base(), QStringLiteral("s"));
    // Still true: the list held one signature, and the result tells only that, not whether its
    // picture arrived. The cleared flag and the empty picture are what keep it from being placed.
    EXPECT_TRUE(signs->LoadSignatures());
    // Exactly one message is expected: the one about the size replaces the general one for a
    // failed download and is not shown in addition to it.
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("Se detuvo la descarga de la imagen de la firma (grande.gif): "
                                                        "supera el tamaño máximo de 4 KB. El archivo incompleto se borró.")});
    EXPECT_FALSE(signs->SignatureValid);
    EXPECT_TRUE(signs->Picture().isNull());
    EXPECT_TRUE(filesIn(tempDir).isEmpty());
}

} // namespace
