/*
 * Plays the part of HID hardware using files named in an environment variable. FromEnvironment
 * fills the device map, start stores the two handlers, checkOut claims a device, and startReading
 * gives it a reader whose reports go to the data handler. The present and taken flags decide what
 * can be claimed; checkIn gives a device back.
 */
#include "StandInHidDevices.h"

#include "HidrawDevices.h"
#include "HidrawReader.h"

#include <QFile>
#include <QTimer>

namespace tervio {

std::unique_ptr<StandInHidDevices> StandInHidDevices::FromEnvironment()
{
    const QString spec = qEnvironmentVariable("TERVIO_TEST_HID");
    auto devices = std::unique_ptr<StandInHidDevices>(new StandInHidDevices);
    for (const QString& entry : spec.split(u';', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u'|');
        if (parts.size() != 4)
            continue;
        Device d;
        d.info.id = parts[0];
        d.info.node = parts[0];
        d.info.name = QStringLiteral("Dispositivo de prueba ") + parts[2];
        // The prefix makes the three-field id that ParseHidId is given; an entry it rejects is
        // skipped.
        if (!HidrawDevices::ParseHidId(QByteArrayLiteral("0003:") + parts[2].toLatin1(), &d.info.vendor, &d.info.product))
            continue;
        bool ok = false;
        const uint collection = parts[3].toUInt(&ok, 16);
        // A collection that is not hexadecimal leaves the list empty, but the device is still
        // added.
        if (ok)
            d.info.collections = {collection};
        d.output = parts[1];
        // emplace keeps the first of two entries that share a FIFO path.
        devices->m_devices.emplace(d.info.id, std::move(d));
    }
    if (devices->m_devices.empty())
        return nullptr;
    return devices;
}

StandInHidDevices::~StandInHidDevices()
{
    stop();
}

void StandInHidDevices::start(ChangeHandler onChange, DataHandler onData)
{
    m_onChange = std::move(onChange);
    m_onData = std::move(onData);
    // The first change notice waits for the event loop, so start returns before the handler runs.
    // The handler is tested again because stop may have cleared it meanwhile.
    QTimer::singleShot(0, this, [this] {
        if (m_onChange)
            m_onChange();
    });
}

void StandInHidDevices::stop()
{
    for (auto& [id, d] : m_devices)
        d.reader.reset();
    m_onChange = {};
    m_onData = {};
}

StandInHidDevices::Device* StandInHidDevices::find(const QString& id)
{
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : &it->second;
}

// Devices come in order of their id, not in the order of the variable; repeated calls hand out the
// next free one until none is left.
std::optional<HidDeviceInfo> StandInHidDevices::checkOut()
{
    for (auto& [id, d] : m_devices) {
        if (d.present && !d.taken) {
            d.taken = true;
            return d.info;
        }
    }
    return std::nullopt;
}

bool StandInHidDevices::startReading(const QString& id, QString* error)
{
    Device* d = find(id);
    if (!d || !d->present) {
        if (error)
            *error = QStringLiteral("el dispositivo ya no está conectado");
        return false;
    }
    if (d->reader)
        return true;
    d->reader = std::make_unique<HidrawReader>(
        d->info.node, false, this,
        [this, id](quint8 reportId, const QByteArray& data) {
            if (m_onData)
                m_onData(id, reportId, data);
        },
        [this, id](const QString&) {
            // The writer closed its end: pulled out.
            if (Device* gone = find(id)) {
                // Nothing sets present again, so a device pulled out stays gone for the life of
                // this object. Its reader is left in place here, as this callback is run by it;
                // checkIn or stop drops it.
                gone->present = false;
                gone->taken = false;
            }
            if (m_onChange)
                m_onChange();
        });
    if (!d->reader->start(error)) {
        // Dropping the reader lets a later startReading try again instead of taking the device as
        // already being read.
        d->reader.reset();
        return false;
    }
    return true;
}

bool StandInHidDevices::writeReport(const QString& id, quint8 reportId, const QByteArray& data, QString* error)
{
    Device* d = find(id);
    QFile out(d ? d->output : QString());
    if (!d || !d->reader || !out.open(QIODevice::Append)) {
        if (error)
            *error = QStringLiteral("el dispositivo no acepta la orden");
        return false;
    }
    // Report id 2 with data 01 FF is written as "02 01 ff".
    out.write((QByteArray(1, static_cast<char>(reportId)) + data).toHex(' ') + '\n');
    return true;
}

void StandInHidDevices::checkIn(const QString& id)
{
    if (Device* d = find(id)) {
        d->reader.reset();
        d->taken = false;
    }
}

bool StandInHidDevices::isPresent(const QString& id) const
{
    const auto it = m_devices.find(id);
    return it != m_devices.end() && it->second.present;
}

QList<HidDeviceInfo> StandInHidDevices::devices() const
{
    QList<HidDeviceInfo> out;
    for (const auto& [id, d] : m_devices) {
        if (d.present)
            out << d.info;
    }
    return out;
}

} // namespace tervio
