/*
 * Turns lock, unlock and seat changes of the login session into SessionEvent calls on one handler.
 * Registration tries logind on the system bus first, then a screensaver service on the session
 * bus; m_source records which of them holds our subscriptions, so that unregistering can undo
 * exactly those. Bus signals arrive in the slots while the event loop runs. There m_active,
 * m_lockedHint and m_lockReported hold what is already known, and repeats are dropped against them
 * before deliver() calls the handler.
 */
#include "LogindSessionWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <unistd.h>

namespace tervio {

namespace {

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The path is used only to ask GetActive; the subscription to ActiveChanged accepts any path of
// the service.
struct ScreenSaverService
{
    QString service;
    QString path;
    QString interfaceName;
};

// KDE and others publish the freedesktop name, GNOME its own; both signal ActiveChanged(bool).
const ScreenSaverService ScreenSavers[] = {
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
     QStringLiteral("org.freedesktop.ScreenSaver")},
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
     QStringLiteral("org.gnome.ScreenSaver")},
};

// Blocks the calling thread until the answer or the time limit. A failure or timeout comes back as
// an error message, not as an exception, so callers must check the reply's type.
QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interfaceName,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interfaceName, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, LogindSessionWatch::CallTimeoutMs);
}

// Every failure ends as an empty string: an error reply, a reply without arguments, or a first
// argument that is not an object path, which value() turns into a default one.
QString ObjectPathOf(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// A property value in a reply or a change list arrives either bare or wrapped in a D-Bus variant.
QVariant Unwrapped(const QVariant& value)
{
    // Only an exact QDBusVariant is opened, and only one layer of it; anything else passes through
    // untouched.
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

LogindSessionWatch::LogindSessionWatch(QObject* parent) : QObject(parent) {}

LogindSessionWatch::~LogindSessionWatch()
{
    unregisterNotifications();
}

// Drops an earlier registration first, so registering again replaces the handler instead of
// doubling the signals. On failure the handler is released and the object is as if never
// registered.
bool LogindSessionWatch::registerNotifications(Handler handler)
{
    unregisterNotifications();
    m_handler = std::move(handler);
    if (watchLogind() || watchScreenSaver())
        return true;
    m_handler = nullptr;
    return false;
}

// May be called at any time: with Source::None it only resets the fields. The disconnect arguments
// have to mirror the connect calls in watchLogind() and watchScreenSaver(), otherwise a
// subscription stays behind.
void LogindSessionWatch::unregisterNotifications()
{
    if (m_source == Source::Logind) {
        QDBusConnection bus = QDBusConnection::systemBus();
        bus.disconnect(Login1Service, m_sessionPath, SessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
        bus.disconnect(Login1Service, m_sessionPath, SessionInterface, QStringLiteral("Unlock"), this,
                       SLOT(onUnlock()));
        bus.disconnect(Login1Service, m_sessionPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                       SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    } else if (m_source == Source::ScreenSaver) {
        for (const ScreenSaverService& saver : ScreenSavers) {
            if (saver.service == m_screenSaverService)
                QDBusConnection::sessionBus().disconnect(saver.service, QString(), saver.interfaceName,
                                                         QStringLiteral("ActiveChanged"), this,
                                                         SLOT(onScreenSaverActiveChanged(bool)));
        }
    }
    // Cleared only now, because the disconnects above need the path and the service name.
    m_source = Source::None;
    m_sessionPath.clear();
    m_screenSaverService.clear();
    m_handler = nullptr;
}

// Tries the session id of the environment, then our process id, then "auto"; empty when none gives
// a path. Each question may block for CallTimeoutMs, so a silent logind can cost 3 x 3000 ms = 9 s
// here.
QString LogindSessionWatch::findOwnSession(const QDBusConnection& bus) const
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (!id.isEmpty()) {
        const QString path =
            ObjectPathOf(Call(bus, Login1Service, Login1Path, ManagerInterface, QStringLiteral("GetSession"), {id}));
        if (!path.isEmpty())
            return path;
    }
    QString path = ObjectPathOf(Call(bus, Login1Service, Login1Path, ManagerInterface,
                                     QStringLiteral("GetSessionByPID"), {static_cast<uint>(::getpid())}));
    if (path.isEmpty()) {
        // Started outside any session (a user service): logind's "auto" is the user's display session.
        path = ObjectPathOf(Call(bus, Login1Service, Login1Path, ManagerInterface, QStringLiteral("GetSession"),
                                 {QStringLiteral("auto")}));
    }
    return path;
}

// Needs m_sessionPath to be set. On failure `value` keeps what it had, so a caller can put its
// default there beforehand.
bool LogindSessionWatch::readSessionProperty(const QString& name, bool& value) const
{
    const QDBusMessage reply = Call(QDBusConnection::systemBus(), Login1Service, m_sessionPath, PropertiesInterface,
                                    QStringLiteral("Get"), {SessionInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant v = Unwrapped(reply.arguments().constFirst());
    // toBool() would make a truth value of numbers and strings too; only a real boolean counts.
    if (v.typeId() != QMetaType::Bool)
        return false;
    value = v.toBool();
    return true;
}

// Subscribes before reading the current state, so a change between the two steps still arrives as
// a signal.
bool LogindSessionWatch::watchLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    const QString path = findOwnSession(bus);
    if (path.isEmpty())
        return false;
    m_sessionPath = path;

    bool ok = bus.connect(Login1Service, path, SessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
    // `&& ok` stands last so that this connect is attempted even when the one before failed.
    ok = bus.connect(Login1Service, path, SessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock())) && ok;
    ok = bus.connect(Login1Service, path, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))) &&
         ok;
    m_source = Source::Logind; // so that a partial failure is undone
    if (!ok) {
        // unregisterNotifications() clears the handler, but registerNotifications() goes on to
        // watchScreenSaver() with it, so it is set aside and put back.
        Handler handler = std::move(m_handler);
        unregisterNotifications();
        m_handler = std::move(handler);
        return false;
    }
    // Changes are reported against what the session was when we started watching.
    m_active = true;
    // Unlocked and active are the defaults that remain when a property cannot be read.
    m_lockedHint = false;
    readSessionProperty(QStringLiteral("Active"), m_active);
    readSessionProperty(QStringLiteral("LockedHint"), m_lockedHint);
    // A session found locked counts as already reported: no SessionLock is sent for it, but its
    // unlocking will be.
    m_lockReported = m_lockedHint;
    return true;
}

// The first service that is running, answers GetActive and accepts the subscription is used. This
// source says nothing about the seat, so no console events come from it.
bool LogindSessionWatch::watchScreenSaver()
{
    // With no address known, asking for the session bus would autolaunch a bus daemon that outlives us.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    for (const ScreenSaverService& saver : ScreenSavers) {
        // Calling a name that the bus can activate may start its service; asking for a current
        // owner first limits the question to savers already running.
        if (!bus.interface()->isServiceRegistered(saver.service).value())
            continue;
        const QDBusMessage reply =
            Call(bus, saver.service, saver.path, saver.interfaceName, QStringLiteral("GetActive"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            continue;
        // Any path: KDE signals from /ScreenSaver as well as from the freedesktop path.
        if (!bus.connect(saver.service, QString(), saver.interfaceName, QStringLiteral("ActiveChanged"), this,
                         SLOT(onScreenSaverActiveChanged(bool))))
            continue;
        m_source = Source::ScreenSaver;
        m_screenSaverService = saver.service;
        m_lockedHint = !reply.arguments().isEmpty() && Unwrapped(reply.arguments().constFirst()).toBool();
        m_lockReported = m_lockedHint;
        return true;
    }
    return false;
}

// Lock and Unlock are requests to the screen locker; LockedHint is what the locker reports back. A request
// followed by its hint is one event, and a locker that never reports still has its requests logged.
void LogindSessionWatch::onLock()
{
    // Lock sets m_lockReported and delivers SessionLock; the LockedHint true that follows equals
    // m_lockReported and is dropped in setLockedHint(). A Lock request while the hint is already
    // true changes nothing.
    if (m_lockedHint)
        return;
    m_lockReported = true;
    deliver(SessionEvent::SessionLock);
}

void LogindSessionWatch::onUnlock()
{
    if (m_lockedHint || !m_lockReported)
        return; // a locked session reports its unlocking through the hint
    m_lockReported = false;
    deliver(SessionEvent::SessionUnlock);
}

// The signal covers every interface of the session object, hence the check of the name. If one
// message carries both properties, the console event goes out before the lock event.
void LogindSessionWatch::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                             const QStringList& invalidated)
{
    if (interfaceName != SessionInterface)
        return;
    // Gives true only when a boolean was obtained, from the change list or, for a property merely
    // named as invalidated, by a blocking question to logind.
    const auto valueOf = [&](const QString& name, bool& value) {
        if (const auto it = changed.constFind(name); it != changed.constEnd()) {
            const QVariant v = Unwrapped(it.value());
            if (v.typeId() != QMetaType::Bool)
                return false;
            value = v.toBool();
            return true;
        }
        return invalidated.contains(name) && readSessionProperty(name, value);
    };
    bool value = false;
    if (valueOf(QStringLiteral("Active"), value))
        setActive(value);
    if (valueOf(QStringLiteral("LockedHint"), value))
        setLockedHint(value);
}

// Goes through the same filter as logind's hint, so a service that signals one change from two
// paths causes one event.
void LogindSessionWatch::onScreenSaverActiveChanged(bool active)
{
    setLockedHint(active);
}

void LogindSessionWatch::setLockedHint(bool locked)
{
    // Stored even when no event follows, because onLock() and onUnlock() decide by it.
    m_lockedHint = locked;
    if (locked == m_lockReported)
        return;
    m_lockReported = locked;
    deliver(locked ? SessionEvent::SessionLock : SessionEvent::SessionUnlock);
}

void LogindSessionWatch::setActive(bool active)
{
    if (active == m_active)
        return;
    // Updated before the handler runs: if the handler spins an event loop, a nested signal is
    // compared with the new state.
    m_active = active;
    deliver(active ? SessionEvent::ConsoleConnect : SessionEvent::ConsoleDisconnect);
}

void LogindSessionWatch::deliver(SessionEvent event)
{
    // The handler may open a box (its own event loop) in which unregistration can happen: keep a copy.
    if (Handler handler = m_handler)
        handler(event);
}

} // namespace tervio
