#pragma once

#include "PendingCommand.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

struct MHD_Daemon;

namespace tervio {

// Bounds of the command server against floods and slow clients.
struct CommandServerLimits
{
    unsigned threads = 2;
    unsigned connections = 256;
    unsigned idleTimeoutSeconds = 5;
    std::size_t requestHeaderBytes = 16 * 1024; // request line + headers of one connection
};

// The local command server: the web page includes http://127.0.0.1:7140/<command>?... as a script.
// Every GET is answered at once with a few bytes of JavaScript; "/editor" and "/recorder" commands are
// then put into the pending slot and the main thread is told. Requests run on the server's own threads,
// which never touch windows.
class CommandServer
{
public:
    static constexpr quint16 DefaultPort = 7140;

    using Limits = CommandServerLimits;

    // What a GET gets: the status, the body and, for a command, what to hand to the main thread.
    struct Reply
    {
        int status = 200;
        QByteArray body;
        std::optional<Command> command;
    };

    CommandServer(PendingCommandSlot& slot, std::function<void()> commandStored, quint16 port = DefaultPort,
                  Limits limits = {});
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    // Listens on 127.0.0.1:port. False (with the system's reason) when the port is taken.
    bool activate(QString* errorText = nullptr);
    void deactivate();
    bool isActive() const { return m_daemon != nullptr; }
    quint16 port() const { return m_port; }

    // The answer to GET path?rawQuery with the given Host header, and the Origin and Referer headers
    // (null when absent) that name the asking page. Pure: used by the request threads.
    static Reply handleGet(const QByteArray& path, const QByteArray& rawQuery, const QByteArray& host, quint16 port,
                           const QByteArray& origin = QByteArray(), const QByteArray& referer = QByteArray());
    // The asking page's origin: the Origin header, else the Referer's; none without either.
    static std::optional<QString> askingOrigin(const QByteArray& origin, const QByteArray& referer);
    // "var PRANOVDesktop=true;" followed by callback + "();" when the callback is a plain name path.
    static QByteArray replyBody(const QString& callback);
    // A JavaScript name path: identifiers ([A-Za-z_$][A-Za-z0-9_$]*) joined by ".", at most 64 characters.
    static bool isPlainCallbackName(const QString& callback);
    // 127.0.0.1, localhost or [::1] with our port: a page reaching us through another name (DNS
    // rebinding) is refused.
    static bool isAllowedHost(const QByteArray& host, quint16 port);

    // Requests answered so far (for diagnostics and tests).
    unsigned long long answered() const { return m_answered.load(); }

private:
    friend struct CommandServerCallbacks;

    PendingCommandSlot& m_slot;
    std::function<void()> m_commandStored;
    quint16 m_port;
    Limits m_limits;
    MHD_Daemon* m_daemon = nullptr;
    std::atomic<unsigned long long> m_answered{0};
};

} // namespace tervio
