/*
 * Passes an action name from a short-lived process to the running instance over a local socket.
 * Send writes one line and waits for the answer; on the other side listen opens the socket, and
 * takeConnection checks the peer's user, reads the line, replies and calls the handler. Both ends
 * derive the socket path from the program name, and each connection carries one action.
 */
#include "ActionHandOver.h"

#include "IHotkeys.h"
#include "SingleInstance.h"
#include "TLog.h"

#include <QLocalSocket>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace tervio {

namespace {

// The limit for each single wait, not for the whole exchange: connecting, writing and waiting for
// the reply may each take this long.
constexpr int WaitMs = 2000;
constexpr qint64 MaxLine = 64;

bool Known(const QString& action)
{
    return ActionHandOver::ActionNames().contains(action) || ActionHandOver::KeyNames().contains(action) ||
           ActionHandOver::TrayCommandNames().contains(action);
}

// The kernel supplies the peer's credentials, so they do not depend on anything the peer sends. A
// failed query counts as a different user.
bool SameUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

} // namespace

const QStringList& ActionHandOver::ActionNames()
{
    static const QStringList names{QStringLiteral("play"), QStringLiteral("rewind"), QStringLiteral("forward"),
                                   QStringLiteral("record"), QStringLiteral("save")};
    return names;
}

const QStringList& ActionHandOver::KeyNames()
{
    // Built from HotkeyTable on the first call and kept, so the returned reference stays valid.
    static const QStringList names = [] {
        QStringList out;
        for (const HotkeyDefinition& key : HotkeyTable)
            out << QLatin1String(key.name);
        return out;
    }();
    return names;
}

const QStringList& ActionHandOver::TrayCommandNames()
{
    static const QStringList names{QStringLiteral("quit"), QStringLiteral("pedal")};
    return names;
}

QString ActionHandOver::SocketPath(const QString& programName)
{
    QString path = SingleInstance::lockPath(programName);
    // Relies on lockPath ending in ".lock": a path "x.lock" becomes "x.actions", beside the lock
    // file.
    path.chop(static_cast<qsizetype>(qstrlen(".lock")));
    return path + QStringLiteral(".actions");
}

// Returns 2 for an unknown name, before any connection is tried, 1 when the action is not
// delivered or not accepted, and 0 once "OK" has come back.
int ActionHandOver::Send(const QString& programName, const QString& action)
{
    if (!Known(action)) {
        std::fprintf(stderr, "Acción desconocida: %s (use %s)\n", qPrintable(action),
                     qPrintable(ActionNames().join(QLatin1Char('|'))));
        return 2;
    }
    QLocalSocket socket;
    socket.connectToServer(SocketPath(programName));
    if (!socket.waitForConnected(WaitMs)) {
        std::fprintf(stderr, "Tervio Desktop no está en marcha: la acción %s no se entregó\n", qPrintable(action));
        return 1;
    }
    socket.write(action.toLatin1() + '\n');
    socket.waitForBytesWritten(WaitMs);
    // Ends on a full line, a timeout or a closed connection; in the last two cases the line read
    // below is not "OK" and the result is 1.
    while (!socket.canReadLine() && socket.waitForReadyRead(WaitMs)) {
    }
    if (socket.readLine(MaxLine).trimmed() != "OK") {
        std::fprintf(stderr, "Tervio Desktop no aceptó la acción %s\n", qPrintable(action));
        return 1;
    }
    return 0;
}

ActionHandOver::ActionHandOver(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler))
{
    // Has to be set before listen, which creates the socket with these permissions.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &ActionHandOver::takeConnection);
}

bool ActionHandOver::listen(const QString& programName)
{
    const QString path = SocketPath(programName);
    // Without this a leftover socket file would make listen fail. It removes the file whoever
    // created it, so only the one running instance may call this.
    QLocalServer::removeServer(path); // left by an instance that was killed
    if (!m_server.listen(path)) {
        AppLog().Write(QStringLiteral("No se pueden recibir acciones de --action: ") + m_server.errorString());
        return false;
    }
    return true;
}

void ActionHandOver::takeConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!SameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Runs once at once and again on each readyRead. A line still without its newline is left
        // in the buffer until more arrives, unless over 64 bytes have piled up.
        const auto serve = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxLine) {
                    socket->abort(); // not one of ours
                    socket->deleteLater();
                }
                return;
            }
            const QString action = QString::fromLatin1(socket->readLine(MaxLine).trimmed());
            const bool known = Known(action);
            // The answer goes out before the handler runs, so the sender does not wait for the
            // action. "OK" means that the name is known, not that the action has been carried out.
            socket->write(known ? "OK\n" : "?\n");
            socket->flush();
            socket->disconnectFromServer();
            if (known && m_handler)
                m_handler(action);
        };
        connect(socket, &QLocalSocket::readyRead, this, serve);
        serve(); // what came before the connection was taken
    }
}

} // namespace tervio
