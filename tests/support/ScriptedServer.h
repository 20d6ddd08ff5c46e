#pragma once

// A web server on loopback with a fixed reply per path, for replies no real server gives on purpose.

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace tervio::test {

// A web server on loopback with a fixed reply per path (status and body), the path as sent or decoded; other
// paths get an empty 200.
class ScriptedServer
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };

    ScriptedServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->peek(65536);
                    if (!head.contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    const QByteArray target = head.split(' ').value(1);
                    requests.append(QString::fromLatin1(target));
                    const QByteArray path = target.split('?').first().replace("//", "/");
                    // Looked up as sent, else decoded (as a web server reads it).
                    const QString raw = QString::fromLatin1(path);
                    const Reply reply = replies.contains(raw) ? replies.value(raw)
                                                              : replies.value(QString::fromUtf8(QByteArray::fromPercentEncoding(path)));
                    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: " +
                                  QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

    QHash<QString, Reply> replies; // "/tools/dlfile.php", "/tools/informe.php"
    QStringList requests;

private:
    QTcpServer m_server;
};

} // namespace tervio::test
