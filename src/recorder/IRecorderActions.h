#pragma once

#include <memory>

namespace tervio {

// Recording and take splicing, playback and the position display, saving and sending: the actions the
// recorder window's buttons, hidden buttons, row click and close sequence call, and that the hotkeys
// and the pedal reach through the window. The window guards the locked session before calling the
// record and save actions.
class IRecorderActions
{
public:
    virtual ~IRecorderActions() = default;

    virtual void ToggleRecording() = 0;
    virtual void StartRecording() = 0;
    virtual void StopTake() = 0;
    virtual bool TakeRunning() const = 0;

    virtual void TogglePlayback() = 0;
    virtual void PausePlayback() = 0;
    virtual void StopPlayback() = 0;
    virtual void StepBack() = 0;
    virtual void StepForward() = 0;
    virtual bool PlayerActive() const = 0;
    // Pauses or resumes the player without an event sound.
    virtual void SetPaused(bool paused) = 0;

    // Seeking on the gauge (x in gauge pixels).
    virtual void GaugePressed(int x) { (void)x; }
    virtual void GaugeDragged(int x) { (void)x; }
    virtual void GaugeReleased() {}

    // The save button: end a take, stop playback, then send (keepOpen false).
    virtual void SaveButtonClick() = 0;
    // The close question when a dictation is unsent; true lets the close go ahead.
    virtual bool CloseQueryWithUnsent() = 0;
    // The close sequence releases the audio player and recorder.
    virtual void ReleaseDevices() = 0;
};

// Actions that do nothing, for a recorder built without its own (tests of the window alone) and as the
// innermost layer under the sending actions: the buttons do nothing, and a close always goes ahead.
std::unique_ptr<IRecorderActions> MakeIdleRecorderActions();

} // namespace tervio
