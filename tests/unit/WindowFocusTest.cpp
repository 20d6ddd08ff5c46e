// Which window FocusWebWindow brings back (over a made-up desktop), and the X11 implementation off X11.

#include "FakeWindowFocus.h"
#include "WebWindow.h"
#include "X11WindowFocus.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace tervio;

namespace {

using Window = FakeWindowFocus::Window;

struct FocusCase
{
    const char* what;
    // Each entry holds id, title, whether it is listed and whether it is minimised; the short
    // entries count on being listed and not minimised.
    QList<Window> windows;           // topmost first
    IWindowFocus::WindowId expected; // 0: nothing is brought forward
};

// The dotless i case guards the comparison: full Unicode upper-casing would turn that letter into
// a plain I, window 2 would match, and the expected topmost window 1 would lose.
TEST(FocusWebWindowTest, PicksTheFirstWindowNamingTheProductElseTheTopmost)
{
    const FocusCase cases[] = {
        {"nothing listed", {{1, QStringLiteral("Paleta"), false}}, 0},
        {"lower case name below other windows",
         {{1, QStringLiteral("Editor de texto")}, {2, QStringLiteral("Lista - tervio - Navegador")}},
         2},
        {"first of two matches",
         {{1, QStringLiteral("Otro")}, {2, QStringLiteral("TerVio A")}, {3, QStringLiteral("TERVIO B")}},
         2},
        {"no match: the topmost listed",
         {{1, QStringLiteral("Oculta"), false}, {2, QStringLiteral("Arriba")}, {3, QStringLiteral("Abajo")}},
         2},
        {"only ASCII letters are upper-cased", {{1, QStringLiteral("Arriba")}, {2, QStringLiteral("terv\u0131o")}}, 1},
        {"a minimised browser", {{1, QStringLiteral("Otro")}, {2, QStringLiteral("tervio"), true, true}}, 2},
        // The window is looked up again by its title: the first one bearing it, listed or not.
        {"looked up by title", {{7, QStringLiteral("tervio"), false}, {2, QStringLiteral("tervio")}}, 7},
    };
    for (const FocusCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindowFocus focus;
        focus.windows = c.windows;
        FocusWebWindow(focus);
        if (c.expected == 0) {
            EXPECT_TRUE(focus.foregroundRequests.isEmpty());
            continue;
        }
        // Comparing the whole list also proves that one request was made, with no other window
        // tried first.
        EXPECT_EQ(focus.foregroundRequests, QList<IWindowFocus::WindowId>{c.expected});
        EXPECT_EQ(focus.active, c.expected);
        const Window* brought = focus.find(c.expected);
        // Stops the test here if the window is gone, since the next line dereferences the pointer.
        ASSERT_NE(brought, nullptr);
        EXPECT_FALSE(brought->minimised);
    }
}

TEST(X11WindowFocusTest, OffX11EveryCallIsAHarmlessNoOp)
{
    // Under xcb the calls below could act on a real desktop, so the test ends before making any.
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "xcb");
    X11WindowFocus focus;
    QWidget window;
    window.show();
    EXPECT_FALSE(focus.isAvailable());
    EXPECT_TRUE(focus.ListTopLevelWindows().isEmpty());
    EXPECT_EQ(focus.FindWindowByTitle(QString()), 0u);
    EXPECT_FALSE(focus.ForceForegroundWindow(window.winId()));
    focus.PopToTop(window.winId());
    // With no windows listed and no title found, this must simply return.
    FocusWebWindow(focus);
    EXPECT_EQ(focus.ActiveWindow(), 0u);
}

} // namespace
