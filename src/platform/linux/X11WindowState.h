#pragma once

#include <QtGui/qwindowdefs.h>
#include <optional>

namespace tervio {

// Whether a top-level window's _NET_WM_STATE lists `state` (such as "_NET_WM_STATE_ABOVE"): the window manager
// writes that list once it has applied a change, so it tells when a state asked for has taken effect.
// Empty where the program does not run on an X11 display.
std::optional<bool> X11WindowHasState(WId window, const char* state);

// Makes the managed top-level windows of the process `pid` (another program's dialogs) transient for `owner`,
// so that the window manager keeps them above it whatever it stacks later. A window already transient for a
// managed window (a dialog opened from a dialog) is left as it is. Returns how many windows changed; empty
// where the program does not run on an X11 display.
std::optional<int> X11MakeProcessWindowsTransientFor(WId owner, qint64 pid);

} // namespace tervio
