// The global hotkeys through the desktop's global shortcuts portal, against a stand-in of the portal
// (build/fake-portal) on the session bus of the test environment: the nine keys bound with their usual
// combinations, activations handed on as presses, a refusal named, no portal at all.

#include "PortalHotkeys.h"

#include "CannotRun.h"
#include "WaitFor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <vector>

using namespace tervio;
using tervio::test::WaitFor;

namespace {

class FakePortal
{
public:
    explicit FakePortal(const QStringList& arguments = {})
    {
        m_process.setProgram(qEnvironmentVariable("TERVIO_BUILD_DIR") + QStringLiteral("/fake-portal"));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QDeadlineTimer deadline(10'000);
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        m_ready = m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }
    ~FakePortal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool ready() const { return m_ready; }

    // The calls the portal took so far, one JSON object each.
    std::vector<QJsonObject> calls()
    {
        while (m_process.canReadLine())
            m_calls.push_back(QJsonDocument::fromJson(m_process.readLine()).object());
        return m_calls;
    }

    void activate(const QString& id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.tervio.test.FakePortal"), QStringLiteral("Activate"));
        call << id;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }

private:
    QProcess m_process;
    std::vector<QJsonObject> m_calls;
    bool m_ready = false;
};

class PortalHotkeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            TERVIO_CANNOT_RUN("needs the private session bus of scripts/with-testenv");
        }
    }
};

// One test: the portal's name on the bus is one for all, so the cases run one after the other.
TEST_F(PortalHotkeysTest, NineKeysBoundActivationsHandedOnRefusalNamed)
{
    EXPECT_FALSE(PortalHotkeys::Available()) << "no portal on the bus yet";
    {
        FakePortal refusing({QStringLiteral("--refuse")});
        ASSERT_TRUE(refusing.ready());
        PortalHotkeys hotkeys;
        int statusChanges = 0;
        hotkeys.registerAll([](Hotkey) {}, [&statusChanges] { ++statusChanges; });
        ASSERT_TRUE(WaitFor([&] { return statusChanges > 0; }));
        EXPECT_TRUE(hotkeys.unavailableReason().contains(QStringLiteral("no aceptó")))
            << qPrintable(hotkeys.unavailableReason());
    }

    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    ASSERT_TRUE(PortalHotkeys::Available());

    PortalHotkeys hotkeys;
    std::vector<Hotkey> presses;
    int statusChanges = 0;
    ASSERT_TRUE(
        hotkeys.registerAll([&presses](Hotkey key) { presses.push_back(key); }, [&statusChanges] { ++statusChanges; }));
    ASSERT_TRUE(WaitFor([&] { return statusChanges > 0; }));
    EXPECT_EQ(hotkeys.unavailableReason(), QString());
    EXPECT_EQ(hotkeys.refused(), QStringList());

    // One session, then the nine keys in table order, each with its usual combination as the trigger.
    const std::vector<QJsonObject> calls = portal.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].value(QStringLiteral("call")).toString(), QStringLiteral("CreateSession"));
    const QJsonArray bound = calls[1].value(QStringLiteral("shortcuts")).toArray();
    const std::vector<std::pair<QString, QString>> expected{
        {"TeclaPlay", "LOGO+z"},    {"TeclaRwd", "LOGO+x"},     {"TeclaFwd", "LOGO+c"},
        {"GrabPlay", "CTRL+ALT+1"}, {"GrabRwd", "CTRL+ALT+2"},  {"GrabFwd", "CTRL+ALT+3"},
        {"GrabRec", "CTRL+ALT+4"},  {"GrabSave", "CTRL+ALT+5"}, {"GrabSign", "CTRL+ALT+6"}};
    ASSERT_EQ(bound.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const QJsonObject shortcut = bound.at(static_cast<qsizetype>(i)).toObject();
        EXPECT_EQ(shortcut.value(QStringLiteral("id")).toString(), expected[i].first);
        EXPECT_EQ(shortcut.value(QStringLiteral("preferred_trigger")).toString(), expected[i].second);
        EXPECT_FALSE(shortcut.value(QStringLiteral("description")).toString().isEmpty());
    }

    portal.activate(QStringLiteral("GrabRec"));
    portal.activate(QStringLiteral("TeclaPlay"));
    portal.activate(QStringLiteral("not-ours")); // an id we never bound: nothing
    portal.activate(QStringLiteral("GrabSave")); // after it in the bus's order
    ASSERT_TRUE(WaitFor([&] { return presses.size() >= 3; }));
    EXPECT_EQ(presses, (std::vector<Hotkey>{Hotkey::GrabRec, Hotkey::TeclaPlay, Hotkey::GrabSave}));

    // After the end, activations reach nobody: a later run's session takes them.
    hotkeys.unregisterAll();
    PortalHotkeys later;
    std::vector<Hotkey> laterPresses;
    int laterStatus = 0;
    later.registerAll([&laterPresses](Hotkey key) { laterPresses.push_back(key); }, [&laterStatus] { ++laterStatus; });
    ASSERT_TRUE(WaitFor([&] { return laterStatus > 0; }));
    portal.activate(QStringLiteral("GrabRec"));
    ASSERT_TRUE(WaitFor([&] { return !laterPresses.empty(); }));
    EXPECT_EQ(presses.size(), 3U);
}

} // namespace
