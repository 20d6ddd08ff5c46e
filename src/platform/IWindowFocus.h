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

    // Brings the browser window of the web application back when an editor or a recorder closes: the
    // first listed window whose title contains the product name (ASCII letters compared upper-cased),
    // else the topmost listed window. Nothing happens when no window is listed.
    void FocusWebWindow()
    {
        const QList<TopLevelWindow> windows = ListTopLevelWindows();
        if (windows.isEmpty())
            return;
        const WindowId target = FindWindowByTitle(windows.at(WebWindowIndex(windows)).title);
        if (target != 0)
            ForceForegroundWindow(target);
    }

    // Position of the first window whose title contains "TERVIO" once its ASCII letters are upper-cased,
    // else 0.
    static qsizetype WebWindowIndex(const QList<TopLevelWindow>& windows)
    {
        for (qsizetype i = 0; i < windows.size(); ++i) {
            QString upper = windows.at(i).title;
            for (QChar& c : upper) {
                if (c >= u'a' && c <= u'z')
                    c = QChar(c.unicode() - u'a' + u'A');
            }
            if (upper.contains(QLatin1String("TERVIO")))
                return i;
        }
        return 0;
    }
};

} // namespace tervio
