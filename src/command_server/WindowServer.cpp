#include "WindowServer.h"

#include "NameValueList.h"
#include "ServerUrl.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace tervio {

namespace {

// The base a web server means by the address it writes back; "http://ris.example" is its root.
std::optional<QString> namedBase(const QString& server)
{
    if (const std::optional<QString> base = ServerUrl::normaliseBase(server))
        return base;
    const QUrl url(server, QUrl::StrictMode);
    if (url.isValid() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment())
        return ServerUrl::normaliseBase(server + u'/');
    return std::nullopt;
}

} // namespace

WindowServer PinWindowServer(const QString& properties, const QString& base)
{
    WindowServer result;
    result.properties = properties;
    const NameValueList list = NameValueList::fromText(properties);
    // The first line of the name is the one every window reads.
    const qsizetype at = list.indexOf(QStringLiteral("server"));
    const QString named = list.value(QStringLiteral("server"));
    if (at < 0 || named.isEmpty())
        return result;
    if (namedBase(named.trimmed()) != base) {
        result.verdict = WindowServer::Verdict::Other;
        result.named = named;
        result.properties.clear();
        return result;
    }
    QStringList lines = list.lines();
    lines[at] = lines.at(at).left(lines.at(at).indexOf(u'=') + 1) + base;
    result.verdict = WindowServer::Verdict::Same;
    result.properties = lines.join(QStringLiteral("\r\n"));
    return result;
}

} // namespace tervio
