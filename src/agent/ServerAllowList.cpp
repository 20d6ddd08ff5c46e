#include "ServerAllowList.h"

#include "IniFile.h"
#include "SystemRoutines.h"

#include <QUrl>

namespace tervio {

namespace {

const QString AllowedSection = QStringLiteral("permitidos");
const QString RefusedSection = QStringLiteral("rechazados");

bool listed(const IniFile& ini, const QString& section, const QString& base)
{
    const QStringList keys = ini.keys(section);
    for (const QString& key : keys) {
        const std::optional<QString> entry = ServerAllowList::normalise(ini.readString(section, key, QString()).trimmed());
        if (entry && *entry == base)
            return true;
    }
    return false;
}

} // namespace

QString ServerAllowList::defaultPath()
{
    return ProgramFolder() + QStringLiteral("servidores.ini");
}

ServerAllowList::ServerAllowList(QString iniPath) : m_path(std::move(iniPath)) {}

std::optional<QString> ServerAllowList::normalise(const QString& server)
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
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const int port = url.port(defaultPort);
    QString base = scheme + QStringLiteral("://") + host;
    if (port != defaultPort)
        base += QLatin1Char(':') + QString::number(port);
    return base + path;
}

ServerAllowList::Verdict ServerAllowList::verdict(const QString& base) const
{
    const auto known = m_thisRun.constFind(base);
    if (known != m_thisRun.constEnd())
        return known.value() ? Verdict::Allowed : Verdict::Refused;
    const IniFile ini(m_path);
    // A refusal wins over an allowance, should the file list a server under both.
    if (listed(ini, RefusedSection, base))
        return Verdict::Refused;
    if (listed(ini, AllowedSection, base))
        return Verdict::Allowed;
    return Verdict::Unknown;
}

bool ServerAllowList::remember(const QString& base, bool allowed)
{
    IniFile ini(m_path);
    const QString section = allowed ? AllowedSection : RefusedSection;
    int next = 1;
    const QStringList keys = ini.keys(section);
    for (const QString& key : keys) {
        bool isNumber = false;
        const int number = key.toInt(&isNumber);
        if (isNumber && number >= next)
            next = number + 1;
    }
    if (ini.writeString(section, QString::number(next), base)) {
        m_thisRun.remove(base);
        return true;
    }
    m_thisRun.insert(base, allowed);
    return false;
}

} // namespace tervio
