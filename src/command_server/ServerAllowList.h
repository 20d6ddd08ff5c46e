#pragma once

#include "ServerPolicy.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tervio {

// The web servers the user allowed (or refused) to drive this program, kept in an INI file beside
// it:
//   [permitidos]        [rechazados]
//   1=http://ris.example/   1=http://other.example:8080/app/
// Servers are compared by their normalised base address. The administrator's policy (a servidores.ini
// of the same form that users cannot write, see ServerPolicy) comes first: its servers are allowed or
// refused for every user, whatever the user's own file says. It is read again when it changes; the
// lines it leaves out are logged once per change.
class ServerAllowList
{
public:
    enum class Verdict { Allowed, Refused, Unknown };

    static QString defaultPath();       // ProgramFolder() + "servidores.ini"
    static QString defaultPolicyPath(); // WorkFolders::programPlace().policyFile: none for a build

    explicit ServerAllowList(QString iniPath = defaultPath(), QString policyPath = defaultPolicyPath());

    // ServerUrl::normaliseBase.
    static std::optional<QString> normalise(const QString& server);

    Verdict verdict(const QString& base) const;
    // True when an allowed (wanted Allowed) or refused (wanted Refused) server lies on `origin`
    // (scheme://host[:port]).
    bool originListed(const QString& origin, Verdict wanted) const;
    // Keeps the user's answer in the file; when the file cannot be written it is kept for this run only
    // and false is returned.
    bool remember(const QString& base, bool allowed);

private:
    const ServerPolicy& policy() const;

    QString m_path;
    QString m_policyPath;
    QHash<QString, bool> m_thisRun;
    mutable ServerPolicy m_policy;
    mutable QString m_policyStamp; // size and time of the file last read, or "none"
};

} // namespace tervio
