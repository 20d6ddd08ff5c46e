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

    // scheme://host[:port]/path/ with scheme and host lower-cased and a default port dropped. Empty when
    // the address is no base a request can be appended to: not http(s), no host, user info, a query or
    // fragment, or a path not ending with "/".
    static std::optional<QString> normalise(const QString& server);

    Verdict verdict(const QString& base) const;
    // Keeps the user's answer in the file; when the file cannot be written it is kept for this run only
    // and false is returned.
    bool remember(const QString& base, bool allowed);

private:
    QString m_path;
    QHash<QString, bool> m_thisRun;
};

} // namespace tervio
