#pragma once

#include "ProgramState.h"

namespace tervio {

// The closing walk of the program: every open window is asked, from the last opened to the first,
// whether it may close; one that agrees is destroyed at once, the first refusal stops the walk (the
// windows destroyed before it stay destroyed). ClosingAll is set for the walk and cleared on a
// refusal. Returns whether every window closed.
bool CloseWindowsInTurn(ProgramState& program);

} // namespace tervio
