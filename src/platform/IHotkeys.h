#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace tervio {

// The nine global hotkeys, in the order they are registered.
enum class Hotkey
{
    TeclaPlay, // Super+Z: play/pause of the player of the editor in front
    TeclaRwd,  // Super+X: the player's rewind
    TeclaFwd,  // Super+C: the player's forward
    GrabPlay,  // Ctrl+Alt+1: the recorder's "Escuchar"
    GrabRwd,   // Ctrl+Alt+2: the recorder's "Retroceder"
    GrabFwd,   // Ctrl+Alt+3: the recorder's "Avanzar"
    GrabRec,   // Ctrl+Alt+4: the recorder's take on or off
    GrabSave,  // Ctrl+Alt+5: the recorder's "Guardar"
    GrabSign,  // Ctrl+Alt+6: held, does nothing
};

struct HotkeyDefinition
{
    Hotkey key;
    const char* name;      // the identifier's name
    const char* shortcut;  // as the user reads it
    bool super;            // Super (the Windows key) instead of Ctrl+Alt
    char character;        // the letter or digit of the key
};

inline constexpr std::array<HotkeyDefinition, 9> HotkeyTable{{
    {Hotkey::TeclaPlay, "TeclaPlay", "Super+Z", true, 'z'},
    {Hotkey::TeclaRwd, "TeclaRwd", "Super+X", true, 'x'},
    {Hotkey::TeclaFwd, "TeclaFwd", "Super+C", true, 'c'},
    {Hotkey::GrabPlay, "GrabPlay", "Ctrl+Alt+1", false, '1'},
    {Hotkey::GrabRwd, "GrabRwd", "Ctrl+Alt+2", false, '2'},
    {Hotkey::GrabFwd, "GrabFwd", "Ctrl+Alt+3", false, '3'},
    {Hotkey::GrabRec, "GrabRec", "Ctrl+Alt+4", false, '4'},
    {Hotkey::GrabSave, "GrabSave", "Ctrl+Alt+5", false, '5'},
    {Hotkey::GrabSign, "GrabSign", "Ctrl+Alt+6", false, '6'},
}};

inline const HotkeyDefinition& DefinitionOf(Hotkey key)
{
    return HotkeyTable.at(static_cast<std::size_t>(key));
}

// What a key does, as the desktop's shortcut settings list it.
inline QString HotkeyDescription(Hotkey key)
{
    switch (key) {
    case Hotkey::TeclaPlay:
        return QStringLiteral("Reproductor: reproducir o pausar");
    case Hotkey::TeclaRwd:
        return QStringLiteral("Reproductor: retroceder");
    case Hotkey::TeclaFwd:
        return QStringLiteral("Reproductor: avanzar");
    case Hotkey::GrabPlay:
        return QStringLiteral("Grabadora: escuchar");
    case Hotkey::GrabRwd:
        return QStringLiteral("Grabadora: retroceder");
    case Hotkey::GrabFwd:
        return QStringLiteral("Grabadora: avanzar");
    case Hotkey::GrabRec:
        return QStringLiteral("Grabadora: iniciar o detener la grabación");
    case Hotkey::GrabSave:
        return QStringLiteral("Grabadora: guardar y enviar");
    case Hotkey::GrabSign:
        break;
    }
    return QStringLiteral("Reservada");
}

// The nine global hotkeys of the program (Super+Z/X/C, Ctrl+Alt+1..6), held for the whole run. Presses
// arrive on the main thread, once per press however long the keys are held.
class IHotkeys
{
public:
    using PressHandler = std::function<void(Hotkey)>;
    // Called on the main thread when the set of combinations that could not be held changes (another
    // program took one, the keyboard map changed).
    using StatusHandler = std::function<void()>;

    virtual ~IHotkeys() = default;
    // Holds every hotkey in table order; a combination another program holds is skipped. Returns false
    // when none can be held (no X11 display, a Wayland session).
    virtual bool registerAll(PressHandler onPress, StatusHandler onStatus = {}) = 0;
    // Lets the combinations go in reverse table order.
    virtual void unregisterAll() = 0;
    // The shortcuts ("Ctrl+Alt+1") that are not held at the moment.
    virtual QStringList refused() const = 0;
    // Why no global key can be held at all (empty when they can).
    virtual QString unavailableReason() const = 0;
};

} // namespace tervio
