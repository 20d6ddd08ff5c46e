/*
 * Registers the hotkeys with the desktop's portal in an asynchronous chain that needs a running
 * event loop. Creating a session comes first; its answer supplies the handle with which the
 * shortcuts are bound, and the answer to that tells which ids the desktop accepted. Each step goes
 * through request(), which listens for the Response signal before it sends the call. Afterwards
 * activations are matched by id against HotkeyTable, while failures are kept in m_problem and
 * announced through the status handler.
 */
#include "PortalHotkeys.h"

#include "TLog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tervio {

// One entry of a(sa{sv}): a shortcut's id and its properties ("description", "preferred_trigger").
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

// Qt derives the D-Bus signature (sa{sv}) from what is written here, so field order and types must
// stay as the portal expects them, and operator>> must read them in the same order.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut)
{
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut)
{
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

} // namespace tervio

// The macro has to stand at global scope, which is why the namespace is closed and reopened around
// it.
Q_DECLARE_METATYPE(tervio::PortalShortcut)

namespace tervio {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
constexpr int AnswerMs = 2000;

QDBusConnection Bus()
{
    return QDBusConnection::sessionBus();
}

} // namespace

PortalHotkeys::PortalHotkeys()
{
    // Both the element and the list need registering before the first BindShortcuts call; without
    // that QtDBus cannot marshal the argument.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalHotkeys::~PortalHotkeys()
{
    unregisterAll();
}

bool PortalHotkeys::Available()
{
    // The portal is started by the bus on demand: asking for the interface's version starts it.
    QDBusMessage get = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Only the arrival of a reply counts, not the version number in it. The question may block for
    // up to AnswerMs.
    get << ShortcutsInterface << QStringLiteral("version");
    return Bus().isConnected() && Bus().call(get, QDBus::Block, AnswerMs).type() == QDBusMessage::ReplyMessage;
}

// A Super key with character 'z' gives "LOGO+z", a key without Super and with '1' gives
// "CTRL+ALT+1".
QString PortalHotkeys::PreferredTrigger(const HotkeyDefinition& key)
{
    return (key.super ? QStringLiteral("LOGO+") : QStringLiteral("CTRL+ALT+")) + QChar::fromLatin1(key.character);
}

// True means only that the first request was sent. Whether the keys work is known later, when
// onStatus is called and refused() and unavailableReason() can be read.
bool PortalHotkeys::registerAll(PressHandler onPress, StatusHandler onStatus)
{
    m_onPress = std::move(onPress);
    m_onStatus = std::move(onStatus);
    Bus().connect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(Activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("tervio_desktop"));
    return request(QStringLiteral("CreateSession"), {options}, SLOT(sessionCreated(uint, QVariantMap)));
}

void PortalHotkeys::unregisterAll()
{
    Bus().disconnect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"), this,
                     SLOT(Activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (m_session.isEmpty())
        return;
    // Closing the session gives up its shortcuts. No answer is awaited, so the destructor does not
    // block on the portal.
    Bus().asyncCall(QDBusMessage::createMethodCall(
        PortalService, m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    m_session.clear();
    m_bound.clear();
}

// Without a session nothing is listed; with one, a key counts as refused while its id is missing
// from m_bound.
QStringList PortalHotkeys::refused() const
{
    if (m_session.isEmpty())
        return {};
    QStringList out;
    for (const HotkeyDefinition& key : HotkeyTable) {
        if (!m_bound.contains(QLatin1String(key.name)))
            out << QLatin1String(key.shortcut);
    }
    return out;
}

QString PortalHotkeys::unavailableReason() const
{
    return m_problem;
}

// The last argument must be the options map: it is taken off, given the token and put back. `slot`
// must accept Response's (uint, QVariantMap). False means the subscription failed; an error of the
// call itself arrives later through fail().
bool PortalHotkeys::request(const QString& method, QList<QVariant> arguments, const char* slot)
{
    // The answer comes as a signal on a path made of our bus name and a token: listened to before the call,
    // so it cannot come first.
    const QString token = QStringLiteral("tervio%1").arg(++m_requests);
    // With the bus name ":1.42" and the first token this gives "1_42" and the path
    // ".../request/1_42/tervio1".
    QString sender = Bus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    if (!Bus().connect(PortalService, path, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), this, slot)) {
        fail(QStringLiteral("no hay conexión con el bus de la sesión"));
        return false;
    }
    // Kept so that the answering slot can end its subscription. One field is enough because the
    // second request starts only after the first was answered.
    m_requestPath = path;
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, method);
    call.setArguments(arguments);
    // Reports only a call that fails outright; the actual result comes through the Response
    // signal.
    auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError())
            fail(method + QStringLiteral(": ") + done->error().message());
    });
    return true;
}

void PortalHotkeys::sessionCreated(uint response, const QVariantMap& results)
{
    // Must come before the next request(), which overwrites m_requestPath.
    Bus().disconnect(PortalService, m_requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                     QStringLiteral("Response"), this, SLOT(sessionCreated(uint, QVariantMap)));
    // A string in the portal's documentation, an object path in some versions.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    m_session = handle.canConvert<QDBusObjectPath>() && handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                    ? handle.value<QDBusObjectPath>().path()
                    : handle.toString();
    // 0 is the portal's code for success. Clearing m_session makes refused() and unregisterAll()
    // treat the session as never opened.
    if (response != 0 || m_session.isEmpty()) {
        m_session.clear();
        fail(QStringLiteral("el escritorio no abrió una sesión de atajos globales"));
        return;
    }
    QList<PortalShortcut> shortcuts;
    for (const HotkeyDefinition& key : HotkeyTable) {
        // The id is the key's name; Activated() and refused() look for the same text.
        shortcuts.append({QLatin1String(key.name),
                          {{QStringLiteral("description"), HotkeyDescription(key.key)},
                           {QStringLiteral("preferred_trigger"), PreferredTrigger(key)}}});
    }
    // The handle is wrapped as an object path because a plain string would be sent with the wrong
    // D-Bus type.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(), QVariantMap()},
            SLOT(shortcutsBound(uint, QVariantMap)));
}

void PortalHotkeys::shortcutsBound(uint response, const QVariantMap& results)
{
    Bus().disconnect(PortalService, m_requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                     QStringLiteral("Response"), this, SLOT(shortcutsBound(uint, QVariantMap)));
    if (response != 0) {
        fail(QStringLiteral("el escritorio no aceptó las teclas rápidas (respuesta %1)").arg(response));
        return;
    }
    m_bound.clear();
    // The nested list arrives still marshalled and is read through operator>> above. It may hold
    // fewer keys than were offered; refused() names the rest.
    const auto list = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
    for (const PortalShortcut& shortcut : list)
        m_bound << shortcut.id;
    AppLog().Write(QStringLiteral("Teclas rápidas: %1 de %2 registradas en el portal de atajos del escritorio")
                       .arg(m_bound.size())
                       .arg(HotkeyTable.size()));
    if (m_onStatus)
        m_onStatus();
}

void PortalHotkeys::Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                              const QVariantMap& options)
{
    // The subscription is to the portal's whole interface, so the session path picks out our own
    // activations.
    Q_UNUSED(timestamp)
    Q_UNUSED(options)
    if (session.path() != m_session || !m_onPress)
        return;
    for (const HotkeyDefinition& key : HotkeyTable) {
        if (id == QLatin1String(key.name)) {
            m_onPress(key.key);
            return;
        }
    }
}

void PortalHotkeys::fail(const QString& problem)
{
    m_problem = QStringLiteral("las teclas rápidas globales no están disponibles: ") + problem;
    if (m_onStatus)
        m_onStatus();
}

} // namespace tervio
