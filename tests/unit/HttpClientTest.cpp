#include "HttpClient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tervio;

namespace {

// A one-thread HTTP server on loopback: it runs inside the client's waiting loop. `respond` gets the
// request's head and returns the raw reply; an empty reply leaves the client waiting.
class TinyHttpServer
{
public:
    explicit TinyHttpServer(std::function<QByteArray(const QByteArray&)> respond) : m_respond(std::move(respond))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& head = m_pending[socket];
                    head += socket->readAll();
                    if (!head.contains("\r\n\r\n"))
                        return;
                    requests.append(head);
                    const QByteArray reply = m_respond(head);
                    head.clear();
                    if (!reply.isEmpty())
                        socket->write(reply);
                });
            }
        });
    }

    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path); }

    QList<QByteArray> requests;

private:
    QTcpServer m_server;
    std::function<QByteArray(const QByteArray&)> m_respond;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

QByteArray reply(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders +
           "\r\n" + body;
}

} // namespace

TEST(HttpClient, SendsTheFixedHeadersAndKeepsItsOwnCookies)
{
    TinyHttpServer server([](const QByteArray& head) {
        if (head.startsWith("GET /login"))
            return reply("200 OK", "hola", "Set-Cookie: PHPSESSID=abc; Path=/\r\n");
        return reply("200 OK", "segunda");
    });
    HttpClient client;
    HttpResult first = client.get(server.url("/login?sid=a%20b&x=1"));
    ASSERT_TRUE(first.ok) << first.errorText.toStdString();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "hola");
    HttpResult second = client.get(server.url("/tools/props.php"));
    EXPECT_EQ(second.body, "segunda");
    HttpClient other;
    other.get(server.url("/tools/props.php"));

    ASSERT_EQ(server.requests.size(), 3);
    const QByteArray& head = server.requests.at(0);
    EXPECT_TRUE(head.startsWith("GET /login?sid=a%20b&x=1 HTTP/1.1\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nAccept: text/html, */*\r\n")) << head.constData();
    EXPECT_TRUE(server.requests.at(1).contains("\r\nCookie: PHPSESSID=abc\r\n")) << server.requests.at(1).constData();
    EXPECT_FALSE(server.requests.at(2).contains("Cookie:")) << "each client has its own cookies";
}

TEST(HttpClient, FailuresCarryAReadableText)
{
    TinyHttpServer server([](const QByteArray& head) -> QByteArray {
        if (head.startsWith("GET /error"))
            return reply("500 Internal Server Error", "Error interno");
        if (head.startsWith("GET /missing"))
            return reply("404 Not Found", "");
        if (head.startsWith("GET /huge"))
            return reply("200 OK", QByteArray(5000, 'x'));
        if (head.startsWith("GET /chunked"))
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(3000, 16) + "\r\n" +
                   QByteArray(3000, 'y') + "\r\n0\r\n\r\n";
        if (head.startsWith("GET /moved"))
            return reply("302 Found", "", "Location: /final\r\n");
        if (head.startsWith("GET /final"))
            return reply("200 OK", "aqui");
        return {}; // never answers
    });
    HttpClient client;
    client.setMaxBodyBytes(1000);
    client.setTimeout(400);

    HttpResult result = client.get(server.url("/error"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.errorText, "HTTP 500 Internal Server Error");
    EXPECT_TRUE(result.body.isEmpty());

    result = client.get(server.url("/missing"));
    EXPECT_EQ(result.errorText, "HTTP 404 Not Found");

    for (const char* path : {"/huge", "/chunked"}) {
        result = client.get(server.url(path));
        EXPECT_FALSE(result.ok) << path;
        EXPECT_TRUE(result.errorText.contains("tamaño máximo")) << result.errorText.toStdString();
    }

    result = client.get(server.url("/silent"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.startsWith("Tiempo de espera agotado")) << result.errorText.toStdString();

    result = client.get(server.url("/moved"));
    EXPECT_TRUE(result.ok) << result.errorText.toStdString();
    EXPECT_EQ(result.body, "aqui");

    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/", "tools/props.php", ""}) {
        result = client.get(address);
        EXPECT_FALSE(result.ok) << address;
        EXPECT_TRUE(result.errorText.startsWith("Dirección no válida")) << address;
    }
}

TEST(HttpClient, RefusedConnectionAndAbort)
{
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
    EXPECT_EQ(result.status, 0);

    TinyHttpServer silent([](const QByteArray&) { return QByteArray(); });
    QTimer::singleShot(100, &client, [&] { client.abortAll(); });
    result = client.get(silent.url("/"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errorText.contains("cancelada")) << result.errorText.toStdString();
}
