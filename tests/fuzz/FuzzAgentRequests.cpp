// Any bytes as what the web page and the web server send the agent: a command request (path, query
// string, Host and Referer headers, cut from the input at its first three line breaks), a properties
// reply, a web server address with the request addresses built on it, and text written to the log.
#include "CommandServer.h"
#include "NameValueList.h"
#include "ServerUrl.h"
#include "SessionProperties.h"
#include "SystemRoutines.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

using namespace tervio;

namespace {

void checkRequest(const QByteArray& path, const QByteArray& query, const QByteArray& host, const QByteArray& referer)
{
    const CommandServer::Reply reply =
        CommandServer::handleGet(path, query, host, CommandServer::DefaultPort, QByteArray(), referer);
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
    // The asking page is an origin a base can have, or "null".
    if (reply.command && reply.command->askingOrigin && *reply.command->askingOrigin != QLatin1String("null") &&
        ServerUrl::originOf(ServerUrl::normaliseBase(*reply.command->askingOrigin + u'/').value_or(QString())) !=
            *reply.command->askingOrigin)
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
    const std::optional<QString> base = ServerUrl::normaliseBase(server);
    if (!base)
        return;
    if (!(base->startsWith(QLatin1String("http://")) || base->startsWith(QLatin1String("https://"))) ||
        !base->endsWith(QLatin1Char('/')))
        std::abort();
    if (ServerUrl::normaliseBase(*base) != base) // a kept answer must match its own server again
        std::abort();
    // Whatever a value holds, it stays one value of the query: no "#", "&", "=" or blank gets through.
    const QString url = ServerUrl::build(server, QStringLiteral("tools/props.php"), {{QStringLiteral("id"), server}});
    if (!url.startsWith(*base + QStringLiteral("tools/props.php?id=")) ||
        url.mid(base->size() + 19).contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9._~%-]"))))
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
    checkRequest(parts.value(0), parts.value(1), parts.value(2), parts.value(3));
    checkRequest(parts.value(0), parts.value(1), "127.0.0.1:7140", parts.size() > 3 ? parts.value(3) : QByteArray());
    checkReply(bytes);
    checkServer(QString::fromUtf8(bytes));
    checkLogText(QString::fromUtf8(bytes));
    return 0;
}
