/*
 * Works out window positions as plain rectangle arithmetic. The callers read the primary monitor's
 * rectangles here and pass them back into the corner and fill functions, while the remaining
 * functions test or correct an existing frame. Nothing here moves a window or keeps state;
 * applying the result is up to the caller.
 */
#include "ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace tervio::ScreenPlacement {

namespace {

const QRect NoScreen(0, 0, 1024, 768);

} // namespace

QRect PrimaryWorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : NoScreen;
}

QRect PrimaryScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : NoScreen;
}

QPoint BottomRight(const QRect& workArea, const QSize& size)
{
    // Uses x + width because QRect::right() is one pixel less. A 300 x 200 window in a 1920 x 1040
    // area at 0,0 goes to 1620,840.
    return {workArea.x() + workArea.width() - size.width(), workArea.y() + workArea.height() - size.height()};
}

QPoint TopRight(const QRect& screen, const QSize& size, int rightMargin)
{
    return {screen.x() + screen.width() - size.width() - rightMargin, screen.y()};
}

QRect FillWorkArea(const QRect& workArea, const QRect& screen)
{
    // A 1040 high work area at the top of a 1080 high monitor gives 1041; one that is already 1080
    // high stays 1080.
    const int height = std::min(workArea.height() + 1, screen.y() + screen.height() - workArea.y());
    return {workArea.topLeft(), QSize(workArea.width(), height)};
}

bool OnOneScreen(const QRect& frame)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.cbegin(), screens.cend(), [&frame](const QScreen* screen) {
        const QRect area = screen->geometry();
        // A window as tall as the monitor overhangs its bottom by the title bar the window manager adds.
        const bool tall =
            frame.height() > area.height() && area.contains(frame.topLeft()) && area.contains(frame.topRight());
        return area.contains(frame) || tall;
    });
}

QPoint KeptInside(const QRect& frame, const QRect& area)
{
    // The larger frame is handled first because std::clamp needs its upper bound not to be below
    // the lower one.
    const int x = frame.width() >= area.width()
                      ? area.x()
                      : std::clamp(frame.x(), area.x(), area.x() + area.width() - frame.width());
    const int y = frame.height() >= area.height()
                      ? area.y()
                      : std::clamp(frame.y(), area.y(), area.y() + area.height() - frame.height());
    return {x, y};
}

} // namespace tervio::ScreenPlacement
