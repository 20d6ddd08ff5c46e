/*
 * Plays the server's side of HTTP/1.1 on a loopback port. Bytes from each connection gather in a
 * buffer of their own until a request is complete; it is then parsed, recorded and matched to a
 * reply, which goes out at once, after a timer or not at all. Everything runs from socket signals,
 * so the thread that owns the server has to keep its event loop turning while a client waits.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <utility>

namespace tervio::test {

// A web server on loopback whose replies the test writes: `reply` answers each request, else the entry of
// `byPath` for the request's path, else `otherwise`. One request per connection; every request is kept.
// A reply may come late (`delayMs`) or never (status 0), for the client's waits and time-outs.
class ScriptedHttpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: "/tools/dlfile.php?idx=..."
        QByteArray head;   // the request line and the headers, as sent
        QUrl url;          // resolved on base()
        QByteArray body;
        // The query is cut off and double slashes are folded, because a client that joins base(),
        // which ends in a slash, with "/tools/x" asks for "//tools/x". Keys of `byPath` therefore
        // need single slashes and no query.
        QString path() const { return QString::fromLatin1(target.split('?').first().replace("//", "/")); }
    };
    struct Reply
    {
        Reply(int status_ = 200, QByteArray body_ = {}, QByteArray headers_ = {}, bool chunked_ = false,
              int delayMs_ = 0)
            : status(status_), body(std::move(body_)), headers(std::move(headers_)), chunked(chunked_),
              delayMs(delayMs_)
        {
        }
        static Reply none() { return Reply(0); }
        int status; // 0: the connection stays open and unanswered
        QByteArray body;
        QByteArray headers; // more header lines, each ending with CR LF ("Location: ...\r\n")
        bool chunked;       // the body in chunks, with no length announced
        int delayMs;        // sent this long after the request arrived
    };

    std::function<Reply(const Request&)> reply;
    QHash<QString, Reply> byPath; // "/tools/informe.php" -> its reply
    Reply otherwise{404, "no"};
    QList<Request> requests;

    ScriptedHttpServer()
    {
        // Port 0 lets the system pick a free port, so several servers can run side by side; base()
        // reads the chosen one.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

    QStringList targets() const
    {
        QStringList out;
        for (const Request& request : requests)
            out << QString::fromLatin1(request.target);
        return out;
    }
    // Bodies in order of arrival; the method is compared exactly, so "POST" does not match "post".
    QList<QByteArray> bodiesOf(const QByteArray& method) const
    {
        QList<QByteArray> out;
        for (const Request& request : requests) {
            if (request.method == method)
                out << request.body;
        }
        return out;
    }

private:
    void serve(QTcpSocket* socket)
    {
        // A request may arrive in several pieces, and each readyRead adds to what this socket sent
        // before.
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        static const QRegularExpression lengthHeader(QStringLiteral("(?i)content-length: *(\\d+)"));
        const QRegularExpressionMatch length = lengthHeader.match(QString::fromLatin1(buffer.left(headEnd)));
        // Without a length header the body counts as empty, so a GET is complete at the blank
        // line. With "Content-Length: 10" and the blank line's CR LF pair found at 60, the request
        // needs 60 + 4 + 10 = 74 bytes.
        const qsizetype bodySize = length.hasMatch() ? length.captured(1).toLongLong() : 0;
        if (buffer.size() < headEnd + 4 + bodySize)
            return;
        const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
        Request request;
        request.method = line.value(0);
        request.target = line.value(1);
        request.url = QUrl(base()).resolved(QUrl::fromEncoded(request.target));
        request.head = buffer.left(headEnd + 4);
        request.body = buffer.mid(headEnd + 4, bodySize);
        // `buffer` refers into this hash, so it must not be used after this line; head and body
        // were copied out above.
        m_buffers.remove(socket);
        // Recorded before the reply is chosen: inside `reply`, requests.size() is 1 for the first
        // request. Unanswered requests are kept too.
        requests.append(request);
        const Reply answer = reply ? reply(request) : byPath.value(request.path(), otherwise);
        if (answer.status == 0)
            return;
        // The socket is the timer's context: if the client gives up and the socket is deleted, the
        // late reply is dropped instead of writing to a dead object.
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, [socket, answer] { send(socket, answer); });
        else
            send(socket, answer);
    }

    static QByteArray reasonFor(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
        }
    }

    static void send(QTcpSocket* socket, const Reply& answer)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonFor(answer.status) +
                      "\r\nContent-Type: application/octet-stream\r\n" + answer.headers + "Connection: close\r\n");
        if (answer.chunked) {
            socket->write("Transfer-Encoding: chunked\r\n\r\n");
            constexpr qsizetype ChunkSize = 16 * 1024;
            for (qsizetype at = 0; at < answer.body.size(); at += ChunkSize) {
                const QByteArray chunk = answer.body.mid(at, ChunkSize);
                // Chunk sizes are written in hexadecimal: a body of 20000 bytes goes out as chunks
                // "4000" (16384) and "e20" (3616). An empty body sends just the closing zero
                // chunk.
                socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            }
            socket->write("0\r\n\r\n");
        } else {
            socket->write("Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
        }
        // Closes only after the pending bytes are written, so a large body is not cut short.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace tervio::test
