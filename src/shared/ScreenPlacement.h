#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tervio {

// Where the program's windows go on a desktop of one or several monitors: always on the primary monitor,
// each at its designed place, never across two monitors. Sizes and places are logical pixels, so a
// scaled desktop (150 %, 200 %) keeps every window's designed size.
namespace ScreenPlacement {

// The primary monitor's work area (without panels) and its whole area; a 1024 x 768 area with no screen.
QRect PrimaryWorkArea();
QRect PrimaryScreen();

// The recorder's corner: bottom right of the work area.
QPoint BottomRight(const QRect& workArea, const QSize& size);
// The player's corner: the top of the monitor, `rightMargin` in from its right edge.
QPoint TopRight(const QRect& screen, const QSize& size, int rightMargin);
// The editor: the whole work area and one pixel more below, as long as that pixel is still on the monitor.
QRect FillWorkArea(const QRect& workArea, const QRect& screen);

// True when the rectangle lies entirely on one monitor (one taller than it: its top edge on it).
bool OnOneScreen(const QRect& frame);
// Where the rectangle's top left goes so that it lies inside the area: unmoved when it does already,
// pushed in from the edges it crosses, at the area's top left when it is the larger.
QPoint KeptInside(const QRect& frame, const QRect& area);

} // namespace ScreenPlacement

// A window with a designed place on the screen (recorder, player, editor): put back there when the
// monitors change under it.
class PlacedWindow
{
public:
    virtual ~PlacedWindow() = default;
    virtual void PlaceOnPrimaryScreen() = 0;
};

} // namespace tervio
