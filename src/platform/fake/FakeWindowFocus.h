#pragma once

#include "IWindowFocus.h"

#include <QList>
#include <QString>

namespace tervio {

// A desktop of made-up windows, topmost first. `listed` says which ones ListTopLevelWindows keeps (the
// real filters are the X11 implementation's business); FindWindowByTitle searches all of them. Focus
// calls are recorded and make the window active.
class FakeWindowFocus final : public IWindowFocus
{
public:
    struct Window
    {
        WindowId id = 0;
        QString title;
        bool listed = true;
        bool minimised = false;
    };

    QList<Window> windows;
    WindowId active = 0;
    QList<WindowId> foregroundRequests;
    QList<WindowId> poppedToTop;
    // ForceForegroundWindow's answer when the window exists (a manager may refuse).
    bool activationSucceeds = true;

    QList<TopLevelWindow> ListTopLevelWindows() override
    {
        QList<TopLevelWindow> out;
        for (const Window& w : windows) {
            if (w.listed)
                out.append({w.id, w.title.left(MaxTitleLength)});
        }
        return out;
    }

    WindowId FindWindowByTitle(const QString& title) override
    {
        for (const Window& w : windows) {
            if (w.title.left(MaxTitleLength) == title)
                return w.id;
        }
        return 0;
    }

    WindowId ForegroundWindow() override { return active; }

    void PopToTop(WindowId window) override { poppedToTop.append(window); }

    bool ForceForegroundWindow(WindowId window) override
    {
        foregroundRequests.append(window);
        Window* w = find(window);
        if (!w)
            return false;
        w->minimised = false;
        if (activationSucceeds)
            active = window;
        return active == window;
    }

    Window* find(WindowId id)
    {
        for (Window& w : windows) {
            if (w.id == id)
                return &w;
        }
        return nullptr;
    }
};

} // namespace tervio
