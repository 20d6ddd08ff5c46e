// Session events from a logind stand-in (build/fake-login1) on the private system bus of the test
// environment, and from a screensaver service on its session bus when logind is missing.

#include "CannotRun.h"
#include "LogindSessionWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace tervio;

namespace {

using Events = std::vector<SessionEvent>;

// Runs a local event loop for the given time so that D-Bus signals waiting for this thread are
// delivered; a plain sleep would leave them queued.
void Pump(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The stand-in service, stopped (by its own PID) when the test ends.
class FakeLogin1
{
public:
    explicit FakeLogin1(const QStringList& arguments)
    {
        m_process.setProgram(qEnvironmentVariable("TERVIO_BUILD_DIR") + QStringLiteral("/fake-login1"));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // The wait ends on a full line, on the process ending or after ten seconds, so a service
        // that cannot start does not cost the whole deadline.
        const QDeadlineTimer deadline(10'000);
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        // The loop also ends on exit or timeout, so the line is tested for again. Tests assert
        // ready() before they use the bus.
        m_ready = m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }
    ~FakeLogin1()
    {
        // A polite stop first, a kill after three seconds, then another wait: the process has to
        // be gone, and its bus names with it, before the next test starts its own service.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool ready() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = false;
};

QDBusMessage CallSession(const QString& path, const QString& interfaceName, const QString& method,
                         const QVariantList& arguments = {})
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), path, interfaceName, method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message, QDBus::Block, 5000);
}

class LogindSessionWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no address in the environment Qt would connect to the machine's own system bus, and
        // the tests would talk to the real login service.
        if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            TERVIO_CANNOT_RUN("needs the private buses of scripts/with-testenv");
        }
        // The value and the fact that it was set are kept apart: a variable set to nothing and a
        // missing one both read as empty, and TearDown has to restore the right one of the two.
        m_savedSessionId = qgetenv("XDG_SESSION_ID");
        m_hadSessionId = qEnvironmentVariableIsSet("XDG_SESSION_ID");
    }
    void TearDown() override
    {
        // The callback pushes into events, which is declared after watch and therefore destroyed
        // before it. Dropping the watch here ends the callbacks while the vector still exists.
        watch.reset();
        if (m_hadSessionId)
            qputenv("XDG_SESSION_ID", m_savedSessionId);
        else
            qunsetenv("XDG_SESSION_ID");
    }

    // Makes a fresh watch, dropping an earlier one before the new one registers, and keeps its
    // session path for Session() and Control(). The result is returned, not asserted, so that a
    // test can expect a failure.
    bool Register()
    {
        watch = std::make_unique<LogindSessionWatch>();
        const bool registered = watch->registerNotifications([this](SessionEvent e) { events.push_back(e); });
        m_path = watch->sessionPath();
        return registered;
    }

    // Waits until `count` events arrived, then a little longer so that extra ones would show.
    Events WaitForEvents(size_t count)
    {
        // With a count of 0 this loop is skipped and just the pause below remains, which is how
        // the tests show that nothing arrives.
        const QDeadlineTimer deadline(5000);
        while (events.size() < count && !deadline.hasExpired())
            Pump(10);
        Pump(150);
        Events out;
        // The swap leaves events empty, so each wait reports what came since the previous one.
        out.swap(events);
        return out;
    }

    // Returns void because ASSERT_EQ leaves the function with a bare return. A failed call ends
    // this helper, not the test that called it.
    void Session(const QString& method, const QVariantList& arguments = {})
    {
        const QDBusMessage reply =
            CallSession(m_path, QStringLiteral("org.freedesktop.login1.Session"), method, arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }
    void Control(const QString& method, const QVariantList& arguments)
    {
        // The control interface is called on the session's own object path, so Register() has to
        // come first.
        const QDBusMessage reply = CallSession(m_path, QStringLiteral("org.tervio.test.FakeLogin1"), method, arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }

    std::unique_ptr<LogindSessionWatch> watch;
    Events events;

private:
    QString m_path;
    QByteArray m_savedSessionId;
    bool m_hadSessionId = false;
};

TEST_F(LogindSessionWatchTest, WithoutAnySessionServiceRegistrationFails)
{
    EXPECT_FALSE(Register());
    // The watch is kept after a failed registration, so its source can still be asked for.
    EXPECT_EQ(watch->source(), LogindSessionWatch::Source::None);
}

TEST_F(LogindSessionWatchTest, LockRequestsAndHintsMapOntoLockEventsOncePerChange)
{
    FakeLogin1 service({QStringLiteral("--session-id"), QStringLiteral("7")});
    ASSERT_TRUE(service.ready());
    qputenv("XDG_SESSION_ID", "7");
    ASSERT_TRUE(Register());
    EXPECT_EQ(watch->source(), LogindSessionWatch::Source::Logind);
    // A leading digit is escaped in the object path as an underscore and its hexadecimal code: "7"
    // is 0x37, hence _37. An id such as c3 starts with a letter and stays as it is.
    EXPECT_EQ(watch->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/_37"));

    // A lock request, then the locker reporting the lock: one event.
    Session(QStringLiteral("Lock"));
    Session(QStringLiteral("SetLockedHint"), {true});
    EXPECT_EQ(WaitForEvents(1), Events{SessionEvent::SessionLock});
    // An unlock request while the hint still says locked waits for the hint.
    Session(QStringLiteral("Unlock"));
    EXPECT_EQ(WaitForEvents(0), Events{});
    Session(QStringLiteral("SetLockedHint"), {false});
    EXPECT_EQ(WaitForEvents(1), Events{SessionEvent::SessionUnlock});
    // A locker that never reports: the requests alone are the events, a second lock included.
    Session(QStringLiteral("Lock"));
    Session(QStringLiteral("Unlock"));
    Session(QStringLiteral("Lock"));
    // The hint has been false since the unlock above and no locker changes it, so each of the four
    // requests counts, even two locks in a row.
    Session(QStringLiteral("Lock"));
    EXPECT_EQ(WaitForEvents(4), (Events{SessionEvent::SessionLock, SessionEvent::SessionUnlock,
                                        SessionEvent::SessionLock, SessionEvent::SessionLock}));
}

TEST_F(LogindSessionWatchTest, LeavingAndRegainingTheSeatAreConsoleEvents)
{
    FakeLogin1 service({QStringLiteral("--session-id"), QStringLiteral("c2")});
    ASSERT_TRUE(service.ready());
    qputenv("XDG_SESSION_ID", "c2");
    ASSERT_TRUE(Register());

    Control(QStringLiteral("SetActive"), {false});
    Control(QStringLiteral("SetActive"), {false}); // no change, no event
    Control(QStringLiteral("SetActive"), {true});
    EXPECT_EQ(WaitForEvents(2), (Events{SessionEvent::ConsoleDisconnect, SessionEvent::ConsoleConnect}));

    // Some services only invalidate the property: its value is read back.
    Control(QStringLiteral("SetReportByInvalidation"), {true});
    Control(QStringLiteral("SetActive"), {false});
    Session(QStringLiteral("SetLockedHint"), {true});
    EXPECT_EQ(WaitForEvents(2), (Events{SessionEvent::ConsoleDisconnect, SessionEvent::SessionLock}));

    watch->unregisterNotifications();
    // The session was left inactive above, so this is a real change; the silence comes from
    // unregistering and not from an unchanged value.
    Control(QStringLiteral("SetActive"), {true});
    EXPECT_EQ(WaitForEvents(0), Events{});
}

TEST_F(LogindSessionWatchTest, OwnSessionFoundByProcessWhenTheSessionIdIsUnknown)
{
    FakeLogin1 service({QStringLiteral("--session-id"), QStringLiteral("c3"), QStringLiteral("--active"),
                        QStringLiteral("0"), QStringLiteral("--locked"), QStringLiteral("1")});
    ASSERT_TRUE(service.ready());
    // An empty id and one the service does not know must both lead to the lookup by process. The
    // second round registers a new watch against the same service.
    for (const char* id : {"", "no-such-session"}) {
        SCOPED_TRACE(id);
        qputenv("XDG_SESSION_ID", id);
        ASSERT_TRUE(Register());
        EXPECT_EQ(watch->sessionPath(), QStringLiteral("/org/freedesktop/login1/session/c3"));
    }
    // Changes count from the state found at registration: inactive and locked.
    Control(QStringLiteral("SetActive"), {true});
    // The hint already says locked, so this request adds nothing: three calls, two events.
    Session(QStringLiteral("Lock"));
    Session(QStringLiteral("SetLockedHint"), {false});
    EXPECT_EQ(WaitForEvents(2), (Events{SessionEvent::ConsoleConnect, SessionEvent::SessionUnlock}));
}

TEST_F(LogindSessionWatchTest, ScreenSaverGivesLockEventsWithoutLogind)
{
    FakeLogin1 service({QStringLiteral("--no-login1"), QStringLiteral("--screensaver")});
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(Register());
    EXPECT_EQ(watch->source(), LogindSessionWatch::Source::ScreenSaver);

    // The screensaver is on the session bus, so CallSession() does not fit here. The lambda
    // returns nothing, as ASSERT_EQ requires.
    const auto setActive = [](bool active) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SetActive"));
        message << active;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    };
    setActive(true);
    setActive(false);
    EXPECT_EQ(WaitForEvents(2), (Events{SessionEvent::SessionLock, SessionEvent::SessionUnlock}));
}

} // namespace
