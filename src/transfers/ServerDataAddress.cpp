/*
 * Decides whether an address found in server data may be requested, by reducing it and the
 * server's own address to scheme, host and port and comparing the three. originOf does the
 * reduction and yields nothing for an unusable URL, which leads to a refusal on either side. An
 * address that matches goes on to the check for the agent's port on this machine. No name is
 * looked up: the text of the URLs decides.
 */
#include "ServerDataAddress.h"

#include <QHostAddress>

#include <optional>

namespace tervio::ServerDataAddress {

namespace {

struct Origin
{
    QString scheme;
    QString host; // lower case, an international name in its ASCII form
    int port = 0;

    QString text() const
    {
        const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
        return scheme + QStringLiteral("://") + shownHost + u':' + QString::number(port);
    }
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const QUrl& url)
{
    Origin origin;
    origin.scheme = url.scheme().toLower();
    if (!url.isValid() || (origin.scheme != QLatin1String("http") && origin.scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    origin.host = url.host(QUrl::FullyEncoded).toLower();
    origin.port = url.port(origin.scheme == QLatin1String("https") ? 443 : 80);
    return origin;
}

// This machine by any of its names: loopback, "this host" (0.0.0.0/8, ::), localhost.
bool isThisMachine(const QString& host)
{
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4 address written as IPv6
    if (isV4)
        address = QHostAddress(v4);
    return address.isLoopback() || (isV4 && (v4 >> 24) == 0) || address == QHostAddress(QHostAddress::AnyIPv6);
}

} // namespace

QString refusal(const QUrl& address, const QUrl& server)
{
    const std::optional<Origin> target = originOf(address);
    if (!target)
        return QStringLiteral("no es una dirección http o https válida");
    const std::optional<Origin> own = originOf(server);
    if (!own || *target != *own)
        return QStringLiteral("%1 no es el servidor %2").arg(target->text(), own ? own->text() : QStringLiteral("(ninguno)"));
    if (isThisMachine(target->host) && target->port == AgentPort)
        return QStringLiteral("%1 es el propio agente").arg(target->text());
    return {};
}

} // namespace tervio::ServerDataAddress
