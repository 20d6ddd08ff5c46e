#include "CloseWalk.h"

namespace tervio {

bool CloseWindowsInTurn(OpenWindowList& windows, bool& closingAll)
{
    const QList<IClosableWindow*> collected = windows.windows();
    closingAll = true;
    for (auto it = collected.crbegin(); it != collected.crend(); ++it) {
        IClosableWindow* window = *it;
        // A question box of an earlier window runs the event loop: a window may have closed meanwhile.
        if (!windows.contains(window))
            continue;
        if (!window->closeQuery()) {
            closingAll = false;
            return false;
        }
        if (windows.contains(window))
            window->destroyNow();
    }
    return true;
}

} // namespace tervio
