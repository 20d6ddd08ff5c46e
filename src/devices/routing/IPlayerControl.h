#pragma once

class QWidget;

namespace tervio {

// What the hotkeys and the pedal do to an editor's dictation player: its play button's down state and
// the click handlers of its three buttons, run as a mouse click would run them.
class IPlayerControl
{
public:
    virtual ~IPlayerControl() = default;
    virtual bool PlayDown(QWidget* player) const = 0;
    virtual void SetPlayDown(QWidget* player, bool down) = 0;
    virtual void PlayClick(QWidget* player) = 0;
    virtual void RewindClick(QWidget* player) = 0;
    virtual void ForwardClick(QWidget* player) = 0;
};

} // namespace tervio
