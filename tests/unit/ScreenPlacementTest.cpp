// Where the program's windows go on the primary monitor, wherever that monitor lies on the desktop.

#include "ScreenPlacement.h"

#include <gtest/gtest.h>

using namespace tervio;

namespace {

TEST(ScreenPlacement, DesignedPlacesOnAPrimaryMonitorAnywhere)
{
    struct Case
    {
        const char* what;
        QRect screen;
        QRect workArea;
    };
    // The primary monitor alone, to the right of another, below another, with a top panel.
    const Case cases[] = {
        {"one monitor at the origin", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770)},
        {"the primary to the right of another", QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 770)},
        {"the primary below another, with a top panel", QRect(0, 1080, 1920, 1200), QRect(0, 1112, 1920, 1168)},
    };
    for (const Case& c : cases) {
        const QSize recorder(536, 136);
        const QPoint corner = ScreenPlacement::BottomRight(c.workArea, recorder);
        EXPECT_EQ(QRect(corner, recorder).bottomRight(), c.workArea.bottomRight()) << c.what;

        const QSize player(300, 90);
        const QPoint top = ScreenPlacement::TopRight(c.screen, player, 60);
        EXPECT_EQ(top.y(), c.screen.top()) << c.what;
        EXPECT_EQ(QRect(top, player).right(), c.screen.right() - 60) << c.what;

        const QRect editor = ScreenPlacement::FillWorkArea(c.workArea, c.screen);
        EXPECT_EQ(editor.topLeft(), c.workArea.topLeft()) << c.what;
        EXPECT_EQ(editor.width(), c.workArea.width()) << c.what;
        // One pixel over the work area where the monitor has it (a bottom panel), never past the monitor.
        EXPECT_EQ(editor.height(), std::min(c.workArea.height() + 1, c.screen.bottom() + 1 - c.workArea.top()))
            << c.what;
        EXPECT_TRUE(c.screen.contains(editor)) << c.what;
    }
}

TEST(ScreenPlacement, KeptInsideAnArea)
{
    const QRect area(1920, 0, 1280, 770);
    struct Case
    {
        const char* what;
        QRect frame;
        QPoint expected;
    };
    const Case cases[] = {
        {"already inside: unmoved", QRect(2000, 100, 400, 300), QPoint(2000, 100)},
        {"on a monitor that went, to the left", QRect(100, 100, 400, 300), QPoint(1920, 100)},
        {"across the right edge", QRect(3000, 700, 400, 300), QPoint(3200 - 400, 770 - 300)},
        {"above the top", QRect(2500, -50, 400, 300), QPoint(2500, 0)},
        {"larger than the area: its top left corner", QRect(0, 0, 2000, 900), QPoint(1920, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenPlacement::KeptInside(c.frame, area), c.expected) << c.what;
}

} // namespace
