/*
 * Tests the local HTTP command server at two levels. The static helpers for callback names, host
 * checks, reply bodies and GET handling are called directly with tables of cases, while the
 * remaining tests activate a server on a free loopback port and talk to it with raw bytes. There,
 * an accepted command travels from the request into a PendingCommandSlot, from which the test
 * takes it to see what was stored. The slot is declared before the server that refers to it, so it
 * is destroyed after it.
 */
#include "CommandServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>

using namespace tervio;

namespace {

// Listening on port 0 makes the system choose an unused port. The probe closes when it goes out of
// scope, which releases the number for the server under test.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Number of complete replies (headers + Content-Length bytes) at the start of `data`.
int completeReplies(const QByteArray& data)
{
    int count = 0;
    qsizetype at = 0;
    while (true) {
        const qsizetype headersEnd = data.indexOf("\r\n\r\n", at);
        // No blank line yet means the next reply's headers are still arriving, so only the replies
        // before it count.
        if (headersEnd < 0)
            return count;
        // Lower-cased so that the search below finds the header however the server writes it.
        const QByteArray headers = data.mid(at, headersEnd - at).toLower();
        const qsizetype lengthAt = headers.indexOf("content-length:");
        // A reply without Content-Length counts as having an empty body.
        qsizetype length = 0;
        if (lengthAt >= 0)
            length = headers.mid(lengthAt + 15, headers.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With headers ending at 100 and a length of 24, the
        // reply is whole once 128 bytes are there, and the next one starts at offset 128.
        if (data.size() < headersEnd + 4 + length)
            return count;
        ++count;
        at = headersEnd + 4 + length;
    }
}

// Sends raw bytes and reads until `wanted` complete replies arrived or the server closed.
QByteArray exchange(quint16 port, const QByteArray& request, int wanted = 1)
{
    // The socket is driven only by its blocking waits, so this helper needs no event loop of its
    // own.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A text instead of an empty result, because one test accepts an empty reply as a reset
    // connection and must not mistake a failed connect for it.
    if (!socket.waitForConnected(3000))
        return "not connected";
    socket.write(request);
    socket.waitForBytesWritten(3000);
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // Three ways out: enough replies, the server closing the connection, or five seconds, so a
    // missing reply fails the caller's checks instead of hanging the test.
    while (clock.elapsed() < 5000 && completeReplies(received) < wanted &&
           socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    // Picks up bytes that came in together with the close, after the loop's last read.
    return received + socket.readAll();
}

} // namespace

// The accepted form is names joined by single dots, each starting with a letter, "_" or "$" and
// going on with those or digits. The callback is written into the script as code, so "alert(1)" or
// an empty part as in "a..b" must be turned down.
TEST(CommandServer, CallbackIsEchoedOnlyWhenItIsAPlainNamePath)
{
    const struct
    {
        const char* callback;
        bool echoed;
    } cases[] = {
        {"cb17", true},
        {"$", true},
        {"_x.$y.z9", true},
        {"jQuery111_222", true},
        {"", false},
        {"9cb", false},
        {"a..b", false},
        {"a.", false},
        {".a", false},
        {"alert(1)", false},
        {"a;alert(1)//", false},
        {"a b", false},
        {"ñ", false},
        {"a-b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandServer::isPlainCallbackName(QString::fromUtf8(c.callback)), c.echoed) << c.callback;
        // A rejected callback does not fail the request: the body still sets the variable and
        // merely leaves out the call.
        const QByteArray expected = c.echoed ? "var PRANOVDesktop=true;" + QByteArray(c.callback) + "();"
                                             : QByteArray("var PRANOVDesktop=true;");
        EXPECT_EQ(CommandServer::replyBody(QString::fromUtf8(c.callback)), expected) << c.callback;
    }
    // The length limit is inclusive: 64 characters pass and 65 do not.
    EXPECT_TRUE(CommandServer::isPlainCallbackName(QString(64, QLatin1Char('a'))));
    EXPECT_FALSE(CommandServer::isPlainCallbackName(QString(65, QLatin1Char('a'))));
}

TEST(CommandServer, OnlyLoopbackNamesWithOurPortPassTheHostCheck)
{
    const struct
    {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:7140", true}, {"localhost:7140", true},  {"LOCALHOST:7140", true},
        {"[::1]:7140", true},     {"127.0.0.1", false},      {"localhost", false},
        {"127.0.0.1:80", false},  {"evil.example:7140", false}, {"localhost.evil.example:7140", false},
        {"127.0.0.2:7140", false}, {"", false},              {"127.0.0.1:71400", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandServer::isAllowedHost(c.host, 7140), c.allowed) << c.host;
}

// Calls handleGet directly, so no socket is opened and 7140 serves only as the port that the Host
// value must carry.
TEST(CommandServer, RepliesAndCommandsByPath)
{
    const QByteArray host = "127.0.0.1:7140";
    CommandServer::Reply reply = CommandServer::handleGet("/init", "callback=cb1", host, 7140);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "var PRANOVDesktop=true;cb1();");
    EXPECT_FALSE(reply.command);

    reply = CommandServer::handleGet("/init", "", host, 7140);
    EXPECT_EQ(reply.body, "var PRANOVDesktop=true;");

    // Paths are compared exactly, letter case included.
    for (const char* path : {"/Editor", "/editor/", "/recorder.php", "/"}) {
        // An unknown path still gets the normal script with its callback; the difference is that
        // no command comes out of it.
        reply = CommandServer::handleGet(path, "callback=cb&server=http://x/", host, 7140);
        EXPECT_EQ(reply.body, "var PRANOVDesktop=true;cb();") << path;
        EXPECT_FALSE(reply.command) << path;
    }

    reply = CommandServer::handleGet("/editor", "server=http%3A%2F%2Fris%2F&sid=s+1&id=5&tabla=T%C3%BA&callback=c",
                                     host, 7140);
    EXPECT_EQ(reply.body, "var PRANOVDesktop=true;c();");
    ASSERT_TRUE(reply.command);
    EXPECT_EQ(reply.command->path, "/editor");
    // Each pair is percent-decoded, "+" becomes a space ("s+1" gives "s 1"), and the pairs keep
    // their order, joined by CRLF with none at the end. The callback stays among them, and tabla
    // is also copied to the table field.
    EXPECT_EQ(reply.command->parameters, QString::fromUtf8("server=http://ris/\r\nsid=s 1\r\nid=5\r\ntabla=Tú\r\ncallback=c"));
    EXPECT_EQ(reply.command->table, QString::fromUtf8("Tú"));

    reply = CommandServer::handleGet("/recorder", "id=7", host, 7140);
    ASSERT_TRUE(reply.command);
    EXPECT_EQ(reply.command->path, "/recorder");
    // Without a tabla parameter the table is empty, and the command is still accepted.
    EXPECT_EQ(reply.command->table, "");

    // Another name for us (DNS rebinding): refused, nothing taken.
    reply = CommandServer::handleGet("/editor", "id=7&callback=cb", "attacker.example:7140", 7140);
    // The path and parameters are the same kind that were accepted above, so the Host value alone
    // causes the refusal; the body must not even reveal the variable.
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(reply.command);
    EXPECT_FALSE(reply.body.contains("PRANOVDesktop"));
}

TEST(CommandServer, AnswersOnLoopbackAndStoresTheLatestCommand)
{
    const quint16 port = freePort();
    PendingCommandSlot slot;
    // Atomic, so the count stays correct if the server calls back from a thread other than the
    // test's.
    std::atomic<int> told{0};
    CommandServer server(slot, [&] { ++told; }, port);
    QString error;
    ASSERT_TRUE(server.activate(&error)) << error.toStdString();

    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // Two requests on one kept-alive connection.
    const QByteArray replies = exchange(port,
                                        "GET /editor?id=1&tabla=A&callback=cb1 HTTP/1.1\r\n" + host +
                                            "\r\nGET /editor?id=2&tabla=B HTTP/1.1\r\n" + host + "\r\n",
                                        2);
    // Compared as one block, so the order of these headers is checked as well as their values. The
    // final 1 says that a command is waiting in the slot.
    const QByteArray expectedHeaders = "Access-Control-Allow-Origin: *\r\n"
                                       "Pragma: no-cache\r\n"
                                       "Cache-Control: no-cache, no-store, must-revalidate\r\n"
                                       "Content-Type: text/javascript\r\n"
                                       "X-Content-Type-Options: nosniff\r\n"
                                       "X-Command-Waiting: 1\r\n";
    EXPECT_TRUE(replies.startsWith("HTTP/1.1 200 OK\r\n")) << replies.constData();
    EXPECT_TRUE(replies.contains(expectedHeaders)) << replies.constData();
    // The first body is followed directly by the second status line, which shows that the replies
    // keep the order of the requests and that nothing stray is sent between them.
    EXPECT_TRUE(replies.contains("\r\n\r\nvar PRANOVDesktop=true;cb1();HTTP/1.1 200 OK\r\n")) << replies.constData();
    EXPECT_TRUE(replies.endsWith("\r\n\r\nvar PRANOVDesktop=true;")) << replies.constData();
    EXPECT_FALSE(replies.contains("Connection: close"));

    // The callback ran for both commands, although the slot keeps only the later one: id=1 was
    // replaced by id=2 before anything was taken.
    EXPECT_EQ(told.load(), 2);
    const std::optional<Command> taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->parameters, "id=2\r\ntabla=B");
    EXPECT_EQ(taken->table, "B");
    // Taking empties the slot, so a second take gives nothing.
    EXPECT_FALSE(slot.take());
    // Taken: nothing waits any more.
    EXPECT_TRUE(exchange(port, "GET /init HTTP/1.1\r\n" + host + "\r\n", 1).contains("\r\nX-Command-Waiting: 0\r\n"));
    server.deactivate();
    EXPECT_FALSE(server.isActive());
}

// Sends the same command with different Origin and Referer headers. Origin wins over Referer, and
// a Referer is cut down to its origin, with the host in lower case and the default port dropped.
// No header at all gives no origin, while an empty Referer gives "null", so the two cases stay
// distinct.
TEST(CommandServer, TheAskingPageIsNamedAndTheReplyStaysTheSame)
{
    const quint16 port = freePort();
    PendingCommandSlot slot;
    CommandServer server(slot, [] {}, port);
    ASSERT_TRUE(server.activate());
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const struct
    {
        QByteArray headers;
        std::optional<QString> origin;
    } cases[] = {
        {"", std::nullopt},
        {"Referer: http://RIS.example:80/worklist.php?p=1\r\n", QString("http://ris.example")},
        {"Origin: https://web.example:8443\r\nReferer: http://ris.example/\r\n", QString("https://web.example:8443")},
        {"Origin: null\r\n", QString("null")},
        {"Referer: \r\n", QString("null")},
    };
    // The reply to the request without either header becomes the reference, and the later ones
    // must equal it byte for byte apart from the date. What the server learned about the page
    // therefore shows only in the stored command.
    QByteArray firstReply;
    for (const auto& c : cases) {
        const QByteArray reply =
            exchange(port, "GET /editor?id=1&callback=cb HTTP/1.1\r\n" + host + c.headers + "\r\n", 1);
        // Only the Date line may differ between replies.
        const QByteArray withoutDate =
            QString::fromLatin1(reply).remove(QRegularExpression("Date: [^\r]*\r\n")).toLatin1();
        ASSERT_TRUE(withoutDate.endsWith("\r\n\r\nvar PRANOVDesktop=true;cb();")) << reply.constData();
        if (firstReply.isEmpty())
            firstReply = withoutDate;
        EXPECT_EQ(withoutDate, firstReply) << c.headers.constData();
        // Taken in every round, so the origin checked next cannot be one left over from an earlier
        // request.
        const std::optional<Command> taken = slot.take();
        ASSERT_TRUE(taken) << c.headers.constData();
        EXPECT_EQ(taken->askingOrigin, c.origin) << c.headers.constData();
    }
}

TEST(CommandServer, RefusesBodiesOtherMethodsAndOversizedHeaders)
{
    const quint16 port = freePort();
    PendingCommandSlot slot;
    CommandServer server(slot, [] {}, port);
    ASSERT_TRUE(server.activate());
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";

    // The method decides here: a POST gets 405 even though its path and host would do for a GET.
    QByteArray reply = exchange(port, "POST /editor?id=1 HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 405")) << reply.constData();
    // A GET that announces a body gets 413, whether by Content-Length or, in the next request, by
    // chunked encoding. Its small size of 3 bytes makes no difference.
    reply = exchange(port, "GET /editor?id=1 HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 413")) << reply.constData();
    reply = exchange(port, "GET /editor?id=1 HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 413")) << reply.constData();
    reply = exchange(port, "GET /editor?id=1 HTTP/1.1\r\n" + host + "X-Big: " + QByteArray(20000, 'x') + "\r\n\r\n");
    // The server may reset before our write ends; what does arrive is a refusal.
    EXPECT_TRUE(reply.isEmpty() || reply.startsWith("HTTP/1.1 4")) << reply.left(200).constData();
    EXPECT_FALSE(reply.contains("PRANOVDesktop"));
    // One check covers all four requests above, since a command stored by any of them would still
    // be in the slot.
    EXPECT_FALSE(slot.take());

    // Still answering afterwards.
    reply = exchange(port, "GET /init HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(reply.endsWith("var PRANOVDesktop=true;")) << reply.constData();
}

TEST(CommandServer, ATakenPortFailsActivationWithAReason)
{
    QTcpServer holder;
    // The listener stays open during the first activation, so the server's port is certain to be
    // in use.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    PendingCommandSlot slot;
    CommandServer server(slot, [] {}, holder.serverPort());
    QString error;
    EXPECT_FALSE(server.activate(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(server.isActive());
    holder.close();
    // The same server object can be activated again after a failure, once the port has been
    // released.
    EXPECT_TRUE(server.activate(&error));
}
