#pragma once

#include "IWindowFocus.h"

#include <memory>

namespace tervio {

// Window focus on an X11 desktop with an EWMH window manager, over Qt's own xcb connection. Under any
// other Qt platform (offscreen, wayland) there is no X connection and every call is a no-op.
//
// "Tool windows" here are the windows a taskbar leaves out: the first window type the manager would
// recognise is a utility, toolbar, menu, dock, desktop, splash, tooltip, notification, combo or
// drag-and-drop window, or the window asks to be skipped by the taskbar.
class X11WindowFocus final : public IWindowFocus
{
public:
    X11WindowFocus();
    ~X11WindowFocus() override;
    X11WindowFocus(const X11WindowFocus&) = delete;
    X11WindowFocus& operator=(const X11WindowFocus&) = delete;

    // False off X11: nothing will happen.
    bool isAvailable() const;

    QList<TopLevelWindow> ListTopLevelWindows() override;
    WindowId FindWindowByTitle(const QString& title) override;
    void PopToTop(WindowId window) override;
    bool ForceForegroundWindow(WindowId window) override;

    // The window the manager reports as active (_NET_ACTIVE_WINDOW), 0 when none or off X11.
    WindowId ActiveWindow();
    WindowId ForegroundWindow() override { return ActiveWindow(); }

private:
    struct X11;
    std::unique_ptr<X11> m_x;
    // How long ForceForegroundWindow waits for the manager to act on the request.
    static constexpr int kActivationWaitMs = 500;
};

} // namespace tervio
