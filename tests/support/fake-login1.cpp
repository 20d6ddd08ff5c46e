// A stand-in for systemd-logind on the test's private system bus (DBUS_SYSTEM_BUS_ADDRESS): the Manager
// with GetSession/GetSessionByPID and one Session object with Active and LockedHint, Lock/Unlock signals
// and the Lock, Unlock, SetLockedHint and Activate methods of the real service. Tests drive it through
// those methods and through org.tervio.test.FakeLogin1 (SetActive, SetReportByInvalidation).
// With --screensaver it also owns org.freedesktop.ScreenSaver on the session bus (GetActive, SetActive,
// ActiveChanged); with --no-login1 only that.
//
//   fake-login1 [--session-id ID] [--active 0|1] [--locked 0|1] [--screensaver] [--no-login1]
//
// Prints "ready" on stdout once its names are owned.

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

// Used both as the interface of the Lock and Unlock signals and as the first argument of
// PropertiesChanged. It must equal the interface name declared on SessionAdaptor, or clients would
// not link the signals to the properties they read.
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// logind's object path label: letters and digits kept (not a leading digit), anything else as _xx.
QString PathLabel(const QString& id)
{
    QString out;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id.at(i);
        // The limit of 128 is needed because isLetter() also accepts accented letters. "c1" stays
        // "c1", "1" becomes "_31" and "a-b" becomes "a_2db".
        const bool plain = c.unicode() < 128 && (c.isLetter() || (c.isDigit() && i > 0));
        out += plain ? QString(c) : QStringLiteral("_%1").arg(c.unicode() & 0xFF, 2, 16, QLatin1Char('0'));
    }
    // An empty path element is not valid in D-Bus, so an empty id becomes a lone underscore.
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// The single state behind both adaptors: whichever interface changes it, the change passes through
// the setters here and is announced the same way.
class Session : public QObject
{
    Q_OBJECT

public:
    Session(QString id, bool active, bool locked) : m_id(std::move(id)), m_active(active), m_locked(locked) {}

    QString id() const { return m_id; }
    QString path() const { return QStringLiteral("/org/freedesktop/login1/session/") + PathLabel(m_id); }
    bool active() const { return m_active; }
    bool lockedHint() const { return m_locked; }

    // Announces even when the value stays the same, so a test can make a client handle a repeated
    // signal.
    void setActive(bool active)
    {
        m_active = active;
        changed(QStringLiteral("Active"), active);
    }
    void setLockedHint(bool locked)
    {
        m_locked = locked;
        changed(QStringLiteral("LockedHint"), locked);
    }
    // Applies to the signals that follow, until switched off again; nothing is sent for the switch
    // itself.
    void setReportByInvalidation(bool on) { m_invalidateOnly = on; }

    // Lock and Unlock are both methods and signals of the real interface: the signals are sent by hand.
    void emitSignal(const QString& name)
    {
        QDBusConnection::systemBus().send(QDBusMessage::createSignal(path(), SessionInterface, name));
    }

private:
    // Qt does not send PropertiesChanged for adaptor properties on its own, so it is built here.
    // Normally setActive(false) sends the map {Active: false} and an empty list; with
    // m_invalidateOnly it sends an empty map and the list ["Active"], and the client has to read
    // the property again to learn the value.
    void changed(const QString& name, bool value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        QVariantMap values;
        QStringList invalidated;
        if (m_invalidateOnly)
            invalidated << name;
        else
            values.insert(name, value);
        // The order is fixed by the standard signal: interface name, changed values, invalidated
        // names.
        signal << SessionInterface << values << invalidated;
        QDBusConnection::systemBus().send(signal);
    }

    QString m_id;
    bool m_active;
    bool m_locked;
    bool m_invalidateOnly = false;
};

// The login1 face of the session. It keeps no state and reads the session on each property
// request, so a read after a change gives the new value.
class SessionAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(bool LockedHint READ lockedHint)
    Q_PROPERTY(QString Name READ name)

public:
    explicit SessionAdaptor(Session* session) : QDBusAbstractAdaptor(session), m_session(session) {}
    QString id() const { return m_session->id(); }
    bool active() const { return m_session->active(); }
    bool lockedHint() const { return m_session->lockedHint(); }
    QString name() const { return QStringLiteral("tester"); }

public slots:
    // The real methods: Lock()/Unlock() ask the session's screen locker through the signals.
    void Lock() { m_session->emitSignal(QStringLiteral("Lock")); }
    void Unlock() { m_session->emitSignal(QStringLiteral("Unlock")); }
    void SetLockedHint(bool locked) { m_session->setLockedHint(locked); }
    // Can only turn the session active; turning it inactive goes through ControlAdaptor.
    void Activate() { m_session->setActive(true); }

private:
    Session* m_session;
};

// A second interface on the session's object path, for test controls kept apart from the login1
// interface.
class ControlAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tervio.test.FakeLogin1")

public:
    explicit ControlAdaptor(Session* session) : QDBusAbstractAdaptor(session), m_session(session) {}

public slots:
    void SetActive(bool active) { m_session->setActive(active); }
    void SetReportByInvalidation(bool on) { m_session->setReportByInvalidation(on); }

private:
    Session* m_session;
};

// Exported by its slots, without an adaptor. QDBusContext gives GetSession the current call, which
// it needs to answer with an error.
class Manager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit Manager(Session* session) : m_session(session) {}

public slots:
    QDBusObjectPath GetSession(const QString& id)
    {
        // There is one session, so "auto" leads to it whoever the caller is.
        if (id == m_session->id() || id == QLatin1String("auto"))
            return QDBusObjectPath(m_session->path());
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                       QStringLiteral("No session '%1' known").arg(id));
        // Needed by the signature only: sendErrorReply() has already answered the call, and Qt
        // does not send this value.
        return QDBusObjectPath();
    }
    // The process id is ignored: every process belongs to the one session.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(m_session->path()); }

private:
    Session* m_session;
};

// A separate lock state on the session bus. It starts from --locked but is not tied to the
// session's LockedHint afterwards: changing one leaves the other as it was.
class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit ScreenSaver(bool active) : m_active(active) {}

public slots:
    bool GetActive() { return m_active; }
    bool SetActive(bool active)
    {
        // Unlike the session's setters, this signals real changes only; setting the same value
        // again is silent.
        if (active != m_active) {
            m_active = active;
            emit ActiveChanged(active);
        }
        return true;
    }

signals:
    void ActiveChanged(bool active);

private:
    bool m_active;
};

// Writes to stderr, which leaves stdout to the "ready" line, and returns the exit code so that
// main() can return the call directly.
int Fail(const QString& what)
{
    std::fprintf(stderr, "fake-login1: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString sessionId = QStringLiteral("c1");
    bool active = true;
    bool locked = false;
    bool screenSaver = false;
    bool login1 = true;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Empty when the option is the last argument: a trailing "--active" then means inactive,
        // since anything but "1" counts as false.
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--session-id"))
            sessionId = next, ++i;
        else if (a == QLatin1String("--active"))
            active = next == QLatin1String("1"), ++i;
        else if (a == QLatin1String("--locked"))
            locked = next == QLatin1String("1"), ++i;
        else if (a == QLatin1String("--screensaver"))
            screenSaver = true;
        else if (a == QLatin1String("--no-login1"))
            login1 = false;
        else
            return Fail(QStringLiteral("unknown argument %1").arg(a));
    }

    Session session(sessionId, active, locked);
    Manager manager(&session);
    // Adaptors have to be children of the object they serve; the session deletes them, so no
    // pointer is kept. They are made before the session is registered.
    new SessionAdaptor(&session);
    new ControlAdaptor(&session);
    ScreenSaver saver(locked);

    if (login1) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return Fail(QStringLiteral("no system bus: %1").arg(bus.lastError().message()));
        // The objects are exported before the name is taken, so a client that sees the name appear
        // already finds them there.
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots))
            return Fail(QStringLiteral("cannot export the manager"));
        // Only the adaptors are exported, so the session's own C++ functions cannot be called over
        // the bus. The path holds the id from --session-id in its escaped form.
        if (!bus.registerObject(session.path(), &session, QDBusConnection::ExportAdaptors))
            return Fail(QStringLiteral("cannot export the session"));
        if (!bus.registerService(QStringLiteral("org.freedesktop.login1")))
            return Fail(QStringLiteral("cannot own org.freedesktop.login1: %1").arg(bus.lastError().message()));
    }
    if (screenSaver) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Exporting the signals is what carries ActiveChanged to the bus when SetActive emits it.
        // The || keeps the order: the name is requested only once the object is registered.
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
            !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")))
            return Fail(QStringLiteral("cannot own org.freedesktop.ScreenSaver: %1").arg(bus.lastError().message()));
    }
    std::printf("ready\n");
    // Output to a pipe is buffered in blocks; without the flush a waiting parent would not see
    // "ready" while the event loop runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "fake-login1.moc"
