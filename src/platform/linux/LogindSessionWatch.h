#pragma once

#include "ISessionWatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tervio {

// Session events of our own login session from systemd-logind on the system bus:
//   Active false -> ConsoleDisconnect (another session took the seat: user switch, remote take-over),
//   Active true  -> ConsoleConnect,
//   Lock signal or LockedHint true    -> SessionLock,
//   Unlock signal or LockedHint false -> SessionUnlock,
// a Lock request followed by the locker's LockedHint being one event.
// Without logind, a screensaver service on the session bus (org.freedesktop.ScreenSaver or
// org.gnome.ScreenSaver, signal ActiveChanged) gives the lock events. With neither, registration fails.
class LogindSessionWatch final : public QObject, public ISessionWatch
{
    Q_OBJECT

public:
    enum class Source
    {
        None,
        Logind,
        ScreenSaver
    };

    explicit LogindSessionWatch(QObject* parent = nullptr);
    ~LogindSessionWatch() override;

    bool registerNotifications(Handler handler) override;
    void unregisterNotifications() override;

    Source source() const { return m_source; }
    // The login session's object path while watching logind.
    QString sessionPath() const { return m_sessionPath; }

    // Longest wait for one answer of a bus service.
    static constexpr int CallTimeoutMs = 3000;

private slots:
    void onLock();
    void onUnlock();
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    bool watchLogind();
    bool watchScreenSaver();
    QString findOwnSession(const QDBusConnection& bus) const;
    bool readSessionProperty(const QString& name, bool& value) const;
    void setLockedHint(bool locked);
    void setActive(bool active);
    void deliver(SessionEvent event);

    Handler m_handler;
    Source m_source = Source::None;
    QString m_sessionPath;
    QString m_screenSaverService;
    bool m_active = true;
    bool m_lockedHint = false;   // what the locker last reported
    bool m_lockReported = false; // the last lock event delivered was SessionLock
};

} // namespace tervio
