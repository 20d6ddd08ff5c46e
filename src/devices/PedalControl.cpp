#include "PedalControl.h"

#include "ShippedIni.h"
#include "TLog.h"

namespace tervio {

PedalControl::PedalControl(IHidDevices& hid, QString iniPath, Dispatch dispatch, ShowError showError)
    : m_hid(hid), m_iniPath(std::move(iniPath)), m_dispatch(std::move(dispatch)), m_showError(std::move(showError))
{
}

void PedalControl::start()
{
    if (m_started)
        return;
    m_started = true;
    m_hid.start([this] { HIDDeviceChange(); },
                [this](const QString& id, quint8 reportId, const QByteArray& data) { HIDDeviceData(id, reportId, data); });
}

void PedalControl::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_hid.stop();
    m_held.clear();
}

void PedalControl::HIDDeviceChange()
{
    // An error box shown by a scan lets events run: a change meanwhile scans again once it is closed.
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    m_scanning = true;
    do {
        m_scanAgain = false;
        scan();
    } while (m_scanAgain && m_started);
    m_scanning = false;
    if (m_scanObserver)
        m_scanObserver();
}

void PedalControl::scan()
{
    const QList<Held> before = m_held;
    m_held.clear();
    m_unreadable.clear();
    m_listening.removeIf([this](const QString& id) { return !m_hid.isPresent(id); });
    for (const Held& pedal : before) {
        // A pedal pulled out with a pedal down would otherwise keep playing: it counts as released.
        if (pedal.lastState != 0 && !m_hid.isPresent(pedal.device.id) && m_dispatch)
            m_dispatch(PedalAction::Stop);
        m_hid.checkIn(pedal.device.id);
    }
    if (m_others)
        m_others->beginScan();
    while (const std::optional<HidDeviceInfo> device = m_hid.checkOut()) {
        std::optional<PedalProfile> profile;
        try {
            profile = LookupPedalProfile(m_iniPath, device->vendor, device->product, m_debug,
                                         [](const QString& line) { AppLog().Write(line); });
        } catch (const PedalError& error) {
            if (m_showError)
                m_showError(QString::fromStdString(error.what()));
            return;
        }
        if (!profile && m_others && m_others->claim(*device))
            continue;
        if (!profile)
            continue; // stays taken, unread, until it is plugged in again
        QString why;
        if (!m_hid.startReading(device->id, &why)) {
            m_unreadable << device->name + QStringLiteral(" (") + device->node + QStringLiteral("): ") + why;
            // Usually the permissions of the node: the package's udev rule gives them to the user at the seat.
            AppLog().Write(QStringLiteral("Pedal %1:%2 sin acceso a %3: %4 (falta la regla udev "
                                          "70-tervio-pedals.rules con TAG+=\"uaccess\" para este pedal)")
                               .arg(device->vendor, 4, 16, QLatin1Char('0'))
                               .arg(device->product, 4, 16, QLatin1Char('0'))
                               .arg(device->node, why));
            continue;
        }
        quint8 lastState = 0; // a pedal down stays down across scans
        for (const Held& was : before) {
            if (was.device.id == device->id)
                lastState = was.lastState;
        }
        m_held.append({*device, *profile, lastState});
    }
}

void PedalControl::HIDDeviceData(const QString& id, quint8 reportId, const QByteArray& data)
{
    Held* pedal = nullptr;
    for (Held& h : m_held) {
        if (h.device.id == id)
            pedal = &h;
    }
    if (!pedal) {
        if (m_others && m_others->report(id, reportId, data))
            return;
        if (m_observer && m_listening.contains(id))
            m_observer(id, data, {});
        return; // or a report still on its way from a device given back
    }
    const PedalProfile profile = pedal->profile; // a dispatch may run a scan that rebuilds the list
    if (profile.byteIndex >= data.size())
        return; // shorter than the profile's byte: nothing to read
    // A state that matches no mask is still logged and shown: it is what mapping an unknown pedal needs.
    quint8 b = 0;
    const QList<PedalAction> actions = DecodePedalReport(profile, data, &b);
    pedal->lastState = b;
    if (m_observer)
        m_observer(id, data, actions);
    if (m_debug) {
        AppLog().Write(QStringLiteral("boton presionado: ") +
                       QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
        AppLog().Write(QStringLiteral("%1 ?= %2").arg(b).arg(profile.play));
    }
    for (const PedalAction action : actions) {
        if (m_dispatch)
            m_dispatch(action);
    }
}

bool PedalControl::Listen(const QString& id, QString* error)
{
    if (m_listening.contains(id))
        return true;
    for (const Held& h : std::as_const(m_held)) {
        if (h.device.id == id)
            return true; // read already
    }
    if (!m_hid.startReading(id, error))
        return false;
    m_listening << id;
    return true;
}

void PedalControl::Examine(const QString& id)
{
    m_listening.removeAll(id);
    m_hid.checkIn(id);
    HIDDeviceChange();
}

void PedalControl::InstallDefaultIni(const QString& iniPath)
{
    InstallShippedIni(QStringLiteral("pedales.ini"), iniPath);
}

} // namespace tervio
