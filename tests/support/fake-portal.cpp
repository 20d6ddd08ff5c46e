// A stand-in for the desktop's global shortcuts portal on the session bus, speaking
// org.freedesktop.portal.GlobalShortcuts as its published interface gives it: CreateSession and
// BindShortcuts answer with a Request object path built from the caller's name and its handle_token, then
// send that Request's Response signal (0 and the results: session_handle, shortcuts); the version
// property reads 1; Activated(session, id, timestamp, options) is sent when a test calls
// org.tervio.test.FakePortal.Activate(id). Each call is printed as a JSON line on stdout
// ({"call": "BindShortcuts", "shortcuts": [{"id": ..., "description": ..., "preferred_trigger": ...}]}).
//
//   fake-portal [--refuse]      --refuse: BindShortcuts answers 2 (the user cancelled)
//
// Prints "ready" on stdout once its name is owned.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

// One entry of a shortcuts list as it travels on the bus: an id followed by a map of named
// properties. The two operators below turn it into and out of a D-Bus structure with signature
// (sa{sv}), so the field order here, in the writer and in the reader must agree.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(Shortcut)

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& shortcut)
{
    // beginStructure and endStructure make the two values one structure. Without them a list of
    // shortcuts would be marshalled as loose strings and maps, which no longer matches the
    // signature.
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

// Reads the fields in the order the writer put them. QtDBus reads from a const argument and writes
// to a non-const one, hence the differing parameter types.
const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& shortcut)
{
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

namespace {

// Serves as the registered object, as the sender path of Activated and as the prefix of each
// session and request path.
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Shortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Flushes after each line because stdout is block buffered when it is a pipe, and a waiting test
// would otherwise not see the call.
void Print(const QJsonObject& line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Turns the caller's unique bus name into one object path element: the leading colon is cut and
// dots become underscores, as a path element allows neither. For example ":1.42" gives "1_42".
QString SenderLabel(const QDBusMessage& message)
{
    QString sender = message.service().mid(1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// A virtual object gets maps still packed in a QDBusArgument, so a plain toMap() would not unpack
// them. A missing argument gives an empty map.
QVariantMap Options(const QVariant& argument)
{
    return qdbus_cast<QVariantMap>(argument);
}

// Being a virtual object, it receives whole messages in handleMessage and picks the answer by
// interface and member name, with no slots involved. It remembers a single session, the latest one
// created.
class Portal : public QDBusVirtualObject
{
public:
    explicit Portal(bool refuse) : m_refuse(refuse) {}

    // Names the interface without its methods; what gets answered is decided in handleMessage, not
    // by this text.
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\"/>");
    }

    // Returns true once a reply has been sent. False leaves the message to QtDBus, which answers
    // the caller with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Arguments are read with value(n) throughout, which gives an invalid QVariant instead of
        // failing when the caller sent fewer.
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get") && args.value(0).toString() == Shortcuts &&
            args.value(1).toString() == QLatin1String("version")) {
            // Get returns a variant, so the number is wrapped in QDBusVariant; 1U makes it an
            // unsigned 32-bit value inside.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1U))));
            return true;
        }
        if (message.interface() == QLatin1String("org.tervio.test.FakePortal") &&
            message.member() == QLatin1String("Activate")) {
            // Needs an earlier CreateSession, since that is what fills in the session path sent
            // here.
            QDBusMessage signal = QDBusMessage::createSignal(Path, Shortcuts, QStringLiteral("Activated"));
            signal << QVariant::fromValue(QDBusObjectPath(m_session)) << args.value(0).toString()
                   << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
            // The signal goes out before the reply, so Activated is already sent when the test's
            // Activate call returns.
            connection.send(signal);
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != Shortcuts)
            return false;
        if (message.member() == QLatin1String("CreateSession")) {
            const QVariantMap options = Options(args.value(0));
            // A caller ":1.42" with session_handle_token "t1" gets
            // /org/freedesktop/portal/desktop/session/1_42/t1. A second CreateSession replaces the
            // path that Activated uses.
            m_session = Path + QStringLiteral("/session/") + SenderLabel(message) + QLatin1Char('/') +
                        options.value(QStringLiteral("session_handle_token")).toString();
            Print({{QStringLiteral("call"), QStringLiteral("CreateSession")}});
            // The handle goes out as a plain string here, whereas Activated carries the same path
            // as an object path.
            answer(message, connection, options, 0, {{QStringLiteral("session_handle"), m_session}});
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts")) {
            // The options are the fourth argument, after the session, the shortcuts and one that
            // is not read.
            const QVariantMap options = Options(args.value(3));
            QJsonArray listed;
            QList<Shortcut> bound;
            for (const Shortcut& asked : qdbus_cast<QList<Shortcut>>(args.value(1))) {
                const QString description = asked.properties.value(QStringLiteral("description")).toString();
                const QString trigger = asked.properties.value(QStringLiteral("preferred_trigger")).toString();
                listed.append(QJsonObject{{QStringLiteral("id"), asked.id},
                                          {QStringLiteral("description"), description},
                                          {QStringLiteral("preferred_trigger"), trigger}});
                // Each trigger asked for is reported back as the one granted, under the key
                // trigger_description instead of preferred_trigger.
                bound.append(
                    {asked.id,
                     {{QStringLiteral("description"), description}, {QStringLiteral("trigger_description"), trigger}}});
            }
            Print({{QStringLiteral("call"), QStringLiteral("BindShortcuts")},
                   {QStringLiteral("session"), qvariant_cast<QDBusObjectPath>(args.value(0)).path()},
                   {QStringLiteral("shortcuts"), listed}});
            // A refusal is still printed with its full list above; only the answer differs, being
            // 2 with an empty map.
            answer(message, connection, options, m_refuse ? 2 : 0,
                   m_refuse ? QVariantMap() : QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            return true;
        }
        return false;
    }

private:
    // The method's reply is the Request's path; the results follow as that Request's Response signal.
    static void answer(const QDBusMessage& message, const QDBusConnection& connection, const QVariantMap& options,
                       uint response, const QVariantMap& results)
    {
        // The path depends only on the caller's name and its handle_token, so a caller can work it
        // out and subscribe to Response before it makes the call.
        const QString request = Path + QStringLiteral("/request/") + SenderLabel(message) + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
    }

    bool m_refuse;
    QString m_session;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Sending the bound list inside a QVariant needs both types registered; the list's signature
    // is built from that of its element.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    const bool refuse = app.arguments().contains(QStringLiteral("--refuse"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(refuse);
    // The object is registered before the name is claimed, so a client that sees the name appear
    // finds the object there. If the first step fails, the name is not claimed.
    if (!bus.registerVirtualObject(Path, &portal) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake-portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
