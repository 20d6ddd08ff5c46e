#pragma once

#include "IHotkeys.h"
#include "IHidDevices.h"
#include "IPlayerControl.h"
#include "ISessionWatch.h"
#include "ISoundLibrary.h"
#include "IWindowFocus.h"
#include "IWindowOpener.h"
#include "IWordProcessorWarmUp.h"

#include <memory>

namespace tervio {

// The platform pieces the main window drives. Each has a do-nothing stand-in, used where the desktop
// lacks the piece and by tests that leave it out.
struct AgentServices
{
    std::unique_ptr<IHotkeys> hotkeys;
    std::unique_ptr<ISoundLibrary> sound;
    std::unique_ptr<ISessionWatch> sessionWatch;
    std::unique_ptr<IHidDevices> hid; // the pedal's HID device controller
    std::unique_ptr<IWordProcessorWarmUp> warmUp;
    std::unique_ptr<IWindowOpener> opener;
    std::unique_ptr<IWindowFocus> windowFocus;
    std::unique_ptr<IPlayerControl> playerControl;
};

// What the program runs with.
AgentServices DefaultAgentServices();
// Fills every empty member with its do-nothing stand-in.
void CompleteWithStandIns(AgentServices& services);
// For the command server benchmark only: TERVIO_BENCH_BUSY_MS=<n> makes each opened window hold the main
// thread for n ms without running the event loop, the worst a busy main thread can do to the server.
// Does nothing in a build without TERVIO_TEST_HOOKS.
void ApplyBenchmarkHooks(AgentServices& services);

} // namespace tervio
