#pragma once

#include "IPlayerControl.h"

namespace tervio {

// The hotkeys and the pedal on an editor's TfPlayer: its play button's state and the handlers of its three
// buttons. Any other widget is left alone.
class TfPlayerControl final : public IPlayerControl
{
public:
    bool PlayDown(QWidget* player) const override;
    void SetPlayDown(QWidget* player, bool down) override;
    void PlayClick(QWidget* player) override;
    void RewindClick(QWidget* player) override;
    void ForwardClick(QWidget* player) override;
};

} // namespace tervio
