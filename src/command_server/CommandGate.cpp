/*
 * Decides whether a command that names a server may run, is dropped, or must first be put to the
 * user. check() normalises the server, tests the asking page's origin and then looks up the
 * remembered verdict; only an unknown server can lead to a question. The user's reply comes back
 * through answered(), which stores it in the same allow list that check() consults.
 */
#include "CommandGate.h"

#include "ServerUrl.h"
#include "SessionProperties.h"
#include "TLog.h"

namespace tervio {

QString CommandGate::question(const QString& base)
{
    return QStringLiteral("¿Permitir que %1 use Tervio Desktop?").arg(base);
}

void CommandGate::drop(const QString& why)
{
    AppLog().Write(QStringLiteral("Comando descartado: ") + why);
}

bool CommandGate::pageApproved(const QString& base, const QString& origin) const
{
    // A page may use a server of its own origin, or any server once its origin is listed as
    // allowed; the server's verdict is still checked afterwards.
    return origin == ServerUrl::originOf(base) || m_allowList.originListed(origin, ServerAllowList::Verdict::Allowed);
}

CommandGate::Outcome CommandGate::check(const QString& server, const std::optional<QString>& askingOrigin)
{
    Outcome outcome;
    const std::optional<QString> base = ServerAllowList::normalise(server);
    if (!base) {
        drop(QStringLiteral("dirección de servidor no válida \"%1\"").arg(LogSafeText(server)));
        return outcome;
    }
    outcome.base = *base;
    if (askingOrigin) {
        if (!pageApproved(*base, *askingOrigin)) {
            drop(QStringLiteral("la página de %1 no puede usar el servidor %2").arg(LogSafeText(*askingOrigin), *base));
            return outcome;
        }
    } else if (!m_loggedWithoutOrigin.contains(*base)) {
        // Remembered so that repeated commands for one server log this line once.
        m_loggedWithoutOrigin.insert(*base);
        AppLog().Write(QStringLiteral("Comando sin Origin ni Referer para el servidor %1").arg(*base));
    }

    switch (m_allowList.verdict(*base)) {
    case ServerAllowList::Verdict::Allowed:
        outcome.decision = Decision::Run;
        return outcome;
    case ServerAllowList::Verdict::Refused:
        drop(QStringLiteral("servidor no permitido %1").arg(*base));
        return outcome;
    case ServerAllowList::Verdict::Unknown:
        break;
    }
    // Only the server's own page may ask the user, and a refused origin never again: a page cannot raise
    // one question after another by inventing servers.
    const QString serverOrigin = ServerUrl::originOf(*base);
    // A page with an allowed origin gets this far for a server elsewhere, but cannot raise the
    // question for it. Commands without an origin may, until the user refuses one of them.
    if (askingOrigin ? *askingOrigin != serverOrigin : m_refusedWithoutOrigin) {
        drop(QStringLiteral("servidor sin permiso %1 pedido desde %2")
                 .arg(*base, askingOrigin ? LogSafeText(*askingOrigin) : QStringLiteral("una página sin Origin ni Referer")));
        return outcome;
    }
    if (m_allowList.originListed(serverOrigin, ServerAllowList::Verdict::Refused)) {
        drop(QStringLiteral("servidor sin permiso %1 en un origen rechazado").arg(*base));
        return outcome;
    }
    outcome.decision = Decision::Ask;
    return outcome;
}

bool CommandGate::answered(const QString& base, const std::optional<QString>& askingOrigin, bool allowed)
{
    // A failed save is only logged; the user's reply still decides this command.
    if (!m_allowList.remember(base, allowed))
        AppLog().Write(QStringLiteral("No se pudo guardar la respuesta para %1 en %2").arg(base, ServerAllowList::defaultPath()));
    if (allowed)
        return true;
    // With no origin to hold the refusal against, it counts for every later unknown server asked
    // for without one.
    if (!askingOrigin)
        m_refusedWithoutOrigin = true;
    drop(QStringLiteral("servidor no permitido %1").arg(base));
    return false;
}

} // namespace tervio
