// Any bytes as what the web page and the web server send the agent: a command request (path, query
// string and Host header, cut from the input at its first two line breaks), a properties reply, a web
// server address, and text written to the log.
#include "CommandServer.h"
#include "NameValueList.h"
#include "ServerAllowList.h"
#include "SessionProperties.h"
#include "SystemRoutines.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

// The allowed-servers file is never opened here; the program's folder stays out of the fuzz build.
QString tervio::ProgramFolder()
{
    return QStringLiteral("/nonexistent/");
}

namespace {

void checkRequest(const QByteArray& path, const QByteArray& query, const QByteArray& host)
{
    const CommandServer::Reply reply = CommandServer::handleGet(path, query, host, CommandServer::DefaultPort);
    if (!CommandServer::isAllowedHost(host, CommandServer::DefaultPort)) {
        if (reply.status != 403 || reply.command)
            std::abort();
        return;
    }
    const QByteArray prefix = "var PRANOVDesktop=true;";
    if (reply.status != 200 || !reply.body.startsWith(prefix))
        std::abort();
    // Whatever follows is a plain name path and its call: nothing else of the page's text is echoed.
    const QByteArray rest = reply.body.mid(prefix.size());
    if (!rest.isEmpty() &&
        (!rest.endsWith("();") || !CommandServer::isPlainCallbackName(QString::fromLatin1(rest.chopped(3)))))
        std::abort();
    const bool isCommand = path == "/editor" || path == "/recorder";
    if (isCommand != reply.command.has_value())
        std::abort();
}

void checkReply(const QByteArray& bytes)
{
    const QString result = NormalisePropertiesReply(bytes);
    if (result == QLatin1String("DIE") || result == QLatin1String("ERROR"))
        return;
    if (result.isEmpty() || result.front().unicode() <= 0x20 || result.back().unicode() <= 0x20)
        std::abort();
    if (NameValueList::fromText(result).value(QStringLiteral("ID")).isEmpty())
        std::abort();
}

void checkServer(const QString& server)
{
    const std::optional<QString> base = ServerAllowList::normalise(server);
    if (!base)
        return;
    if (!(base->startsWith(QLatin1String("http://")) || base->startsWith(QLatin1String("https://"))) ||
        !base->endsWith(QLatin1Char('/')))
        std::abort();
    if (ServerAllowList::normalise(*base) != base) // a kept answer must match its own server again
        std::abort();
}

void checkLogText(const QString& text)
{
    for (const QChar c : LogSafeText(text)) {
        if (c.unicode() < 0x20)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\n');
    checkRequest(parts.value(0), parts.value(1), parts.value(2));
    checkRequest(parts.value(0), parts.value(1), "127.0.0.1:7140");
    checkReply(bytes);
    checkServer(QString::fromUtf8(bytes));
    checkLogText(QString::fromUtf8(bytes));
    return 0;
}
