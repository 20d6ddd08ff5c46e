/*
 * Reads and writes X window properties over the connection Qt already holds, to tell whether a
 * window is in a given state and to attach another process's windows to an owner window. Both
 * entry points fetch the connection first and return an empty optional without one, then look up
 * their atoms, then wait for the server's answer to each property request. Nothing is cached
 * between calls, and windows may close between two requests, so a failed read counts as an absent
 * property.
 */
#include "X11WindowState.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace tervio {

namespace {

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Passing 1 for only_if_exists makes the server answer XCB_ATOM_NONE for an unknown name instead
// of creating the atom; a failed request gives the same result, so callers need a single test.
xcb_atom_t Intern(xcb_connection_t* c, const char* name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The connection stays Qt's property and must not be disconnected here. Null before the
// application object exists or when the platform offers no X11 interface.
xcb_connection_t* X11Connection()
{
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

// The 32-bit values of a window's property; empty when it has none (or the window is gone).
std::vector<uint32_t> Property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_generic_error_t* error = nullptr;
    // The length counts 4-byte units, so at most 4096 values are read and a longer list is cut
    // there.
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), &error));
    std::free(error); // a window gone has no properties; the error must not reach Qt's event queue
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes give three values. The values are copied because the reply
    // is freed on return.
    return {values, values + xcb_get_property_value_length(reply.get()) / int(sizeof(uint32_t))};
}

} // namespace

std::optional<bool> X11WindowHasState(WId window, const char* state)
{
    xcb_connection_t* c = X11Connection();
    if (c == nullptr)
        return std::nullopt;
    const xcb_atom_t list = Intern(c, "_NET_WM_STATE");
    const xcb_atom_t wanted = Intern(c, state);
    if (list == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE)
        return false; // an atom nobody made yet is in no window's list
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), list, XCB_ATOM_ATOM, 0, 64), &error));
    std::free(error); // a window gone: not in the state; the error must not reach Qt's event queue
    if (!reply)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == wanted)
            return true;
    }
    return false;
}

std::optional<int> X11MakeProcessWindowsTransientFor(WId owner, qint64 pid)
{
    xcb_connection_t* c = X11Connection();
    if (c == nullptr)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t clientList = Intern(c, "_NET_CLIENT_LIST");
    const xcb_atom_t pidAtom = Intern(c, "_NET_WM_PID");
    if (screen == nullptr || clientList == XCB_ATOM_NONE || pidAtom == XCB_ATOM_NONE)
        return 0;
    const std::vector<uint32_t> clients = Property32(c, screen->root, clientList, XCB_ATOM_WINDOW);
    const auto owner32 = static_cast<uint32_t>(owner);
    int changed = 0;
    for (const uint32_t window : clients) {
        const std::vector<uint32_t> windowPid = Property32(c, window, pidAtom, XCB_ATOM_CARDINAL);
        // The owner is skipped because it may belong to the same process and must not become
        // transient for itself.
        if (window == owner32 || windowPid.empty() || windowPid.front() != static_cast<uint32_t>(pid))
            continue;
        const std::vector<uint32_t> transientFor = Property32(c, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        // A hint naming a window outside the client list does not count as a managed parent and is
        // replaced.
        if (!transientFor.empty() && (transientFor.front() == owner32 ||
                                      std::find(clients.begin(), clients.end(), transientFor.front()) != clients.end()))
            continue;
        // Checked: a dialog closed meanwhile answers with an error that must not reach Qt's event queue.
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                                           32, 1, &owner32));
        // Adds 1 only when the server accepted the change: three attempts with one window already
        // closed count as 2.
        changed += error == nullptr;
        std::free(error);
    }
    return changed;
}

} // namespace tervio
