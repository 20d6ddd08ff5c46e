/*
 * Runs HttpClient over real loopback connections against a scripted server that answers by path,
 * with one fallback reply for the other paths. Each get() returns a finished HttpResult, so the
 * tests read straight down: script the replies, make the call, then check the result or the
 * request heads the server recorded. They cover what goes out on the wire, the error text for each
 * kind of failure, and calls ended by a refused connection or by abortAll().
 */
#include "HttpClient.h"

#include "ScriptedHttpServer.h"

#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tervio;

using tervio::test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

TEST(HttpClient, SendsTheFixedHeadersAndKeepsItsOwnCookies)
{
    ScriptedHttpServer server;
    server.byPath[QStringLiteral("/login")] = {200, "hola", "Set-Cookie: PHPSESSID=abc; Path=/\r\n"};
    server.otherwise = {200, "segunda"};
    HttpClient client;
    HttpResult first = client.get(server.base() + QStringLiteral("login?sid=a%20b&x=1"));
    ASSERT_TRUE(first.ok) << first.errorText.toStdString();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "hola");
    HttpResult second = client.get(server.base() + QStringLiteral("tools/props.php"));
    EXPECT_EQ(second.body, "segunda");
    HttpClient other;
    other.get(server.base() + QStringLiteral("tools/props.php"));

    // The order of the recorded requests matters below: 0 is the login, 1 the same client again,
    // now holding the cookie, and 2 the second client, which must not have it.
    ASSERT_EQ(server.requests.size(), 3);
    const QByteArray& head = server.requests.at(0).head;
    EXPECT_TRUE(head.startsWith("GET /login?sid=a%20b&x=1 HTTP/1.1\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nAccept: text/html, */*\r\n")) << head.constData();
    EXPECT_TRUE(server.requests.at(1).head.contains("\r\nCookie: PHPSESSID=abc\r\n"))
        << server.requests.at(1).head.constData();
    EXPECT_FALSE(server.requests.at(2).head.contains("Cookie:")) << "each client has its own cookies";
}

TEST(HttpClient, FailuresCarryAReadableText)
{
    ScriptedHttpServer server;
    server.byPath = {
        {QStringLiteral("/error"), {500, "Error interno"}},
        {QStringLiteral("/missing"), {404}},
        {QStringLiteral("/huge"), {200, QByteArray(5000, 'x')}},
        {QStringLiteral("/chunked"), {200, QByteArray(3000, 'y'), {}, true}},
        {QStringLiteral("/moved"), {302, {}, "Location: /final\r\n"}},
        {QStringLiteral("/final"), {200, "aqui"}},
    };
    // A path without an entry, such as "silent" below, gets no reply, so only the client's own
    // time limit can end that call.
    server.otherwise = Reply::none();
    HttpClient client;
    client.setMaxBodyBytes(1000);
    client.setTimeout(400);

    HttpResult result = client.get(server.base() + QStringLiteral("error"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.errorText, "HTTP 500 Internal Server Error");
    // The server did send "Error interno", but a failed result does not pass the body on.
    EXPECT_TRUE(result.body.isEmpty());

    result = client.get(server.base() + QStringLiteral("missing"));
    EXPECT_EQ(result.errorText, "HTTP 404 Not Found");

    for (const char* path : {"/huge", "/chunked"}) {
        // base() already ends in a slash, so path + 1 skips the one in the name. Both bodies, 5000
        // and 3000 bytes, are over the limit of 1000.
        result = client.get(server.base() + QString::fromLatin1(path + 1));
        EXPECT_FALSE(result.ok) << path;
        EXPECT_TRUE(result.errorText.contains("tamaño máximo")) << result.errorText.toStdString();
    }

    result = client.get(server.base() + QStringLiteral("silent"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.startsWith("Tiempo de espera agotado")) << result.errorText.toStdString();

    // The redirect is followed inside get(): the caller sees the body of /final and a success, not
    // the 302.
    result = client.get(server.base() + QStringLiteral("moved"));
    EXPECT_TRUE(result.ok) << result.errorText.toStdString();
    EXPECT_EQ(result.body, "aqui");

    // Only absolute http addresses get through here; another scheme, a relative path and an empty
    // string are turned down with the same text.
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/", "tools/props.php", ""}) {
        result = client.get(address);
        EXPECT_FALSE(result.ok) << address;
        EXPECT_TRUE(result.errorText.startsWith("Dirección no válida")) << address;
    }
}

TEST(HttpClient, RefusedConnectionAndAbort)
{
    // Listening on port 0 lets the system pick a free port. The probe closes at the end of the
    // block, which leaves a port number where a connection should be refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    HttpClient client;
    HttpResult result = client.get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.errorText.isEmpty());
    // No HTTP answer arrived, so there is no status to report and it stays 0.
    EXPECT_EQ(result.status, 0);

    ScriptedHttpServer silent;
    silent.otherwise = Reply::none();
    // The timer can fire only from an event loop on this thread, so get() has to run one while it
    // waits. If it blocked without handling events, abortAll() would not be reached during the
    // call.
    QTimer::singleShot(100, &client, [&] { client.abortAll(); });
    result = client.get(silent.base() + QStringLiteral(""));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains("cancelada")) << result.errorText.toStdString();
}
