/*
 * A do-nothing set of recorder actions: commands return at once and the state queries report
 * neither a take nor a player running, so a window can call it without testing for a missing
 * object. CloseQueryWithUnsent answers true, which never holds a close back.
 */
#include "IRecorderActions.h"

namespace tervio {

namespace {

class IdleRecorderActions final : public IRecorderActions
{
public:
    void ToggleRecording() override {}
    void StartRecording() override {}
    void StopTake() override {}
    bool TakeRunning() const override { return false; }
    void TogglePlayback() override {}
    void PausePlayback() override {}
    void StopPlayback() override {}
    void StepBack() override {}
    void StepForward() override {}
    bool PlayerActive() const override { return false; }
    void SetPaused(bool) override {}
    void SaveButtonClick() override {}
    bool CloseQueryWithUnsent() override { return true; }
    void ReleaseDevices() override {}
};

} // namespace

std::unique_ptr<IRecorderActions> MakeIdleRecorderActions()
{
    return std::make_unique<IdleRecorderActions>();
}

} // namespace tervio
