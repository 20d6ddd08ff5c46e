// The hidraw reader against a stand-in node: a FIFO whose writer is in packet mode carries one report per
// write, as a hidraw node gives one report per read. Reports reach the main thread in order, bursts
// included; the end of the stream (a device pulled out) and a node that fails end the reading once,
// without a crash or a stuck thread; reports go on into the pedal's decoding.

#include "FakeHidDevices.h"
#include "HidrawReader.h"
#include "PedalControl.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tervio;

namespace {

using tervio::test::WaitFor;

class StandInNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        node = dir.path() + "/hidraw0";
        ASSERT_EQ(::mkfifo(node.toLocal8Bit().constData(), 0600), 0);
    }
    void TearDown() override
    {
        if (writer >= 0)
            ::close(writer);
    }
    // The device's side: opened once the reader has the node open.
    void plugWriter()
    {
        writer = ::open(node.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::fcntl(writer, F_SETFL, O_DIRECT), 0); // packet mode: one write, one read
    }
    void send(const QByteArray& report) { ASSERT_EQ(::write(writer, report.constData(), report.size()), report.size()); }
    void unplugWriter()
    {
        ::close(writer);
        writer = -1;
    }
    std::unique_ptr<HidrawReader> reader(bool numbered, const HidrawReader::ReportHandler& onReport)
    {
        return std::make_unique<HidrawReader>(node, numbered, &context, onReport, [this](const QString& why) {
            ends << why;
        });
    }

    QTemporaryDir dir;
    QString node;
    int writer = -1;
    QObject context;
    QStringList ends;
};

TEST_F(StandInNode, ReportsArriveInOrderWithTheirIds)
{
    QList<QPair<int, QByteArray>> got;
    auto r = reader(true, [&](quint8 id, const QByteArray& data) { got.append({id, data}); });
    ASSERT_TRUE(r->start(nullptr));
    plugWriter();
    send(QByteArray("\x02\x00\x04", 3));
    send(QByteArray("\x02\x00\x00", 3));
    send(QByteArray("\x05", 1)); // an id without data
    ASSERT_TRUE(WaitFor([&] { return got.size() == 3; }));
    EXPECT_EQ(got[0], qMakePair(2, QByteArray("\x00\x04", 2)));
    EXPECT_EQ(got[1], qMakePair(2, QByteArray("\x00\x00", 2)));
    EXPECT_EQ(got[2], qMakePair(5, QByteArray()));

    // A burst of a thousand reports: every one, in order.
    got.clear();
    for (int i = 0; i < 1000; ++i)
        send(QByteArray(1, '\x01') + QByteArray::number(i));
    ASSERT_TRUE(WaitFor([&] { return got.size() == 1000; }));
    bool inOrder = true;
    for (int i = 0; i < 1000; ++i)
        inOrder = inOrder && got[i].second == QByteArray::number(i);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ends.isEmpty());
}

TEST_F(StandInNode, UnnumberedReportsKeepEveryByte)
{
    QList<QByteArray> got;
    auto r = reader(false, [&](quint8 id, const QByteArray& data) {
        EXPECT_EQ(id, 0);
        got << data;
    });
    ASSERT_TRUE(r->start(nullptr));
    plugWriter();
    send(QByteArray("\x02\x00", 2));
    ASSERT_TRUE(WaitFor([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], QByteArray("\x02\x00", 2));
}

TEST_F(StandInNode, PulledOutWhileReadingEndsOnce)
{
    int reports = 0;
    auto r = reader(true, [&](quint8, const QByteArray&) { ++reports; });
    ASSERT_TRUE(r->start(nullptr));
    plugWriter();
    send("\x01\x02");
    unplugWriter();
    ASSERT_TRUE(WaitFor([&] { return !ends.isEmpty(); }));
    EXPECT_EQ(reports, 1); // what came before the end is not lost
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.size(), 1);
    r->stop(); // the thread has ended: nothing to wait for
}

TEST_F(StandInNode, StoppingDropsWhatIsStillQueued)
{
    int reports = 0;
    auto r = reader(true, [&](quint8, const QByteArray&) { ++reports; });
    ASSERT_TRUE(r->start(nullptr));
    plugWriter();
    for (int i = 0; i < 200; ++i)
        send("\x01\x01");
    // Every report read by the thread and queued, none handled yet (no events run while waiting).
    const QDeadlineTimer deadline(5000);
    int pending = -1;
    while ((::ioctl(writer, FIONREAD, &pending) != 0 || pending != 0) && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pending, 0);
    r->stop(); // the queued reports belong to a reader that stopped
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(ends.isEmpty());
}

TEST_F(StandInNode, NodesThatFailAreReported)
{
    // Missing: refused with the reason.
    HidrawReader missing(dir.path() + "/nothing", false, &context, {}, {});
    QString why;
    EXPECT_FALSE(missing.start(&why));
    EXPECT_FALSE(why.isEmpty());

    // A node whose reads fail (a folder opens, but reading it is an error): the reading ends once.
    HidrawReader failing(dir.path(), false, &context, {}, [this](const QString& w) { ends << w; });
    ASSERT_TRUE(failing.start(nullptr));
    ASSERT_TRUE(WaitFor([&] { return !ends.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.size(), 1);
}

TEST_F(StandInNode, ReportsDriveThePedal)
{
    QTemporaryDir home;
    const QString ini = home.path() + "/pedales.ini";
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[comandos]\ndepurar=0\n[p]\nvendor=05F3\nproduct=00FF\nrwd=1\nplay=2\nfwd=4\nstop=3\n");
    f.close();
    FakeHidDevices scans; // the scans only: the reports come through the stand-in node
    QList<int> actions;
    PedalControl pedal(scans, ini, [&](PedalAction a) { actions << static_cast<int>(a); }, {});
    pedal.start();
    scans.plug("hidraw0", 0x05F3, 0x00FF);
    ASSERT_EQ(pedal.held().size(), 1);

    auto r = reader(false, [&](quint8 id, const QByteArray& data) { pedal.HIDDeviceData("hidraw0", id, data); });
    ASSERT_TRUE(r->start(nullptr));
    plugWriter();
    for (const char report : {'\x02', '\x00', '\x01', '\x00', '\x04'})
        send(QByteArray(1, report));
    ASSERT_TRUE(WaitFor([&] { return actions.size() >= 7; }));
    // Play (its bit is under the stop mask too, which goes first); released; rewind, after stop again;
    // released; forward.
    EXPECT_EQ(actions, (QList<int>{0, 1, 0, 0, 3, 0, 4}));
}

} // namespace
