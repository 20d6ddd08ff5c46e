#pragma once

#include "IHidDeviceUser.h"
#include "MicrophoneProfile.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace tervio {

// Handheld dictation microphones: which HID interfaces are their buttons (microfonos.ini, read at every
// device scan), what each button change does, and their LEDs and mode. Rewind and forward repeat while
// held; a microphone pulled out lets go of what it held. Main thread only.
class MicrophoneControl final : public QObject, public IHidDeviceUser
{
    Q_OBJECT

public:
    struct Held
    {
        HidDeviceInfo device;
        MicrophoneProfile profile;
        quint32 buttons = 0;       // the bits of the last button report
        int ledShown = -1;         // the RecorderLight last sent, -1 before the first
        bool ledRefused = false;   // an output report refused, logged once
    };

    using Dispatch = std::function<void(MicAction)>;
    using LightSource = std::function<RecorderLight()>;
    // Every report read, with what it did ("grabar", "retroceder soltado"...): the diagnostics.
    using Observer = std::function<void(const QString& id, const QByteArray& data, const QStringList& done)>;

    static constexpr int RepeatDelayMs = 400;    // a held rewind or forward starts repeating after this
    static constexpr int RepeatIntervalMs = 250; // and then steps this often
    static constexpr int LightPollMs = 100;

    MicrophoneControl(IHidDevices& hid, QString iniPath, Dispatch dispatch, LightSource light,
                      std::function<void()> pulledOut);

    void beginScan() override;
    bool claim(const HidDeviceInfo& device) override;
    bool report(const QString& id, quint8 reportId, const QByteArray& data) override;
    // Lets go of everything (the program ends): repeats stop, LEDs go off.
    void stop();

    // Sends the recorder's state to the LEDs that do not show it yet.
    void UpdateLights();

    void setObserver(Observer observer) { m_observer = std::move(observer); }
    const QList<Held>& held() const { return m_held; }
    bool repeating() const { return m_repeat.isActive(); }
    // Microphones that could not be opened, each with the reason (no permission).
    QStringList unreadable() const { return m_unreadable.values(); }
    const QString& iniPath() const { return m_iniPath; }
    bool debug() const { return m_profiles.debug; }

    // Writes the shipped microfonos.ini when there is none.
    static void InstallDefaultIni(const QString& iniPath);

private:
    Held* find(const QString& id);
    void press(const QString& id, const MicButton& button);
    void release(const QString& id, const MicButton& button);
    void stopRepeat();
    void write(Held& mic, const QByteArray& report, const QString& what);

    IHidDevices& m_hid;
    QString m_iniPath;
    Dispatch m_dispatch;
    LightSource m_light;
    std::function<void()> m_pulledOut;
    MicrophoneProfiles m_profiles;
    QList<Held> m_held;
    QList<Held> m_previous; // as held before the scan running now
    QMap<QString, QString> m_unreadable; // by device id
    Observer m_observer;
    QTimer m_repeat;
    QString m_repeatDevice;
    MicAction m_repeatAction = MicAction::None;
    QTimer m_lightPoll;
};

} // namespace tervio
