/*
 * Answers whether a server was allowed or refused, looking first at the answers held for this run
 * and then at the INI file, which is opened anew for each lookup that reaches it. remember() adds
 * an answer to the file and uses m_thisRun only when the write fails. verdict() and remember()
 * take the base as given, so callers normalise it first.
 */
#include "ServerAllowList.h"

#include "IniFile.h"
#include "ServerUrl.h"
#include "SystemRoutines.h"


namespace tervio {

namespace {

const QString AllowedSection = QStringLiteral("permitidos");
const QString RefusedSection = QStringLiteral("rechazados");

// True when an entry of `section` is `base`; with byOrigin, when an entry lies on the origin `base`.
bool listed(const IniFile& ini, const QString& section, const QString& base, bool byOrigin = false)
{
    const QStringList keys = ini.keys(section);
    for (const QString& key : keys) {
        // Entries are normalised as they are read, so differences in spelling do not prevent a
        // match; an entry that cannot be normalised is skipped.
        const std::optional<QString> entry = ServerAllowList::normalise(ini.readString(section, key, QString()).trimmed());
        if (entry && (byOrigin ? ServerUrl::originOf(*entry) : *entry) == base)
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
    return ServerUrl::normaliseBase(server);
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

bool ServerAllowList::originListed(const QString& origin, Verdict wanted) const
{
    for (auto it = m_thisRun.constBegin(); it != m_thisRun.constEnd(); ++it) {
        // The stored bool is true for an allowed server, so the comparison selects the wanted kind
        // of answer.
        if (it.value() == (wanted == Verdict::Allowed) && ServerUrl::originOf(it.key()) == origin)
            return true;
    }
    return listed(IniFile(m_path), wanted == Verdict::Allowed ? AllowedSection : RefusedSection, origin, true);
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
        // Keys 1, 2 and 7 give 8: gaps are not filled and keys that are not numbers are ignored,
        // so the new entry does not replace a numbered one.
        if (isNumber && number >= next)
            next = number + 1;
    }
    if (ini.writeString(section, QString::number(next), base)) {
        // An older answer left here would hide the one just written, since verdict() looks in
        // m_thisRun first.
        m_thisRun.remove(base);
        return true;
    }
    m_thisRun.insert(base, allowed);
    return false;
}

} // namespace tervio
