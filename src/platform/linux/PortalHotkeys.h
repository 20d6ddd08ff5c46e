#pragma once

#include "IHotkeys.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

namespace tervio {

// The global hotkeys through the desktop's global shortcuts portal (org.freedesktop.portal.GlobalShortcuts,
// KDE Plasma 5.27 and later on Wayland): one session per run, the nine keys bound to it with their usual
// combinations as preferred triggers (the desktop may ask the user once, and lets them change the keys
// in its settings), each activation handed on like an X11 grab's press.
class PortalHotkeys final : public QObject, public IHotkeys
{
    Q_OBJECT

public:
    PortalHotkeys();
    ~PortalHotkeys() override;

    // The session bus has a portal that offers global shortcuts.
    static bool Available();
    // The trigger the portal is offered for a key, in the shortcuts specification's form ("LOGO+z").
    static QString PreferredTrigger(const HotkeyDefinition& key);

    bool registerAll(PressHandler onPress, StatusHandler onStatus = {}) override;
    void unregisterAll() override;
    QStringList refused() const override;
    QString unavailableReason() const override;

private slots:
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    void Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

private:
    // Calls a portal method that answers through a Request object's Response signal, delivered to `slot`.
    bool request(const QString& method, QList<QVariant> arguments, const char* slot);
    void fail(const QString& problem);

    PressHandler m_onPress;
    StatusHandler m_onStatus;
    QString m_session;
    QString m_requestPath;
    QStringList m_bound;
    QString m_problem;
    int m_requests = 0;
};

} // namespace tervio
