#pragma once

#include <QtGui/qwindowdefs.h>
#include <optional>

namespace tervio {

// Whether a top-level window's _NET_WM_STATE lists `state` (such as "_NET_WM_STATE_ABOVE"): the window manager
// writes that list once it has applied a change, so it tells when a state asked for has taken effect.
// Empty where the program does not run on an X11 display.
std::optional<bool> X11WindowHasState(WId window, const char* state);

} // namespace tervio
