// What the web server's data can make the program fetch and write, against scripted servers on loopback:
// POSTSAVE and redirects stay on the window's server; downloads stop at their kind's size limit, chunked or
// not, and leave no file.

#include "DownloadLimit.h"
#include "FileDownload.h"
#include "HttpClient.h"
#include "MessageBoxes.h"
#include "RecordedBoxes.h"
#include "ScopedEnv.h"
#include "ScriptedHttpServer.h"
#include "TLog.h"
#include "TfrmDownload.h"
#include "UploadFile.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::RecordedBoxes;
using tervio::test::ScopedDownloadLimit;
using tervio::test::ScopedEnv;
using tervio::test::ScriptedHttpServer;

namespace {

// A listener that only counts who came: nothing may reach it.
struct Untouched
{
    QTcpServer server;
    int connections = 0;
    // Port 0 lets the system pick a free port, which the test reads back with serverPort(). One
    // newConnection signal can stand for several waiting sockets, so the handler loops until
    // nextPendingConnection() returns null. A caller is counted once its TCP connection arrives,
    // even if it never sends a request.
    explicit Untouched(const QHostAddress& address)
    {
        server.listen(address, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                socket->close();
            }
        });
    }
};

class ServerBoundsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Before the first log line: the log lives in the program's folder.
        const ScopedEnv env("TERVIO_HOME", home().path().toLocal8Bit());
        // Called for its effect: the log has to be set up while env still holds, because env ends
        // with this function. logText() later looks for the file under the same home().
        AppLog();
    }
    static QTemporaryDir& home()
    {
        // Created on first use and shared by the whole suite, so the log keeps growing from one
        // test to the next. Tests therefore compare how many lines were added rather than expect
        // an absolute count.
        static QTemporaryDir dir;
        return dir;
    }
    static QString logText()
    {
        // The log's folder and file name are both derived from the time, so the path is worked out
        // again on each call. A log that cannot be opened reads as an empty string, which makes a
        // count over it 0.
        const QDateTime now = QDateTime::currentDateTime();
        QFile file(home().path() + u'/' + TLog::folderFor(now) + TLog::fileNameFor(now));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The presenter is a plain pointer to a member of this fixture, so TearDown() has to unset
        // it before boxes is destroyed.
        MessageBoxes::setPresenter(&boxes);
        // The flag is static and outlives each window. A value left by an earlier test would
        // otherwise carry over into the next download.
        TfrmDownload::CancelRequested = false;
    }
    void TearDown() override { MessageBoxes::setPresenter(nullptr); }

    QString WriteFile(const QString& name, const QByteArray& content)
    {
        // The file is closed when this local object goes out of scope, so the content is on disk
        // before the caller uses the returned path.
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QTemporaryDir dir;
    RecordedBoxes boxes;
};

TEST_F(ServerBoundsTest, PostSaveIsFetchedOnlyOnTheUploadsOwnServer)
{
    ScriptedHttpServer server;
    ScriptedHttpServer other;
    Untouched ipv6Loopback(QHostAddress::LocalHostIPv6);
    server.byPath[QStringLiteral("/tools/ulfile.php")] = {200, "OK"};
    server.byPath[QStringLiteral("/tools/postsave.php")] = {200, "hecho"};
    const QString file = WriteFile(QStringLiteral("informe.docx"), "PK informe");
    const QString upload = server.base() + QStringLiteral("tools/ulfile.php");

    const QString refused[] = {
        other.base() + QStringLiteral("tools/postsave.php?id=1"),
        QStringLiteral("http://127.0.0.1:7140/editor?id=1&server=%1").arg(other.base()),
        QStringLiteral("http://[::1]:%1/tools/postsave.php").arg(ipv6Loopback.server.serverPort()),
        QStringLiteral("http://169.254.169.254/latest/meta-data/"),
        QStringLiteral("https://") + server.base().mid(7) + QStringLiteral("tools/postsave.php"),
        QStringLiteral("file:///etc/passwd"),
    };
    for (const QString& postSave : refused) {
        SCOPED_TRACE(postSave.toStdString());
        // Emptied each round so that targets() shows only this upload. The server does have a
        // /tools/postsave.php to serve, so a follow-up sent there by mistake would appear as a
        // second target.
        server.requests.clear();
        const qsizetype logged = logText().count(QStringLiteral("POSTSAVE no pedido: "));
        // A refused POSTSAVE does not fail the upload: the result is still the server's "OK", and
        // the refusal shows only as one more line in the log.
        EXPECT_EQ(UploadFile(QStringLiteral("file"), file, upload, QStringLiteral("id=1\r\nPOSTSAVE=") + postSave),
                  QStringLiteral("OK"));
        EXPECT_EQ(server.targets(), QStringList{QStringLiteral("/tools/ulfile.php")});
        EXPECT_EQ(logText().count(QStringLiteral("POSTSAVE no pedido: ")), logged + 1);
    }
    EXPECT_TRUE(other.requests.isEmpty());
    EXPECT_EQ(ipv6Loopback.connections, 0);
    EXPECT_TRUE(boxes.texts().isEmpty());
    // The log names where it would have gone, not the values in the address.
    EXPECT_FALSE(logText().contains(QStringLiteral("meta-data")));

    // On the server itself, spelled as the server writes it, it is fetched.
    server.requests.clear();
    // The scheme is in capitals here and the field name in small letters below, so neither the
    // server comparison nor the field lookup may depend on case. The query has to reach the server
    // unchanged.
    const QString own = QStringLiteral("HTTP://127.0.0.1:%1/tools/postsave.php?id=1").arg(QUrl(server.base()).port());
    EXPECT_EQ(UploadFile(QStringLiteral("file"), file, upload, QStringLiteral("postsave=") + own), QStringLiteral("OK"));
    EXPECT_EQ(server.targets(), (QStringList{QStringLiteral("/tools/ulfile.php"), QStringLiteral("/tools/postsave.php?id=1")}));
}

TEST_F(ServerBoundsTest, RedirectsAreFollowedOnlyOnTheSameServer)
{
    ScriptedHttpServer server;
    ScriptedHttpServer other;
    other.otherwise = {200, "robado"};
    // /aqui is the final page, /propio redirects to it, and every other path redirects to the
    // other server. That server answers 200 to whatever it is asked, so a redirect followed by
    // mistake would look like a success and not like a network error.
    server.reply = [&](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        if (request.path() == QLatin1String("/aqui"))
            return {200, "bien"};
        const QString to = request.path() == QLatin1String("/propio") ? server.base() + QStringLiteral("aqui")
                                                                      : other.base() + QStringLiteral("robado");
        // The third member is raw header text, so the line has to bring its own CRLF.
        return {302, {}, "Location: " + to.toLatin1() + "\r\n"};
    };
    HttpClient client;
    const HttpResult own = client.get(server.base() + QStringLiteral("propio"));
    EXPECT_TRUE(own.ok) << own.errorText.toStdString();
    EXPECT_EQ(own.body, "bien");

    // The refused redirect comes back as a failed result whose error names the destination, so a
    // user can see where the server pointed. The download below goes through the same client and
    // must also leave nothing on disk.
    const HttpResult away = client.get(server.base() + QStringLiteral("ajeno"));
    EXPECT_FALSE(away.ok);
    EXPECT_TRUE(away.errorText.contains(other.base())) << away.errorText.toStdString();
    const DownloadResult download = DownloadToFile(client, server.base() + QStringLiteral("ajeno"),
                                                   dir.filePath(QStringLiteral("informe.docx")), DownloadKind::Report);
    EXPECT_FALSE(download.ok);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("informe.docx"))));
    EXPECT_TRUE(other.requests.isEmpty());
}

TEST(RedirectRule, SameServerOrItsUpgradeToHttps)
{
    const struct
    {
        const char* from;
        const char* to;
        bool followed;
    } cases[] = {
        {"http://ris.example/a", "http://RIS.example:80/b", true},
        {"http://ris.example:8080/a", "http://ris.example:8080/b", true},
        {"http://ris.example/a", "https://ris.example/a", true},
        {"http://ris.example/a", "https://ris.example:443/a", true},
        {"https://ris.example/a", "https://ris.example/b", true},
        {"http://ris.example:8080/a", "http://ris.example:8081/a", false},
        {"http://ris.example/a", "https://ris.example:8443/a", false},
        {"https://ris.example/a", "http://ris.example/a", false},
        {"http://ris.example/a", "http://otro.example/a", false},
        {"http://ris.example/a", "https://127.0.0.1/a", false},
        {"http://ris.example/a", "file:///etc/passwd", false},
        {"http://ris.example/a", "ftp://ris.example/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::isFollowedRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))),
                  c.followed)
            << c.from << " -> " << c.to;
}

// Each kind's limit, made small: a reply past it is stopped whether or not it announced its length, and
// leaves no file; one at the limit arrives whole.
TEST_F(ServerBoundsTest, EachKindOfDownloadStopsAtItsLimitAndLeavesNoFile)
{
    const struct
    {
        DownloadKind kind;
        const char* file;
        const char* said;
    } kinds[] = {
        {DownloadKind::Dictation, "dictado.mp3", "del dictado (dictado.mp3)"},
        {DownloadKind::Report, "informe.docx", "del informe (informe.docx)"},
        {DownloadKind::Template, "plantilla.docx", "de la plantilla (plantilla.docx)"},
        {DownloadKind::SignaturePicture, "firma.gif", "de la imagen de la firma (firma.gif)"},
    };
    ScriptedHttpServer server;
    HttpClient client;
    for (const auto& k : kinds) {
        // For a kind whose value is 0 this is 40961 bytes, one more than 40 KB. The message is
        // expected to say 41 KB, so the size shown is rounded up. The differing limits also reveal
        // a download that is checked against another kind's limit.
        const qint64 limit = 40 * 1024 + 1 + static_cast<int>(k.kind); // several chunks, and one limit per kind
        const ScopedDownloadLimit small(k.kind, limit);
        for (const bool chunked : {true, false}) {
            SCOPED_TRACE(std::string(k.file) + (chunked ? " chunked" : " with a length"));
            const QString target = dir.filePath(QString::fromLatin1(k.file));
            // An older file is put at the target first, so the check below proves that a stopped
            // download leaves neither its own part nor the earlier content under that name.
            WriteFile(QString::fromLatin1(k.file), "an older file of the same name");
            // One byte past the limit, the smallest reply that has to be stopped.
            server.reply = [&](const ScriptedHttpServer::Request&) {
                return ScriptedHttpServer::Reply{200, QByteArray(limit + 1, 'x'), {}, chunked};
            };
            const DownloadResult past = DownloadToFile(client, server.base() + QStringLiteral("f"), target, k.kind);
            EXPECT_FALSE(past.ok);
            EXPECT_TRUE(past.tooLarge);
            EXPECT_FALSE(QFile::exists(target));
            EXPECT_TRUE(past.errorText.startsWith(QStringLiteral("Se detuvo la descarga ") + QString::fromLatin1(k.said) +
                                                  QStringLiteral(": supera el tamaño máximo de 41 KB.")))
                << past.errorText.toStdString();

            // Exactly at the limit, which is still allowed. The same client is used for every
            // round, so a stopped download must leave it able to run the next one.
            server.reply = [&](const ScriptedHttpServer::Request&) {
                return ScriptedHttpServer::Reply{200, QByteArray(limit, 'y'), {}, chunked};
            };
            const DownloadResult whole = DownloadToFile(client, server.base() + QStringLiteral("f"), target, k.kind);
            EXPECT_TRUE(whole.ok) << whole.errorText.toStdString();
            QFile arrived(target);
            ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
            EXPECT_EQ(arrived.readAll(), QByteArray(limit, 'y'));
        }
    }
}

TEST_F(ServerBoundsTest, TheDownloadWindowStopsAChunkedReportPastItsLimit)
{
    ScriptedHttpServer server;
    // 300 KB against a limit of 256 KB. The last member sends the reply chunked, so no length is
    // announced and the window can notice the excess only while the data arrives.
    server.otherwise = {200, QByteArray(300 * 1024, 'x'), {}, true};
    const ScopedDownloadLimit small(DownloadKind::Report, 256 * 1024);
    TfrmDownload window;
    window.DownloadUrl = server.base() + QStringLiteral("tools/dlfile.php?tipo=RTF");
    window.TargetFile = WriteFile(QStringLiteral("informe.docx"), "an older file of the same name");
    window.Kind = DownloadKind::Report;
    // exec() has to return by itself once the limit is passed, since nobody presses a button here.
    EXPECT_EQ(window.exec(), QDialog::Rejected);
    EXPECT_TRUE(window.tooLarge());
    EXPECT_FALSE(QFile::exists(window.TargetFile));
    EXPECT_EQ(window.errorText(), QStringLiteral("Se detuvo la descarga del informe (informe.docx): supera el tamaño "
                                                 "máximo de 256 KB. El archivo incompleto se borró."));
    // Stopping at the limit is not a cancel by the user: the result is Rejected in both cases, so
    // tooLarge() and this flag are what tell them apart.
    EXPECT_FALSE(TfrmDownload::CancelRequested);
}

} // namespace
