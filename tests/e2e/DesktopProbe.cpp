// Checks the X side of the headless environment the way the agent meets it: an EWMH window manager is
// running, a tray host owns the system tray selection, Qt sees a tray, and a tray icon gets embedded.
// Exit 0 when all hold, 1 otherwise, 77 (skipped) outside the test environment.

#include "CannotRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Check is the only writer. main reads the count twice: early, to leave before it uses a
// connection that may be null, and at the end for the exit code.
int failures = 0;

// A failed check is only counted and printed, so one run can report several problems; a caller
// that depends on the checked condition has to test it itself.
void Check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// the wait may overrun by about one 20 ms slice.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // A nested event loop rather than a sleep: Qt must keep handling X events for the icon to
        // be shown and embedded while we wait.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The 0 (only_if_exists) makes the server create an unknown name, so XCB_ATOM_NONE means that no
// reply came, not that nobody uses the name.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    // The caller owns xcb replies and frees them with free(), which accepts null; the value is
    // copied out first.
    std::free(reply);
    return atom;
}

xcb_window_t WindowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t value = XCB_WINDOW_NONE;
    // An absent property comes back with format 0 and no value, and one of another type with no
    // value, so both leave XCB_WINDOW_NONE.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
        std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    std::free(reply);
    return value;
}

xcb_window_t SelectionOwner(xcb_connection_t* c, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return owner;
}

xcb_window_t Parent(xcb_connection_t* c, xcb_window_t window)
{
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t parent = reply ? reply->parent : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return parent;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("TERVIO_TESTENV")) {
        std::puts("skipped: needs the headless test environment (scripts/with-testenv)");
        return tervio::test::CannotRunExitCode();
    }
    // Must precede QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    Check(x11 != nullptr && x11->connection() != nullptr, "Qt runs on the X display " + qEnvironmentVariable("DISPLAY").toStdString());
    if (failures)
        return 1;
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // EWMH: the root names a check window, which names itself.
    const xcb_atom_t wmCheck = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t wmWindow = WindowProperty(c, root, wmCheck);
    // The second read rules out a stale property: if the window named by the root is gone, the
    // request fails, gives XCB_WINDOW_NONE and the comparison is false.
    Check(wmWindow != XCB_WINDOW_NONE && WindowProperty(c, wmWindow, wmCheck) == wmWindow,
          "an EWMH window manager runs (_NET_SUPPORTING_WM_CHECK)");

    const xcb_window_t trayOwner = SelectionOwner(c, Atom(c, "_NET_SYSTEM_TRAY_S0"));
    Check(trayOwner != XCB_WINDOW_NONE, "a tray host owns _NET_SYSTEM_TRAY_S0");
    Check(QSystemTrayIcon::isSystemTrayAvailable(), "Qt reports a system tray");

    // The icon is a small top-level window of ours that the tray host reparents into itself.
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    const bool embedded = WaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QSystemTrayIconSys") && widget->isVisible()) {
                    const xcb_window_t parent = Parent(c, static_cast<xcb_window_t>(widget->winId()));
                    // Until it is embedded the icon's parent is the root window, so any other
                    // parent counts as the host's.
                    if (parent != XCB_WINDOW_NONE && parent != root)
                        return true;
                }
            }
            return false;
        },
        5000);
    Check(embedded, "a tray icon is embedded by the tray host");

    return failures ? 1 : 0;
}
