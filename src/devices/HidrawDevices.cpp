/*
 * Lists the hidraw nodes udev knows, lends them out one at a time, and carries reports to and from
 * those being read. A udev event or a read error only starts the m_changed timer; its timeout runs
 * refresh() and then the change handler, after which new devices can be taken. A device goes
 * through checkOut(), startReading() and checkIn() in that order, keyed by its syspath, while
 * m_taken, m_reading and m_failed record how far it got. Reader threads deliver through this
 * object's event loop, so they do not touch that state themselves.
 */
#include "HidrawDevices.h"

#include "HidReportDescriptor.h"
#include "HidrawReader.h"
#include "TLog.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tervio {

namespace {

QString SyspathOfHidParent(struct udev_device* device)
{
    // The parent belongs to the child device and comes without a reference of its own: it must not
    // be unref'd, and it may not be used once the child is released.
    struct udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    return hid ? QString::fromLocal8Bit(udev_device_get_syspath(hid)) : QString();
}

// The report descriptor of a hidraw node: does the device number its reports?
bool NumbersReports(int fd)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0)
        return false;
    hidraw_report_descriptor descriptor{};
    // HIDIOCGRDESC copies as many bytes as size asks for, so the size is capped at what the value
    // array holds.
    descriptor.size = static_cast<__u32>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return false;
    return HidReportDescriptor::Parse(
               QByteArray(reinterpret_cast<const char*>(descriptor.value), static_cast<qsizetype>(descriptor.size)))
        .numbered;
}

// The top-level collections of a device, from the descriptor sysfs shows to everyone (the node itself
// may not be readable yet).
QList<quint32> CollectionsOf(struct udev_device* hid)
{
    QFile file(QString::fromLocal8Bit(udev_device_get_syspath(hid)) + QStringLiteral("/report_descriptor"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return HidReportDescriptor::Parse(file.read(HID_MAX_DESCRIPTOR_SIZE)).collections;
}

} // namespace

struct HidrawDevices::Reading
{
    std::unique_ptr<HidrawReader> reader;
    QList<int> grabbedInputs; // event nodes held with EVIOCGRAB
    int writer = -1;          // opened at the first output report

    ~Reading()
    {
        if (writer >= 0)
            ::close(writer);
        // Joins the reader's thread first, so the keyboard nodes stay grabbed for as long as
        // reports are being read.
        reader.reset();
        for (const int fd : grabbedInputs) {
            ::ioctl(fd, EVIOCGRAB, 0);
            ::close(fd);
        }
    }
};

// The outputs are written only when both fields are hex and fit in 16 bits, so false leaves the
// caller's values as they were: a vendor field of 00010000 is refused. A missing property arrives
// as an empty array, which splits into one part and fails.
bool HidrawDevices::ParseHidId(const QByteArray& hidId, quint16* vendor, quint16* product)
{
    const QList<QByteArray> parts = hidId.split(':');
    if (parts.size() != 3)
        return false;
    bool okVendor = false;
    bool okProduct = false;
    const uint v = parts.at(1).toUInt(&okVendor, 16);
    const uint p = parts.at(2).toUInt(&okProduct, 16);
    if (!okVendor || !okProduct || v > 0xFFFF || p > 0xFFFF)
        return false;
    *vendor = static_cast<quint16>(v);
    *product = static_cast<quint16>(p);
    return true;
}

HidrawDevices::HidrawDevices()
{
    // Starting the running timer begins the 100 ms anew: events at 0, 40 and 90 ms lead to one
    // scan at about 190 ms.
    m_changed.setSingleShot(true);
    m_changed.setInterval(100);
    connect(&m_changed, &QTimer::timeout, this, [this] {
        refresh();
        if (m_onChange)
            m_onChange();
    });
}

HidrawDevices::~HidrawDevices()
{
    stop();
}

void HidrawDevices::start(ChangeHandler onChange, DataHandler onData)
{
    m_onChange = std::move(onChange);
    m_onData = std::move(onData);
    if (!m_udev)
        m_udev = udev_new();
    if (!m_udev) {
        AppLog().Write(QStringLiteral("Pedal: no se pueden enumerar los dispositivos HID"));
        return;
    }
    if (!m_monitor) {
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) >= 0 &&
            udev_monitor_enable_receiving(m_monitor) >= 0) {
            m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &HidrawDevices::monitorEvent);
        } else {
            AppLog().Write(QStringLiteral("Pedal: sin aviso de conexión de dispositivos; solo se buscan al iniciar"));
        }
    }
    m_changed.start(); // the first scan, shortly after the start
}

void HidrawDevices::stop()
{
    m_changed.stop();
    m_reading.clear();
    m_taken.clear();
    m_failed.clear();
    // The notifier watches the monitor's descriptor, so it has to go before the unref that closes
    // it.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev)
        udev_unref(m_udev);
    m_udev = nullptr;
    m_onChange = {};
    m_onData = {};
}

void HidrawDevices::monitorEvent()
{
    // The events are only drained, since refresh() reads the whole list anyway. Left unread, they
    // would make the notifier fire again and again.
    while (struct udev_device* device = udev_monitor_receive_device(m_monitor))
        udev_device_unref(device);
    m_changed.start();
}

// Rebuilds m_present from udev, then drops the state of ids that are no longer in it. Pointers
// obtained from present() end here, because they point into that list.
void HidrawDevices::refresh()
{
    m_present.clear();
    if (!m_udev)
        return;
    struct udev_enumerate* enumerate = udev_enumerate_new(m_udev);
    udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    udev_enumerate_scan_devices(enumerate);
    struct udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        struct udev_device* device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        struct udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
        HidDeviceInfo info;
        info.id = QString::fromLocal8Bit(udev_device_get_syspath(device));
        info.node = QString::fromLocal8Bit(udev_device_get_devnode(device));
        if (hid && !info.node.isEmpty() &&
            ParseHidId(udev_device_get_property_value(hid, "HID_ID"), &info.vendor, &info.product)) {
            info.name = QString::fromUtf8(udev_device_get_property_value(hid, "HID_NAME"));
            info.collections = CollectionsOf(hid);
            m_present.append(info);
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);

    // What is gone is no longer taken: plugged in again, it is examined again.
    const QSet<QString> taken = m_taken;
    for (const QString& id : taken) {
        if (!isPresent(id)) {
            stopReading(id);
            m_taken.remove(id);
        }
    }
    // A failed device that is still plugged in keeps its mark; only a scan that finds it gone lets
    // it be read again.
    const QSet<QString> failed = m_failed;
    for (const QString& id : failed) {
        if (!isPresent(id))
            m_failed.remove(id);
    }
}

// Marks the first free device and returns a copy, so callers repeat it until nothing comes back.
// With A taken and B and C free, three calls give B, C and nullopt.
std::optional<HidDeviceInfo> HidrawDevices::checkOut()
{
    for (const HidDeviceInfo& device : std::as_const(m_present)) {
        if (!m_taken.contains(device.id)) {
            m_taken.insert(device.id);
            return device;
        }
    }
    return std::nullopt;
}

const HidDeviceInfo* HidrawDevices::present(const QString& id) const
{
    for (const HidDeviceInfo& d : m_present) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

// Needs a device that is present and checked out. One that is already being read counts as
// success.
bool HidrawDevices::startReading(const QString& id, QString* error)
{
    const HidDeviceInfo* device = present(id);
    if (!device || !m_taken.contains(id)) {
        if (error)
            *error = QStringLiteral("el dispositivo ya no está conectado");
        return false;
    }
    if (m_reading.count(id) != 0)
        return true;
    if (m_failed.contains(id)) {
        if (error)
            *error = QStringLiteral("el dispositivo no responde; desconéctelo y vuelva a conectarlo");
        return false;
    }

    const int probe = ::open(device->node.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Has to be known before the reader is built, which uses it to decide whether the first byte
    // of a report is an id.
    const bool numbered = NumbersReports(probe);
    ::close(probe);

    auto reading = std::make_unique<Reading>();
    reading->reader = std::make_unique<HidrawReader>(
        device->node, numbered, this,
        [this, id](quint8 reportId, const QByteArray& data) {
            if (m_onData)
                m_onData(id, reportId, data);
        },
        [this, id](const QString& why) {
            // Pulled out, or the node failed: the next scan (which a removal starts) gives it back.
            AppLog().Write(QStringLiteral("Pedal: lectura terminada (%1)").arg(why));
            // Runs on this object's thread, like the data handler above. The reader is not
            // destroyed here; that is left to checkIn() or to the scan.
            m_failed.insert(id);
            m_changed.start();
        });
    if (!reading->reader->start(error))
        return false;

    // The same device's keyboard nodes, if it has any: held, so a pedal never types.
    struct udev_enumerate* enumerate = udev_enumerate_new(m_udev);
    udev_enumerate_add_match_subsystem(enumerate, "input");
    udev_enumerate_scan_devices(enumerate);
    struct udev_device* self = udev_device_new_from_syspath(m_udev, id.toLocal8Bit().constData());
    // Input nodes are matched by the HID parent they share with the hidraw node. Without a known
    // parent none is grabbed.
    const QString hidParent = self ? SyspathOfHidParent(self) : QString();
    if (self)
        udev_device_unref(self);
    struct udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        struct udev_device* input = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
        if (!input)
            continue;
        const char* node = udev_device_get_devnode(input);
        const char* sysname = udev_device_get_sysname(input);
        if (node && sysname && std::strncmp(sysname, "event", 5) == 0 && !hidParent.isEmpty() &&
            SyspathOfHidParent(input) == hidParent) {
            const int fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // The grab lasts only as long as its descriptor stays open, so a grabbed one is kept
            // in the Reading. A refused grab does not stop the reading.
            if (fd >= 0 && ::ioctl(fd, EVIOCGRAB, 1) == 0)
                reading->grabbedInputs.append(fd);
            else if (fd >= 0)
                ::close(fd);
        }
        udev_device_unref(input);
    }
    udev_enumerate_unref(enumerate);

    m_reading[id] = std::move(reading);
    return true;
}

// Works only while the device is being read, since the write descriptor lives in its Reading. A
// failed open leaves writer at -1, so the next report tries again. Two data bytes under id 0 go
// out as three: 00, then the data.
bool HidrawDevices::writeReport(const QString& id, quint8 reportId, const QByteArray& data, QString* error)
{
    const auto reading = m_reading.find(id);
    const HidDeviceInfo* device = present(id);
    if (reading == m_reading.end() || !device) {
        if (error)
            *error = QStringLiteral("el dispositivo ya no está conectado");
        return false;
    }
    Reading& r = *reading->second;
    if (r.writer < 0)
        r.writer = ::open(device->node.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // hidraw takes the report id first, 0 for a device that numbers no reports.
    const QByteArray report = QByteArray(1, static_cast<char>(reportId)) + data;
    if (r.writer < 0 || ::write(r.writer, report.constData(), static_cast<size_t>(report.size())) != report.size()) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void HidrawDevices::stopReading(const QString& id)
{
    m_reading.erase(id);
}

// Waits for the reader's thread, releases the grabs and leaves the device free for the next
// checkOut(). A mark in m_failed stays, so taking the device again does not reopen a node that
// broke.
void HidrawDevices::checkIn(const QString& id)
{
    stopReading(id);
    m_taken.remove(id);
}

bool HidrawDevices::isPresent(const QString& id) const
{
    return present(id) != nullptr;
}

QList<HidDeviceInfo> HidrawDevices::devices() const
{
    return m_present;
}

} // namespace tervio
