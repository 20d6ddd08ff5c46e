/*
 * Finds out whether the session can show a tray icon, and sends desktop notifications over D-Bus.
 * HostPresent asks the session bus first and turns to the X11 selection only when that says no;
 * both checks wait for their answers. Notify returns at once and learns of a failure later,
 * through the event loop, so it needs a running application object. No result is kept between
 * calls, so each call sees the session as it is then.
 */
#include "DesktopTray.h"

#include "TLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QVariantMap>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace tervio::DesktopTray {

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// xcb allocates its replies with malloc and leaves them to the caller, so they need free() and not
// delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

bool StatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without this check, the call below to a name nobody owns could make the bus try to start a
    // service.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(WatcherService))
        return false;
    QDBusMessage get =
        QDBusMessage::createMethodCall(WatcherService, QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks for at most 2 seconds. A timeout comes back as an error message, so it falls under
    // the rule below and counts as a host.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    // A watcher that cannot say counts as a host: it is what panels run.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return true;
    // Properties.Get wraps its value in a D-Bus variant, hence the two steps to reach the bool.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool XEmbedTray()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The connection belongs to Qt and must not be closed here.
    xcb_connection_t* c = native ? native->connection() : nullptr;
    if (!c || xcb_connection_has_error(c))
        return false;
    // The selection is per screen: the screen number is what follows the dot of DISPLAY.
    const QString display = qEnvironmentVariable("DISPLAY");
    const qsizetype dot = display.lastIndexOf(QLatin1Char('.'));
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    // ":0.1" gives "1". ":0" has no dot and gives "0". In "pc.lan:0" the dot comes before the
    // colon, so it is part of the host name and the screen is "0".
    const QString screen = dot > colon ? display.mid(dot + 1) : QStringLiteral("0");
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + screen.toLatin1();
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
    if (!atom)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    // The atom exists even when no tray runs, because the request above creates it if needed; only
    // an owner window proves there is a tray.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

bool HostPresent()
{
    return StatusNotifierHost() || XEmbedTray();
}

void Notify(const QString& summary, const QString& body)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tervio-desktop"));
    // The notification specification wants a byte here, so the uchar type matters; 1 is normal
    // urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    // Kept until the user closes it (timeout 0): it says how to reach the program at all.
    notify << QStringLiteral("Tervio Desktop") << 0U << QStringLiteral("tervio-desktop") << summary << body
           << QStringList() << hints << 0;
    // The watcher must outlive this function to receive the reply. It deletes itself then; qApp as
    // parent covers an exit before that.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* call) {
        if (call->isError())
            AppLog().Write(QStringLiteral("No se pudo mostrar el aviso del escritorio: ") + call->error().message());
        call->deleteLater();
    });
}

} // namespace tervio::DesktopTray
