#pragma once

#include "IHidDevices.h"
#include "IniFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tervio {

// What a button of a dictation microphone does.
enum class MicAction
{
    None,
    Record,        // starts a take, or ends the running one
    Play,          // starts playback when it is not running
    Stop,          // pauses playback
    PlayStop,      // starts or pauses playback
    PlayWhileHeld, // plays while held (a slider at its play position), pauses on release
    Rewind,        // steps back, again and again while held
    Forward,       // steps forward, again and again while held
    EndDictation,  // the recorder's "Guardar", with its questions
};

// The word for an action in microfonos.ini and the diagnostics; nullopt for a word that names none.
QString MicActionWord(MicAction action);
std::optional<MicAction> MicActionFromWord(const QString& word);

// How a model's LEDs are set.
enum class MicLed
{
    None,
    SpeechMike, // command 02, the record LED in data byte 5
    PowerMic,   // a one-byte report: 0 off, 1 red, 2 green
};

// What the LEDs show: the recorder's state.
enum class RecorderLight
{
    Off,       // no recorder open
    Ready,     // a recorder open, not recording
    Recording, // a take runs
};

struct MicButton
{
    QString name; // the key in the profile: "grabar", "f1", ...
    quint32 mask = 0;
    MicAction action = MicAction::None;
};

// One microphone model of microfonos.ini: which of its HID interfaces carries the buttons, where the
// button bits are in a report, what each button does, and how its LEDs and mode are set.
struct MicrophoneProfile
{
    QString section;
    quint16 vendor = 0;
    quint16 product = 0;
    std::optional<quint16> usagePage; // of the interface's top-level collection; any when unset
    std::optional<quint16> usage;
    std::optional<quint8> eventCode; // byte 0 of a button report (other reports are not buttons)
    int byteIndex = 0;               // first byte of the button bits, the report id not counted
    int width = 1;                   // bytes of button bits, little-endian, 1 to 4
    QList<MicButton> buttons;
    MicLed led = MicLed::None;
    bool switchesMode = false; // asked for its event mode, and put in HID mode from keyboard mode

    // Shorter reports carry no buttons.
    int reportLength() const { return byteIndex + width; }
    bool matches(const HidDeviceInfo& device) const;
};

struct MicrophoneProfiles
{
    bool debug = false; // [comandos] depurar: every report and action to the log
    QList<MicrophoneProfile> profiles;
    QStringList problems; // values that could not be read, each with its section and key
};

// microfonos.ini: [comandos] depurar; [acciones] what each button name does on every model (overrides the
// profiles' own); every other section with vendor and product is a model. A value that cannot be read
// leaves its key out (a model without ids or without buttons is left out) and is named in `problems`.
MicrophoneProfiles ReadMicrophoneProfiles(const QList<IniFile::Section>& sections);
MicrophoneProfiles LoadMicrophoneProfiles(const QString& path);
// The first profile that matches the device.
std::optional<MicrophoneProfile> FindMicrophoneProfile(const MicrophoneProfiles& profiles, const HidDeviceInfo& device);

// The button bits of a report; nullopt for a report that carries none (too short, another command).
std::optional<quint32> MicrophoneButtons(const MicrophoneProfile& profile, const QByteArray& data);

// A button that went down or came up between two reports. A button held (or a slider left where it is)
// in later reports is no change: nothing acts twice.
struct MicButtonChange
{
    MicButton button;
    bool pressed = false;
};
QList<MicButtonChange> MicrophoneChanges(const MicrophoneProfile& profile, quint32 before, quint32 now);

// Output reports, as the data after the report id (0 for these models).
QByteArray MicrophoneLedReport(MicLed led, RecorderLight light);
QByteArray SpeechMikeModeQuery();
QByteArray SpeechMikeHidMode();
// A reply to the mode query: the mode (0 HID, 1 keyboard, 2 browser, ...), or nullopt for another report.
std::optional<int> SpeechMikeModeReply(const QByteArray& data);

} // namespace tervio
