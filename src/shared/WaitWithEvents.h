#pragma once

#include <functional>

namespace tervio {

enum class WaitResult
{
    Done,     // the condition holds
    TimedOut, // the limit passed first
    Ending,   // the program's event loop was told to end: nothing may wait any longer
};

// Waits on the main thread until `done()` holds, keeping events (timers, clicks, hotkeys, transfers)
// flowing in between. `done` is checked every `sliceMs`; limitMs < 0 waits without a limit. Returns at
// once when the application is quitting, so no wait outlives the program's end.
WaitResult WaitWithEvents(const std::function<bool()>& done, int limitMs = -1, int sliceMs = 10);

// Ends the running slice of the innermost wait on this thread, so its condition is checked now rather than
// at the end of the slice: for whatever makes a condition hold from an event (a job's completion).
void WakeWaitWithEvents();

} // namespace tervio
