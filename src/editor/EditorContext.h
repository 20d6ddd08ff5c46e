#pragma once

#include "ProgramState.h"

#include <QString>
#include <functional>

namespace tervio {

class HttpClient;
class IDictationPlayerFactory;
class IWordProcessor;
class TfrmSigns;

// What an editor needs from the rest of the program: the state every window shares and the services the
// composition root built. Members left empty fall back to a plain behaviour: no player, no splash.
struct EditorContext
{
    explicit EditorContext(ProgramState& state) : program(state) {}

    // Work folder, sound, the closing walk's windows, ClosingAll and the focus routines.
    ProgramState& program;
    IWordProcessor* word = nullptr;
    // The main window's HTTP client: the template request carries the cookies of the properties request.
    HttpClient* mainClient = nullptr;
    // Opens the exam's dictation player; none until a player exists.
    IDictationPlayerFactory* players = nullptr;
    // The wait splash: shown with a title (and raised), then closed.
    std::function<void(const QString& title)> showWaiting;
    std::function<void()> closeWaiting;
    // The program's signatures window, which every editor re-uses; the editor makes its own when empty.
    TfrmSigns* signs = nullptr;
};

} // namespace tervio
