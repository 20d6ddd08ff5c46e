#pragma once

#include "WaitWithEvents.h"

#include <functional>

namespace tervio::test {

// Keeps events flowing until `condition` holds; false when `limitMs` passed first.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 5000)
{
    return WaitWithEvents(condition, limitMs, 5) == WaitResult::Done;
}

// Keeps events flowing for `ms`: for a stretch of time the test itself measures (a take of a given
// length), never in place of waiting for a condition.
inline void Pause(int ms)
{
    WaitWithEvents([] { return false; }, ms, 5);
}

} // namespace tervio::test
