/*
 * Turns the reports of dictation microphones into recorder actions and keeps their lights in step
 * with the recorder. A scan begins with beginScan(), which gives the held devices back and keeps
 * their state in m_previous; claim() then starts reading each device that matches a profile and
 * restores that state. report() compares the buttons with those stored in Held and sends the
 * differences through press() and release() to the dispatch callback. That callback may run an
 * event loop with a new scan in it, so no pointer into m_held may be used after it.
 */
#include "MicrophoneControl.h"

#include "ShippedIni.h"
#include "TLog.h"

namespace tervio {

namespace {

// Vendor 0x05F3 and product 0x00FF give "05F3:00FF".
QString Ids(const HidDeviceInfo& d)
{
    return QStringLiteral("%1:%2").arg(d.vendor, 4, 16, QLatin1Char('0')).arg(d.product, 4, 16, QLatin1Char('0')).toUpper();
}

bool Repeats(MicAction action)
{
    return action == MicAction::Rewind || action == MicAction::Forward;
}

} // namespace

MicrophoneControl::MicrophoneControl(IHidDevices& hid, QString iniPath, Dispatch dispatch, LightSource light,
                                     std::function<void()> pulledOut)
    : m_hid(hid), m_iniPath(std::move(iniPath)), m_dispatch(std::move(dispatch)), m_light(std::move(light)),
      m_pulledOut(std::move(pulledOut))
{
    connect(&m_repeat, &QTimer::timeout, this, [this] {
        // press() starts the timer with RepeatDelayMs; from the first tick on it runs at
        // RepeatIntervalMs.
        m_repeat.setInterval(RepeatIntervalMs);
        if (m_repeatAction == MicAction::None || !m_dispatch)
            return;
        if (m_profiles.debug)
            AppLog().Write(QStringLiteral("Micrófono: %1 (repetición)").arg(MicActionWord(m_repeatAction)));
        m_dispatch(m_repeatAction);
    });
    m_lightPoll.setInterval(LightPollMs);
    connect(&m_lightPoll, &QTimer::timeout, this, &MicrophoneControl::UpdateLights);
}

void MicrophoneControl::beginScan()
{
    // The old profiles are kept for comparison, so that unchanged problems in the file are not
    // logged again at each scan.
    const MicrophoneProfiles before = m_profiles;
    m_profiles = LoadMicrophoneProfiles(m_iniPath);
    if (m_profiles.problems != before.problems) {
        for (const QString& problem : std::as_const(m_profiles.problems))
            AppLog().Write(QStringLiteral("microfonos.ini: ") + problem);
    }
    // A device it could not open stays taken, unread, until it is plugged in again: named while it is there.
    m_unreadable.removeIf([this](const QMap<QString, QString>::iterator& it) { return !m_hid.isPresent(it.key()); });
    bool pulled = false;
    bool wasPlayingWhileHeld = false;
    for (const Held& mic : std::as_const(m_held)) {
        if (!m_hid.isPresent(mic.device.id)) {
            AppLog().Write(QStringLiteral("Micrófono %1 (%2) desconectado").arg(mic.profile.section, Ids(mic.device)));
            pulled = true;
            if (m_repeatDevice == mic.device.id)
                stopRepeat();
            for (const MicButton& b : mic.profile.buttons) {
                // All bits of the mask must be held: with mask 0x03, buttons 0x01 do not count.
                // The release report can no longer arrive, so the Stop it would have caused is
                // sent below.
                if (b.action == MicAction::PlayWhileHeld && (mic.buttons & b.mask) == b.mask)
                    wasPlayingWhileHeld = true;
            }
        }
        // Frees the device so that the coming scan can check it out again. For a microphone still
        // plugged in, a running repeat goes on across the scan.
        m_hid.checkIn(mic.device.id);
    }
    m_previous = m_held;
    m_previous.removeIf([this](const Held& mic) { return !m_hid.isPresent(mic.device.id); });
    m_held.clear();
    if (pulled) {
        // After the scan: a take ends with a splice that lets events (and scans) run.
        QMetaObject::invokeMethod(
            this,
            [this, wasPlayingWhileHeld] {
                if (wasPlayingWhileHeld && m_dispatch)
                    m_dispatch(MicAction::Stop);
                if (m_pulledOut)
                    m_pulledOut();
            },
            Qt::QueuedConnection);
    }
}

bool MicrophoneControl::claim(const HidDeviceInfo& device)
{
    const std::optional<MicrophoneProfile> profile = FindMicrophoneProfile(m_profiles, device);
    if (!profile)
        return false;
    QString why;
    if (!m_hid.startReading(device.id, &why)) {
        m_unreadable.insert(device.id, device.name + QStringLiteral(" (") + device.node + QStringLiteral("): ") + why);
        // Usually the permissions of the node: the package's udev rule gives them to the user at the seat.
        AppLog().Write(QStringLiteral("Micrófono %1 sin acceso a %2: %3 (falta la regla udev 70-tervio-pedals.rules "
                                      "con TAG+=\"uaccess\" para este micrófono)")
                           .arg(Ids(device), device.node, why));
        return true;
    }
    Held mic;
    mic.device = device;
    mic.profile = *profile;
    bool known = false;
    for (const Held& was : std::as_const(m_previous)) {
        if (was.device.id == device.id) {
            // Buttons held and a slider's position carry over: the next report changes nothing by itself.
            mic.buttons = was.buttons;
            mic.ledShown = was.ledShown;
            mic.ledRefused = was.ledRefused;
            known = true;
        }
    }
    if (!known)
        AppLog().Write(QStringLiteral("Micrófono %1 (%2) en %3").arg(profile->section, Ids(device), device.node));
    m_held.append(mic);
    // The answer comes back through report(), which moves a microphone in keyboard mode to HID
    // mode. The list's own entry is passed, not the local copy, because write() changes its
    // ledRefused.
    if (profile->switchesMode && !known)
        write(m_held.last(), SpeechMikeModeQuery(), QStringLiteral("la consulta de modo"));
    if (profile->led != MicLed::None) {
        UpdateLights();
        m_lightPoll.start();
    }
    return true;
}

MicrophoneControl::Held* MicrophoneControl::find(const QString& id)
{
    for (Held& mic : m_held) {
        if (mic.device.id == id)
            return &mic;
    }
    return nullptr;
}

bool MicrophoneControl::report(const QString& id, quint8 reportId, const QByteArray& data)
{
    Q_UNUSED(reportId);
    Held* mic = find(id);
    if (!mic)
        return false;
    // A dispatch may open a question whose event loop runs a scan that rebuilds the list: copies only.
    const MicrophoneProfile profile = mic->profile;
    if (profile.switchesMode) {
        if (const std::optional<int> mode = SpeechMikeModeReply(data)) {
            if (*mode == 1) {
                AppLog().Write(QStringLiteral("Micrófono %1: en modo teclado, se pasa al modo HID").arg(profile.section));
                write(*mic, SpeechMikeHidMode(), QStringLiteral("el cambio al modo HID"));
            }
            return true;
        }
    }
    const std::optional<quint32> bits = MicrophoneButtons(profile, data);
    QList<MicButtonChange> changes;
    if (bits) {
        changes = MicrophoneChanges(profile, mic->buttons, *bits);
        // Stored before anything is dispatched, so a report that arrives during a dispatch is
        // compared with these buttons. A report that yields no button bits leaves the state as it
        // was.
        mic->buttons = *bits;
    }
    QStringList done;
    for (const MicButtonChange& change : std::as_const(changes)) {
        if (change.pressed)
            done << change.button.name + QStringLiteral(": ") + MicActionWord(change.button.action);
        else if (Repeats(change.button.action) || change.button.action == MicAction::PlayWhileHeld)
            done << change.button.name + QStringLiteral(" soltado");
    }
    if (m_profiles.debug) {
        AppLog().Write(QStringLiteral("Micrófono %1: %2 -> %3")
                           .arg(profile.section, QString::fromLatin1(data.toHex(' ').toUpper()),
                                !bits ? QStringLiteral("sin botones")
                                      : done.isEmpty() ? QStringLiteral("sin cambios") : done.join(QStringLiteral(", "))));
    }
    if (m_observer)
        m_observer(id, data, done);
    for (const MicButtonChange& change : std::as_const(changes)) {
        if (change.pressed)
            press(id, change.button);
        else
            release(id, change.button);
    }
    return true;
}

void MicrophoneControl::press(const QString& id, const MicButton& button)
{
    if (button.action == MicAction::None || !m_dispatch)
        return;
    // The repeat is set up before the dispatch: if the button is let go while the dispatch runs an
    // event loop, release() finds the timer and stops it. Started afterwards, it would go on with
    // no release left to end it. There is one repeat for all microphones, and a newer press takes
    // it over.
    if (Repeats(button.action)) {
        m_repeatDevice = id;
        m_repeatAction = button.action;
        m_repeat.start(RepeatDelayMs);
    }
    m_dispatch(button.action);
}

void MicrophoneControl::release(const QString& id, const MicButton& button)
{
    // With Rewind held and Forward pressed after it, the repeat belongs to Forward, and letting go
    // of Rewind must not end it.
    if (Repeats(button.action) && m_repeatDevice == id && m_repeatAction == button.action)
        stopRepeat();
    else if (button.action == MicAction::PlayWhileHeld && m_dispatch)
        m_dispatch(MicAction::Stop);
}

void MicrophoneControl::stopRepeat()
{
    m_repeat.stop();
    m_repeatDevice.clear();
    m_repeatAction = MicAction::None;
}

void MicrophoneControl::UpdateLights()
{
    const RecorderLight light = m_light ? m_light() : RecorderLight::Off;
    bool any = false;
    for (Held& mic : m_held) {
        if (mic.profile.led == MicLed::None)
            continue;
        any = true;
        if (mic.ledShown == static_cast<int>(light))
            continue;
        // Noted before the write is tried: a refused light is not sent again at every poll, only
        // when the light changes.
        mic.ledShown = static_cast<int>(light);
        write(mic, MicrophoneLedReport(mic.profile.led, light), QStringLiteral("el LED"));
    }
    // claim() starts the poll again when it takes a microphone with a light.
    if (!any)
        m_lightPoll.stop();
}

void MicrophoneControl::write(Held& mic, const QByteArray& report, const QString& what)
{
    QString why;
    if (m_hid.writeReport(mic.device.id, 0, report, &why)) {
        mic.ledRefused = false;
        return;
    }
    // The flag is shared by the mode reports and the lights, so after one refusal the next of
    // either kind is not logged.
    if (!mic.ledRefused)
        AppLog().Write(QStringLiteral("Micrófono %1: no acepta %2 (%3)").arg(mic.profile.section, what, why));
    mic.ledRefused = true; // said once until it accepts one again
}

// The lights are turned off through the open readings, so this has to run while the HID devices
// are still started; after HidrawDevices::stop() these writes would fail.
void MicrophoneControl::stop()
{
    stopRepeat();
    m_lightPoll.stop();
    for (Held& mic : m_held) {
        if (mic.profile.led != MicLed::None && mic.ledShown != static_cast<int>(RecorderLight::Off))
            write(mic, MicrophoneLedReport(mic.profile.led, RecorderLight::Off), QStringLiteral("el LED"));
    }
    m_held.clear();
    m_previous.clear();
}

void MicrophoneControl::InstallDefaultIni(const QString& iniPath)
{
    InstallShippedIni(QStringLiteral("microfonos.ini"), iniPath);
}

} // namespace tervio
