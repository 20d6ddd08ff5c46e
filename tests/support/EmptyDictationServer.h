#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace tervio::test {

// A web server on loopback whose download requests all get an empty body: every study is listed without
// a stored dictation, so a recorder window loads without the development server.
class EmptyDictationServer
{
public:
    EmptyDictationServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->peek(65536).contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

    // Session properties of a recorder command for studies 17, 18 and 19 of one patient.
    QString threeStudies() const
    {
        return QStringLiteral("server=%1\r\nsid=s1\r\nid=5\r\ns=17|18|19\r\nd=Tórax|Abdomen|Pelvis\r\n"
                              "nombres=Ana\r\napellidos=Ruiz\r\ntabla=")
            .arg(base());
    }

private:
    QTcpServer m_server;
};

} // namespace tervio::test
