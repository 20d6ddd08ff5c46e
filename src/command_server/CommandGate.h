#pragma once

#include "ServerAllowList.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tervio {

// Decides whether a command of a web page may make its server's requests, from the allowed servers and
// the page that asked (its origin, from the request's Origin or Referer header):
// - a page that names its origin must be approved: the server's own origin, or the origin of an allowed
//   server (a hospital whose page and server differ lists both); any other command is dropped;
// - an unknown server is asked about only when the page is the server's own origin, and an origin the
//   user refused is not asked about again; commands without Origin or Referer (old browsers, the
//   development page) are asked about as before, until the user refuses one of them;
// - every drop is logged, and each server reached without Origin or Referer is logged once.
// Main thread only.
class CommandGate
{
public:
    enum class Decision { Run, Drop, Ask };
    struct Outcome
    {
        Decision decision = Decision::Drop;
        QString base; // the normalised server address: the only one requests may use
    };

    explicit CommandGate(ServerAllowList& allowList) : m_allowList(allowList) {}

    Outcome check(const QString& server, const std::optional<QString>& askingOrigin);
    // The user's answer to the question that check() asked for; false when the command is dropped.
    bool answered(const QString& base, const std::optional<QString>& askingOrigin, bool allowed);

    // "¿Permitir que <base> use Tervio Desktop?"
    static QString question(const QString& base);

private:
    bool pageApproved(const QString& base, const QString& origin) const;
    void drop(const QString& why);

    ServerAllowList& m_allowList;
    QSet<QString> m_loggedWithoutOrigin;
    bool m_refusedWithoutOrigin = false;
};

} // namespace tervio
