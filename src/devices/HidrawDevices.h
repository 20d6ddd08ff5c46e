#pragma once

#include "IHidDevices.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <map>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tervio {

class HidrawReader;

// The HID devices of the machine through their hidraw nodes: found and watched with libudev, read with
// one HidrawReader each. A device being read that also shows itself as a keyboard has those input nodes
// grabbed (EVIOCGRAB), so its presses reach nothing else. The report id is known from the device's own
// report descriptor.
class HidrawDevices final : public QObject, public IHidDevices
{
    Q_OBJECT

public:
    HidrawDevices();
    ~HidrawDevices() override;

    void start(ChangeHandler onChange, DataHandler onData) override;
    void stop() override;
    std::optional<HidDeviceInfo> checkOut() override;
    bool startReading(const QString& id, QString* error) override;
    bool writeReport(const QString& id, quint8 reportId, const QByteArray& data, QString* error) override;
    void checkIn(const QString& id) override;
    bool isPresent(const QString& id) const override;
    QList<HidDeviceInfo> devices() const override;

    // "0003:000005F3:000000FF" (udev's HID_ID) -> vendor and product; false when it is not one.
    static bool ParseHidId(const QByteArray& hidId, quint16* vendor, quint16* product);

private:
    struct Reading;
    void refresh();
    void monitorEvent();
    void stopReading(const QString& id);
    const HidDeviceInfo* present(const QString& id) const;

    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_changed; // a burst of add/remove events makes one scan
    ChangeHandler m_onChange;
    DataHandler m_onData;
    QList<HidDeviceInfo> m_present;
    QSet<QString> m_taken;
    QSet<QString> m_failed; // read errors: not read again until plugged in again
    std::map<QString, std::unique_ptr<Reading>> m_reading;
};

} // namespace tervio
