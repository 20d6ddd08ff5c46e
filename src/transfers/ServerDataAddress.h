#pragma once

#include <QString>
#include <QUrl>

namespace tervio::ServerDataAddress {

// The local command server's port: nothing the web server sends may make the agent call itself.
inline constexpr int AgentPort = 7140;

// Why an address taken from the web server's data (a POSTSAVE value, ...) may not be fetched by a window
// whose requests go to `server` (its base, or any of its request addresses); empty when it may. Such an
// address must be on the window's server: the same scheme, host and port, so a loopback or link-local
// address only when the server itself is one; and never the agent's own port on this machine. The reason
// names the address's origin only: its path and query may carry exam data.
QString refusal(const QUrl& address, const QUrl& server);

} // namespace tervio::ServerDataAddress
