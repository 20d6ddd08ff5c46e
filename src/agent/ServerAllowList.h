#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace tervio {

// The web servers the user allowed (or refused) to drive this program, kept in an INI file beside
// it:
//   [permitidos]        [rechazados]
//   1=http://ris.example/   1=http://other.example:8080/app/
// Servers are compared by their normalised base address.
class ServerAllowList
{
public:
    enum class Verdict { Allowed, Refused, Unknown };

    static QString defaultPath(); // ProgramFolder() + "servidores.ini"

    explicit ServerAllowList(QString iniPath = defaultPath());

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
    QString m_path;
    QHash<QString, bool> m_thisRun;
};

} // namespace tervio
