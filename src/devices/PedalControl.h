#pragma once

#include "IHidDeviceUser.h"
#include "IHidDevices.h"
#include "PedalProfile.h"

#include <QList>
#include <QString>

#include <functional>

namespace tervio {

// The foot pedal: which HID devices are pedals (pedales.ini, read at every device scan), and what each
// of their reports does. Its scan takes every device once; the ones that are no pedal are offered to
// the other devices' code. Main thread only.
class PedalControl
{
public:
    struct Held
    {
        HidDeviceInfo device;
        PedalProfile profile;
        quint8 lastState = 0;
    };

    using Dispatch = std::function<void(PedalAction)>;
    using ShowError = std::function<void(const QString&)>;
    // Every report read, with its decoded actions (none for a device without a profile): the diagnostics.
    using Observer = std::function<void(const QString& id, const QByteArray& data, const QList<PedalAction>& actions)>;

    PedalControl(IHidDevices& hid, QString iniPath, Dispatch dispatch, ShowError showError);

    // Scans now and at every hot-plug event.
    void start();
    void stop();

    // The device scan: every held pedal given back, then each device not examined yet looked up in
    // pedales.ini; the ones with a profile are read.
    void HIDDeviceChange();
    // One report of a held pedal: decoded and dispatched.
    void HIDDeviceData(const QString& id, quint8 reportId, const QByteArray& data);

    // The devices that are no pedal are offered to `others` at every scan (the dictation microphones).
    void setOtherDevices(IHidDeviceUser* others) { m_others = others; }
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    // Called after every device scan.
    void setScanObserver(std::function<void()> observer) { m_scanObserver = std::move(observer); }
    IHidDevices& devices() { return m_hid; }
    // Reads a device that has no profile, for the diagnostics to learn it; false with the reason.
    bool Listen(const QString& id, QString* error);
    // A section was written for the device: it is examined again at once, as if plugged in again.
    void Examine(const QString& id);

    bool debug() const { return m_debug; }
    void setDebug(bool on) { m_debug = on; }
    const QList<Held>& held() const { return m_held; }
    // Devices that matched a profile but could not be opened, with the reason (no permission).
    const QStringList& unreadable() const { return m_unreadable; }
    const QString& iniPath() const { return m_iniPath; }

    // Writes the shipped pedales.ini (profiles of the common transcription pedals) when there is none.
    static void InstallDefaultIni(const QString& iniPath);

private:
    void scan();

    IHidDevices& m_hid;
    QString m_iniPath;
    Dispatch m_dispatch;
    ShowError m_showError;
    QList<Held> m_held;
    QStringList m_unreadable;
    QStringList m_listening;
    Observer m_observer;
    IHidDeviceUser* m_others = nullptr;
    std::function<void()> m_scanObserver;
    bool m_debug = false;
    bool m_scanning = false;
    bool m_scanAgain = false;
    bool m_started = false;
};

} // namespace tervio
