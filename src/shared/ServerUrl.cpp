/*
 * Brings server addresses to one spelling, so they can be compared as text and have request parts
 * appended. normaliseBase() does the checking for build() and pageOrigin() alike, and originOf()
 * cuts its result at the path. Unusable input gives nullopt, an empty string or the text "null",
 * not an exception.
 */
#include "ServerUrl.h"

#include <QUrl>

namespace tervio::ServerUrl {

std::optional<QString> normaliseBase(const QString& server)
{
    const QUrl url(server, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        return std::nullopt;

    QString host = url.host(QUrl::FullyEncoded).toLower();
    // QUrl::host() returns an IPv6 address without brackets; unless they are put back, ::1 with
    // port 8080 would read ::1:8080.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const int port = url.port(defaultPort);
    QString base = scheme + QStringLiteral("://") + host;
    if (port != defaultPort)
        base += QLatin1Char(':') + QString::number(port);
    return base + path;
}

QString originOf(const QString& base)
{
    const qsizetype hostStart = base.indexOf(QStringLiteral("://"));
    if (hostStart < 0)
        return {};
    // Starts after the three characters of "://", whose own slashes would otherwise be taken for
    // the path.
    const qsizetype pathStart = base.indexOf(QLatin1Char('/'), hostStart + 3);
    return pathStart < 0 ? base : base.left(pathStart);
}

QString pageOrigin(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("null");
    // Copies just scheme, host and port, since normaliseBase() would refuse a page's query or a
    // path such as /a.
    QUrl root;
    root.setScheme(url.scheme());
    root.setHost(url.host());
    root.setPort(url.port());
    root.setPath(QStringLiteral("/"));
    const std::optional<QString> base = normaliseBase(root.toString(QUrl::FullyEncoded));
    return base ? originOf(*base) : QStringLiteral("null");
}

QString encodeValue(const QString& value)
{
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

QString build(const QString& server, const QString& path, const Query& query)
{
    const std::optional<QString> base = normaliseBase(server);
    if (!base)
        return {};
    // Path and query names go in as they are, so callers must pass them already fit for a URL.
    QString url = *base + path;
    for (qsizetype i = 0; i < query.size(); ++i)
        url += (i == 0 ? QLatin1Char('?') : QLatin1Char('&')) + query.at(i).first + QLatin1Char('=') +
               encodeValue(query.at(i).second);
    return url;
}

} // namespace tervio::ServerUrl
