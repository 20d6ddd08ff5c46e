#pragma once

#include "IWindowFocus.h"

namespace tervio {

// Position of the web application's browser window among the listed ones: the first whose title contains
// "TERVIO" once its ASCII letters are upper-cased, else 0 (the topmost).
inline qsizetype WebWindowIndex(const QList<TopLevelWindow>& windows)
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

// Brings the browser window of the web application back when an editor or a recorder closes (see
// WebWindowIndex). Nothing happens when no window is listed.
inline void FocusWebWindow(IWindowFocus& focus)
{
    const QList<TopLevelWindow> windows = focus.ListTopLevelWindows();
    if (windows.isEmpty())
        return;
    const IWindowFocus::WindowId target = focus.FindWindowByTitle(windows.at(WebWindowIndex(windows)).title);
    if (target != 0)
        focus.ForceForegroundWindow(target);
}

} // namespace tervio
