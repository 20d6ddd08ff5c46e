#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tervio {

// A HID device (one interface of a USB device, one hidraw node) as the device code sees it.
struct HidDeviceInfo
{
    QString id; // the same while the device stays plugged in
    quint16 vendor = 0;
    quint16 product = 0;
    QString name; // the product's own name, may be empty
    QString node; // where its reports are read from
    QList<quint32> collections; // usage page << 16 | usage of its top-level collections, when known
};

// The USB HID device controller: the devices present, hot-plug, and the input reports of the devices
// being read, each read on a thread of its own and handed to the main thread.
class IHidDevices
{
public:
    using ChangeHandler = std::function<void()>;
    // (device id, report id or 0 when the device numbers no reports, the data bytes after it)
    using DataHandler = std::function<void(const QString&, quint8, const QByteArray&)>;

    virtual ~IHidDevices() = default;
    // Starts watching: onChange runs on the main thread once shortly after and again whenever a device
    // comes or goes; onData for every report of a device being read.
    virtual void start(ChangeHandler onChange, DataHandler onData) = 0;
    // Stops reading every device and watching.
    virtual void stop() = 0;
    // Takes the next present device that is not taken; a taken device stays taken until it is given
    // back or unplugged.
    virtual std::optional<HidDeviceInfo> checkOut() = 0;
    // Starts reading a taken device. False, with the reason, when it cannot be opened.
    virtual bool startReading(const QString& id, QString* error) = 0;
    // Sends an output report (LEDs, commands) to a device being read. False, with the reason, when the
    // device refuses it or is gone.
    virtual bool writeReport(const QString& id, quint8 reportId, const QByteArray& data, QString* error) = 0;
    // Stops reading a taken device and gives it back.
    virtual void checkIn(const QString& id) = 0;
    virtual bool isPresent(const QString& id) const = 0;
    // Every device present, taken or not.
    virtual QList<HidDeviceInfo> devices() const = 0;
};

} // namespace tervio
