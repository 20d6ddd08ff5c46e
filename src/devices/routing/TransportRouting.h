#pragma once

#include "IHotkeys.h"
#include "IWindowFocus.h"
#include "MicrophoneProfile.h"
#include "PedalProfile.h"
#include "ProgramState.h"

#include <QWidget>
#include <functional>

namespace tervio {

class IPlayerControl;

// Where a hotkey press or a pedal action goes: the player of the editor of ours in front, or the
// current recorder. Main thread only.
class TransportRouting
{
public:
    // The window in front as the routing sees it: one of our open editors (and its player, null when it
    // has none), or something else.
    struct Foreground
    {
        bool isOurEditor = false;
        QWidget* player = nullptr;
    };
    using ForegroundLookup = std::function<Foreground(IWindowFocus::WindowId)>;

    // `program`: whose CurrentRecorder the recorder keys drive.
    TransportRouting(IWindowFocus& focus, const ProgramState& program, IPlayerControl& player,
                     ForegroundLookup lookup = OpenEditorInFront);

    // A press of one of the nine combinations.
    void HotkeyPressed(Hotkey key);
    // An action handed over by `tervio-desktop --action`, as its key would do: play, rewind and forward
    // are the player's keys while one of our editors is in front, else the recorder's; record and save
    // are the recorder's. A key's name ("GrabPlay") does what that key does.
    void ActionHandedOver(const QString& action);
    // One action of a pedal report.
    void PedalActionTaken(PedalAction action);
    // A dictation microphone's button: record and end of dictation take the recorder keys' path (the
    // recorder, whatever is in front); the transport buttons go where a pedal's would.
    void MicrophoneActionTaken(MicAction action);
    // A microphone was pulled out: a running take ends as with the record button, and is kept.
    void MicrophonePulledOut();
    // What the microphones' LEDs show: the current recorder recording, open, or none.
    RecorderLight RecorderLightNow() const;

    // The editor of ours whose window is `window`, among the open editors.
    static Foreground OpenEditorInFront(IWindowFocus::WindowId window);

private:
    void recorderHotkey(Hotkey key);

    IWindowFocus& m_focus;
    const ProgramState& m_program;
    IPlayerControl& m_player;
    ForegroundLookup m_lookup;
};

} // namespace tervio
