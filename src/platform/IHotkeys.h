#pragma once

#include <QObject>

namespace tervio {

// The nine global hotkeys of the program (Super+Z/X/C, Ctrl+Alt+1..6), grabbed for the main window.
class IHotkeys
{
public:
    virtual ~IHotkeys() = default;
    // Grabs every hotkey; a key taken by another program is skipped. Returns false when none could be
    // grabbed (no display, no X11).
    virtual bool registerAll(QObject* mainWindow) = 0;
    // Releases the grabs in the reverse order of registration.
    virtual void unregisterAll() = 0;
};

} // namespace tervio
