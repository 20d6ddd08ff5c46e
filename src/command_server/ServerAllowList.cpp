/*
 * Decides whether a server is allowed, refused or unknown from three sources: the policy file, the
 * answers kept in memory for this run and the user's INI file. verdict() stops at the first source
 * that knows the server, so their order settles conflicts, while originListed() accepts a match in
 * any of them. remember() writes to the INI file and uses memory when that fails. policy()
 * refreshes its cache inside const calls without a lock, so calls must stay on one thread.
 */
#include "ServerAllowList.h"

#include "IniFile.h"
#include "ServerUrl.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "WorkFolders.h"

#include <QFile>
#include <QFileInfo>

namespace tervio {

namespace {

const QString AllowedSection = QStringLiteral("permitidos");
const QString RefusedSection = QStringLiteral("rechazados");

// True when an entry of `section` is `base`; with byOrigin, when an entry lies on the origin `base`.
bool listed(const IniFile& ini, const QString& section, const QString& base, bool byOrigin = false)
{
    const QStringList keys = ini.keys(section);
    for (const QString& key : keys) {
        // Entries may be typed by hand, so they are normalised before the comparison; one that
        // cannot be is skipped.
        const std::optional<QString> entry = ServerAllowList::normalise(ini.readString(section, key, QString()).trimmed());
        if (entry && (byOrigin ? ServerUrl::originOf(*entry) : *entry) == base)
            return true;
    }
    return false;
}

bool onOrigin(const QStringList& bases, const QString& origin)
{
    for (const QString& base : bases) {
        if (ServerUrl::originOf(base) == origin)
            return true;
    }
    return false;
}

} // namespace

QString ServerAllowList::defaultPath()
{
    return ProgramFolder() + QStringLiteral("servidores.ini");
}

QString ServerAllowList::defaultPolicyPath()
{
    return WorkFolders::programPlace().policyFile;
}

ServerAllowList::ServerAllowList(QString iniPath, QString policyPath)
    : m_path(std::move(iniPath)), m_policyPath(std::move(policyPath))
{
}

const ServerPolicy& ServerAllowList::policy() const
{
    if (m_policyPath.isEmpty())
        return m_policy;
    const QFileInfo info(m_policyPath);
    // The cached stamp starts empty and so equals neither form, which makes the first call load
    // the policy.
    const QString stamp = info.exists() ? QStringLiteral("%1 %2").arg(info.size()).arg(
                                              info.lastModified().toMSecsSinceEpoch())
                                        : QStringLiteral("none");
    if (stamp == m_policyStamp)
        return m_policy;
    // Set before the file is opened: an unreadable file is logged once and not tried again until
    // its size or time changes.
    m_policyStamp = stamp;
    m_policy = ServerPolicy();
    if (!info.exists())
        return m_policy;
    QFile file(m_policyPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable: as if there were none, which allows nothing more than the user's own answers.
        AppLog().Write(QStringLiteral("Política de servidores %1: no se pudo leer: %2").arg(m_policyPath, file.errorString()));
        return m_policy;
    }
    m_policy = ServerPolicy::parse(file.read(1024 * 1024));
    for (const QString& problem : std::as_const(m_policy.problems))
        AppLog().Write(QStringLiteral("Política de servidores %1: se ignora la %2").arg(m_policyPath, problem));
    return m_policy;
}

std::optional<QString> ServerAllowList::normalise(const QString& server)
{
    return ServerUrl::normaliseBase(server);
}

ServerAllowList::Verdict ServerAllowList::verdict(const QString& base) const
{
    // The administrator's word first, and a refusal over an allowance there too.
    if (policy().refused.contains(base))
        return Verdict::Refused;
    if (policy().allowed.contains(base))
        return Verdict::Allowed;
    // Holds only answers the file could not take, so they are newer than what the file says and
    // come before it.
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

// The two lists are not weighed against each other: an origin with one allowed and one refused
// server gives true for either verdict. Any `wanted` other than Allowed is looked up as Refused.
bool ServerAllowList::originListed(const QString& origin, Verdict wanted) const
{
    if (onOrigin(wanted == Verdict::Allowed ? policy().allowed : policy().refused, origin))
        return true;
    for (auto it = m_thisRun.constBegin(); it != m_thisRun.constEnd(); ++it) {
        if (it.value() == (wanted == Verdict::Allowed) && ServerUrl::originOf(it.key()) == origin)
            return true;
    }
    return listed(IniFile(m_path), wanted == Verdict::Allowed ? AllowedSection : RefusedSection, origin, true);
}

bool ServerAllowList::remember(const QString& base, bool allowed)
{
    IniFile ini(m_path);
    const QString section = allowed ? AllowedSection : RefusedSection;
    // One above the highest numeric key, so no entry is overwritten: keys 1, 3 and x give 4, and
    // the gap at 2 stays.
    int next = 1;
    const QStringList keys = ini.keys(section);
    for (const QString& key : keys) {
        bool isNumber = false;
        const int number = key.toInt(&isNumber);
        if (isNumber && number >= next)
            next = number + 1;
    }
    if (ini.writeString(section, QString::number(next), base)) {
        // An earlier answer that could not be saved would otherwise still win over the file in
        // verdict().
        m_thisRun.remove(base);
        return true;
    }
    m_thisRun.insert(base, allowed);
    return false;
}

} // namespace tervio
