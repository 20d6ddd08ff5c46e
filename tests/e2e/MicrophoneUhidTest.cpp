// A dictation microphone as a real virtual HID device (uhid): the kernel makes its hidraw node, the
// program's own hidraw code finds it by its ids and vendor usage page, its record button acts and its LED
// report reaches the device. Where the kernel has no /dev/uhid (this machine's has not), or it cannot be
// opened, the test is skipped with that reason, in CI too: the FIFO stand-ins cover the rest.

#include "HidrawDevices.h"
#include "MicrophoneControl.h"
#include "PedalControl.h"
#include "WaitFor.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

using namespace tervio;
using tervio::test::WaitFor;

namespace {

// Usage page FFA0, usage 1: nine bytes in, nine bytes out, no report ids (as a SpeechMike's).
const unsigned char Descriptor[] = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                                    0x08, 0x95, 0x09, 0x09, 0x01, 0x81, 0x02, 0x95, 0x09, 0x09, 0x01, 0x91, 0x02,
                                    0xC0};

class VirtualMicrophone
{
public:
    ~VirtualMicrophone()
    {
        if (m_fd >= 0) {
            uhid_event destroy{};
            destroy.type = UHID_DESTROY;
            [[maybe_unused]] const ssize_t n = ::write(m_fd, &destroy, sizeof destroy);
            ::close(m_fd);
        }
    }
    // Empty when made; otherwise why it cannot be.
    QString create()
    {
        m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0)
            return QStringLiteral("/dev/uhid: ") + QString::fromLocal8Bit(std::strerror(errno));
        uhid_event create{};
        create.type = UHID_CREATE2;
        std::strncpy(reinterpret_cast<char*>(create.u.create2.name), "Tervio SpeechMike de prueba",
                     sizeof create.u.create2.name - 1);
        create.u.create2.rd_size = sizeof Descriptor;
        std::memcpy(create.u.create2.rd_data, Descriptor, sizeof Descriptor);
        create.u.create2.bus = 0x03; // USB
        create.u.create2.vendor = 0x0911;
        create.u.create2.product = 0x0C1C;
        if (::write(m_fd, &create, sizeof create) != static_cast<ssize_t>(sizeof create))
            return QStringLiteral("UHID_CREATE2: ") + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    void input(const QByteArray& report)
    {
        uhid_event in{};
        in.type = UHID_INPUT2;
        in.u.input2.size = static_cast<__u16>(report.size());
        std::memcpy(in.u.input2.data, report.constData(), static_cast<size_t>(report.size()));
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &in, sizeof in);
    }
    // The output reports the device received so far.
    QList<QByteArray> outputs()
    {
        uhid_event ev{};
        while (::read(m_fd, &ev, sizeof ev) > 0) {
            if (ev.type == UHID_OUTPUT)
                m_outputs << QByteArray(reinterpret_cast<const char*>(ev.u.output.data), ev.u.output.size);
        }
        return m_outputs;
    }

private:
    int m_fd = -1;
    QList<QByteArray> m_outputs;
};

TEST(MicrophoneUhid, ButtonsAndLedThroughTheKernel)
{
    if (!QFile::exists(QStringLiteral("/dev/uhid")))
        GTEST_SKIP() << "this kernel has no /dev/uhid: no virtual HID device can be made here";
    VirtualMicrophone device;
    const QString why = device.create();
    if (!why.isEmpty())
        GTEST_SKIP() << "no virtual HID device: " << why.toStdString();

    QTemporaryDir dir;
    MicrophoneControl::InstallDefaultIni(dir.path() + "/microfonos.ini");
    HidrawDevices hid;
    QStringList actions;
    RecorderLight light = RecorderLight::Ready;
    PedalControl pedal(hid, dir.path() + "/pedales.ini", {}, {});
    MicrophoneControl mics(
        hid, dir.path() + "/microfonos.ini", [&](MicAction a) { actions << MicActionWord(a); }, [&] { return light; },
        {});
    pedal.setOtherDevices(&mics);
    pedal.start();
    ASSERT_TRUE(WaitFor([&] { return !mics.held().isEmpty(); }, 10000)) << "the virtual microphone was not found";

    QByteArray record(9, '\0');
    record[0] = '\x80';
    record[8] = '\x01';
    device.input(record);
    ASSERT_TRUE(WaitFor([&] { return actions == QStringList{"grabar"}; }, 5000));

    light = RecorderLight::Recording;
    const QByteArray led = MicrophoneLedReport(MicLed::SpeechMike, RecorderLight::Recording);
    EXPECT_TRUE(WaitFor(
        [&] {
            const QList<QByteArray> out = device.outputs();
            return !out.isEmpty() && out.last().endsWith(led);
        },
        5000));
    pedal.setOtherDevices(nullptr);
    mics.stop();
    pedal.stop();
}

} // namespace
