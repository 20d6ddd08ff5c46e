#pragma once

#include "EditorContext.h"

namespace tervio {

class TfrmMain;

// What every editor gets of the main window: the program's word processor, TempDir, ClosingAll,
// SoundAvailable, the main HTTP client, the wait splash, the signatures window and the focus routines.
EditorContext MainEditorContext(TfrmMain& main);

} // namespace tervio
