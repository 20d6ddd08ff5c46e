#include "CloseWalk.h"

namespace tervio {

bool CloseWindowsInTurn(ProgramState& program)
{
    OpenWindowList& windows = program.openWindows();
    const QList<IClosableWindow*> collected = windows.windows();
    program.setClosingAll(true);
    for (auto it = collected.crbegin(); it != collected.crend(); ++it) {
        IClosableWindow* window = *it;
        // A question box of an earlier window runs the event loop: a window may have closed meanwhile.
        if (!windows.contains(window))
            continue;
        if (!window->closeQuery()) {
            program.setClosingAll(false);
            return false;
        }
        if (windows.contains(window))
            window->destroyNow();
    }
    return true;
}

} // namespace tervio
