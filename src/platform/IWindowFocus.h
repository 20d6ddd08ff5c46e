#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace tervio {

// A top-level window of the desktop: its native id and its title as listed.
struct TopLevelWindow
{
    quintptr id = 0;
    QString title;
};

// Keyboard focus between the program's windows and the browser. Windows are named by their native id
// (QWidget::winId() for our own). Where the desktop offers no such control every call is a harmless
// no-op: empty lists, false answers.
class IWindowFocus
{
public:
    using WindowId = quintptr;
    static constexpr int MaxTitleLength = 255;

    virtual ~IWindowFocus() = default;

    // The windows a user could switch to, topmost first: visible or minimised, not owned by another
    // window, not tool windows. Titles are cut to MaxTitleLength characters; untitled windows are kept
    // with an empty title.
    virtual QList<TopLevelWindow> ListTopLevelWindows() = 0;
    // The first top-level window, topmost first and without the filters above, whose title (cut the
    // same way) equals `title`; 0 when there is none.
    virtual WindowId FindWindowByTitle(const QString& title) = 0;
    // Puts the window above all normal windows without activating it and without leaving it always on
    // top.
    virtual void PopToTop(WindowId window) = 0;
    // Restores the window if it is minimised and makes it the active window, which also gives it the
    // keyboard focus. True when it now is the active window.
    virtual bool ForceForegroundWindow(WindowId window) = 0;
    // The window the user works in (the active window), 0 when none is known.
    virtual WindowId ForegroundWindow() { return 0; }
};

} // namespace tervio
