#pragma once

#include "IHidDevices.h"

#include <QStringList>

namespace tervio {

// Made-up HID devices: plug them in, pull them out and send their reports; each change calls the
// change handler as the real controller does.
class FakeHidDevices final : public IHidDevices
{
public:
    struct Device
    {
        HidDeviceInfo info;
        bool taken = false;
        bool reading = false;
        bool opens = true; // false: startReading fails as for a node without permission
    };

    QList<Device> present;
    QStringList journal; // "start", "stop", "out <id>", "read <id>", "in <id>"
    QList<QPair<QString, QByteArray>> written; // output reports: device id, report id and data
    bool refuseWrites = false;
    ChangeHandler onChange;
    DataHandler onData;

    void start(ChangeHandler change, DataHandler data) override
    {
        journal << QStringLiteral("start");
        onChange = std::move(change);
        onData = std::move(data);
    }
    void stop() override
    {
        journal << QStringLiteral("stop");
        for (Device& d : present)
            d.reading = false;
        onChange = {};
        onData = {};
    }
    std::optional<HidDeviceInfo> checkOut() override
    {
        for (Device& d : present) {
            if (!d.taken) {
                d.taken = true;
                journal << QStringLiteral("out ") + d.info.id;
                return d.info;
            }
        }
        return std::nullopt;
    }
    bool startReading(const QString& id, QString* error) override
    {
        Device* d = find(id);
        if (!d || !d->opens) {
            if (error)
                *error = QStringLiteral("permiso denegado");
            return false;
        }
        d->reading = true;
        journal << QStringLiteral("read ") + id;
        return true;
    }
    bool writeReport(const QString& id, quint8 reportId, const QByteArray& data, QString* error) override
    {
        Device* d = find(id);
        if (!d || !d->reading || refuseWrites) {
            if (error)
                *error = QStringLiteral("el dispositivo no acepta la orden");
            return false;
        }
        written.append({id, QByteArray(1, static_cast<char>(reportId)) + data});
        return true;
    }
    void checkIn(const QString& id) override
    {
        journal << QStringLiteral("in ") + id;
        if (Device* d = find(id)) {
            d->taken = false;
            d->reading = false;
        }
    }
    bool isPresent(const QString& id) const override
    {
        for (const Device& d : present) {
            if (d.info.id == id)
                return true;
        }
        return false;
    }
    QList<HidDeviceInfo> devices() const override
    {
        QList<HidDeviceInfo> out;
        for (const Device& d : present)
            out << d.info;
        return out;
    }

    // ---- the test's side ----
    void plug(const QString& id, quint16 vendor, quint16 product, bool opens = true, QList<quint32> collections = {})
    {
        present.append({{id, vendor, product, QStringLiteral("Pedal ") + id, QStringLiteral("/dev/") + id,
                         std::move(collections)},
                        false, false, opens});
        changed();
    }
    void unplug(const QString& id)
    {
        present.removeIf([&](const Device& d) { return d.info.id == id; });
        changed();
    }
    void changed()
    {
        if (onChange)
            onChange();
    }
    // A report of a device, delivered only while it is being read (as the real reader threads do).
    bool send(const QString& id, const QByteArray& data, quint8 reportId = 0)
    {
        Device* d = find(id);
        if (!d || !d->reading || !onData)
            return false;
        onData(id, reportId, data);
        return true;
    }
    Device* find(const QString& id)
    {
        for (Device& d : present) {
            if (d.info.id == id)
                return &d;
        }
        return nullptr;
    }
};

} // namespace tervio
