/*
 * Answers GET requests on the loopback address with a short script and turns two paths into
 * commands for the main thread. libmicrohttpd calls onUri with the raw target, then onRequest,
 * more than once for a request that gets past the first checks, then onCompleted; a RequestState
 * is carried from one to the next. handleGet() works out the reply without touching the server
 * object. The reply is queued first, then the command goes into the slot and m_commandStored is
 * called, still on the request thread. The slot and the answer counter are what those threads
 * share with the others, so the slot must outlive the server.
 */
#include "CommandServer.h"

#include "NameValueList.h"
#include "ServerUrl.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tervio {

namespace {

const QByteArray ScriptPrefix = QByteArrayLiteral("var PRANOVDesktop=true;");

// The raw request target as it came on the request line: the query is cut and decoded by us, in
// order, the way the web page wrote it.
struct RequestState
{
    // Still percent-encoded and with its query, unlike the `url` that onRequest gets, which
    // libmicrohttpd has already cut at the '?' and decoded.
    std::string uri;
    bool headersSeen = false;
    // Set before a response is queued, because onRequest may be called again for the same request
    // and only one response may be queued for it.
    bool answered = false;
};

// Tests ASCII ranges rather than QChar::isLetter(), so a callback name that passes goes through
// toLatin1() in replyBody() unchanged.
bool isIdentifierStart(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool isIdentifierPart(QChar c)
{
    return isIdentifierStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

MHD_Result queue(MHD_Connection* connection, unsigned status, const QByteArray& body, const char* contentType,
                 bool javascriptHeaders, bool close, bool commandWaiting = false)
{
    // The library sends the bytes after this function has returned, when `body` (often a temporary
    // made from a literal) may be gone, hence the copy.
    MHD_Response* response = MHD_create_response_from_buffer(static_cast<size_t>(body.size()),
                                                              const_cast<char*>(body.constData()),
                                                              MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    // A repeated script URL has to reach the server each time: answered from the browser's cache,
    // its command would not run.
    if (javascriptHeaders) {
        MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
        MHD_add_response_header(response, "Pragma", "no-cache");
        MHD_add_response_header(response, "Cache-Control", "no-cache, no-store, must-revalidate");
    }
    MHD_add_response_header(response, "Content-Type", contentType);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // Whether a command waits to be taken (a newer one would replace it): a script sends its next command
    // once the last one is taken.
    if (javascriptHeaders)
        MHD_add_response_header(response, "X-Command-Waiting", commandWaiting ? "1" : "0");
    // HTTP requires a 405 to name the methods that are accepted.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, "Allow", "GET");
    if (close)
        MHD_add_response_header(response, "Connection", "close");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Gives up our reference only; a queued response keeps its own until it is sent. Needed when
    // queueing failed too.
    MHD_destroy_response(response);
    return result;
}

} // namespace

// The C callbacks of the server library, with access to the server object.
struct CommandServerCallbacks
{
    // Runs before onRequest; what it returns becomes the *context of the later callbacks and is
    // owned by the request until onCompleted deletes it.
    static void* onUri(void*, const char* uri, MHD_Connection*)
    {
        auto* state = new RequestState;
        state->uri = uri != nullptr ? uri : "";
        return state;
    }

    static void onCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<RequestState*>(*context);
        *context = nullptr;
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char*, size_t* uploadSize, void** context)
    {
        auto* server = static_cast<CommandServer*>(cls);
        auto* state = static_cast<RequestState*>(*context);
        // Without a state from onUri the uri stays empty, so the request is handled as one without
        // a query.
        if (state == nullptr) {
            state = new RequestState;
            *context = state;
        }
        if (state->answered) {
            // Body bytes after our answer: dropped, the connection closes after the reply.
            *uploadSize = 0;
            return MHD_YES;
        }
        if (!state->headersSeen) {
            state->headersSeen = true;
            // Refused at once, before any body is read; the connection is closed after the answer.
            if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
                state->answered = true;
                return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed\n", "text/plain", false,
                             true);
            }
            const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            const char* chunked =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
            // The length is compared as text, so "0" is the one announced length let through;
            // Transfer-Encoding is refused whatever its value.
            if ((length != nullptr && std::strcmp(length, "0") != 0) || chunked != nullptr) {
                state->answered = true;
                return queue(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Payload Too Large\n", "text/plain", false,
                             true);
            }
            // Answering on the next call, once the request is complete, keeps the connection alive.
            return MHD_YES;
        }
        state->answered = true;

        const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        // Cuts at the first '?': "/editor?a=1?2" gives the query "a=1?2".
        const std::string::size_type mark = state->uri.find('?');
        const QByteArray rawQuery =
            mark == std::string::npos ? QByteArray() : QByteArray::fromStdString(state->uri.substr(mark + 1));
        const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
        const char* referer = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_REFERER);
        // A header that was not sent comes as nullptr and makes a null QByteArray, which
        // askingOrigin() tells from an empty one. A missing Host therefore fails isAllowedHost()
        // and ends in a 403.
        CommandServer::Reply reply = CommandServer::handleGet(QByteArray(url), rawQuery, QByteArray(host),
                                                              server->m_port, QByteArray(origin), QByteArray(referer));

        // The page's answer is queued first; only then is the command looked at.
        const MHD_Result queued =
            reply.status == MHD_HTTP_OK
                ? queue(connection, MHD_HTTP_OK, reply.body, "text/javascript", true, false,
                        reply.command.has_value() || !server->m_slot.isEmpty())
                : queue(connection, static_cast<unsigned>(reply.status), reply.body, "text/plain", false, false);
        // Counts 200 and 403 replies; the early 405 and 413 returns above do not reach this.
        ++server->m_answered;
        if (reply.command) {
            // Stored before the call, so that whoever is told finds the command in the slot.
            // m_commandStored runs on this request thread, and two threads may call it at once.
            server->m_slot.store(std::move(*reply.command));
            server->m_commandStored();
        }
        return queued;
    }
};

CommandServer::CommandServer(PendingCommandSlot& slot, std::function<void()> commandStored, quint16 port,
                             Limits limits)
    : m_slot(slot), m_commandStored(std::move(commandStored)), m_port(port), m_limits(limits)
{
}

CommandServer::~CommandServer()
{
    // The request threads use m_slot and m_commandStored, so they have to end before the members
    // are destroyed.
    deactivate();
}

bool CommandServer::activate(QString* errorText)
{
    if (m_daemon != nullptr)
        return true;
    sockaddr_in address{};
    // MHD_OPTION_SOCK_ADDR takes precedence over the port argument of MHD_start_daemon, so the
    // port must be set here as well.
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Failure is reported by a null daemon alone; clearing errno keeps an older error from being
    // shown as the reason.
    errno = 0;
    // The options are variadic, so no value is converted to the type the library reads: the counts
    // and the timeout must stay unsigned and the memory limit size_t, as CommandServerLimits
    // declares them.
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD, m_port, nullptr, nullptr, &CommandServerCallbacks::onRequest, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE, m_limits.threads,
        MHD_OPTION_CONNECTION_LIMIT, m_limits.connections, MHD_OPTION_CONNECTION_TIMEOUT,
        m_limits.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.requestHeaderBytes,
        MHD_OPTION_URI_LOG_CALLBACK, &CommandServerCallbacks::onUri, this, MHD_OPTION_NOTIFY_COMPLETED,
        &CommandServerCallbacks::onCompleted, this, MHD_OPTION_END);
    if (m_daemon == nullptr) {
        const int error = errno;
        if (errorText != nullptr)
            *errorText = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                    : QStringLiteral("No se pudo abrir el puerto %1").arg(m_port);
        return false;
    }
    return true;
}

void CommandServer::deactivate()
{
    if (m_daemon == nullptr)
        return;
    // Waits for the library's threads to finish, so no callback runs afterwards. Calling it from
    // m_commandStored would make a request thread wait for itself.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

CommandServer::Reply CommandServer::handleGet(const QByteArray& path, const QByteArray& rawQuery,
                                              const QByteArray& host, quint16 port, const QByteArray& origin,
                                              const QByteArray& referer)
{
    Reply reply;
    // Comes before any parsing, so a refused host gets neither the script nor a command.
    if (!isAllowedHost(host, port)) {
        reply.status = 403;
        reply.body = QByteArrayLiteral("Forbidden\n");
        return reply;
    }
    const NameValueList parameters = NameValueList::fromQuery(rawQuery);
    reply.body = replyBody(parameters.value(QStringLiteral("callback")));
    // An exact match: "/Editor" or "/editor/" still gets the script with status 200, but no
    // command.
    if (path == "/editor" || path == "/recorder")
        reply.command = Command{QString::fromLatin1(path), parameters.toText(), parameters.value(QStringLiteral("tabla")),
                                askingOrigin(origin, referer)};
    return reply;
}

// An Origin that was sent decides alone, even when empty; the Referer is then not looked at.
std::optional<QString> CommandServer::askingOrigin(const QByteArray& origin, const QByteArray& referer)
{
    // QByteArray() (no header) and "" (an empty header) differ: only the first is "not sent".
    if (!origin.isNull())
        return ServerUrl::pageOrigin(QString::fromLatin1(origin));
    if (!referer.isNull())
        return ServerUrl::pageOrigin(QString::fromLatin1(referer));
    return std::nullopt;
}

// "app.ready" gives "var PRANOVDesktop=true;app.ready();", while "alert(1)" is no name path and
// gives the prefix alone.
QByteArray CommandServer::replyBody(const QString& callback)
{
    if (!isPlainCallbackName(callback))
        return ScriptPrefix;
    return ScriptPrefix + callback.toLatin1() + QByteArrayLiteral("();");
}

bool CommandServer::isPlainCallbackName(const QString& callback)
{
    if (callback.isEmpty() || callback.size() > 64)
        return false;
    // True where an identifier must begin: at the front and after each dot. "a..b" fails at the
    // second dot, and "a." leaves it true at the end, which the return refuses.
    bool atStart = true;
    for (const QChar c : callback) {
        if (atStart) {
            if (!isIdentifierStart(c))
                return false;
            atStart = false;
        } else if (c == QLatin1Char('.')) {
            atStart = true;
        } else if (!isIdentifierPart(c)) {
            return false;
        }
    }
    return !atStart;
}

bool CommandServer::isAllowedHost(const QByteArray& host, quint16 port)
{
    const QByteArray wanted = ':' + QByteArray::number(port);
    const QByteArray name = host.toLower();
    if (!name.endsWith(wanted))
        return false;
    // With port 7140, "LocalHost:7140" is lower-cased, loses ":7140" and matches; "localhost"
    // without a port has already failed above.
    const QByteArray hostPart = name.left(name.size() - wanted.size());
    return hostPart == "127.0.0.1" || hostPart == "localhost" || hostPart == "[::1]";
}

} // namespace tervio
