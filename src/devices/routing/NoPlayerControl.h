#pragma once

#include "IPlayerControl.h"

namespace tervio {

// For a run without dictation players (no sound library): the player keys and pedals act on nothing.
class NoPlayerControl final : public IPlayerControl
{
public:
    bool PlayDown(QWidget*) const override { return false; }
    void SetPlayDown(QWidget*, bool) override {}
    void PlayClick(QWidget*) override {}
    void RewindClick(QWidget*) override {}
    void ForwardClick(QWidget*) override {}
};

} // namespace tervio
