#include "X11WindowFocus.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace tervio {

namespace {

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// ICCCM WM_STATE values and the EWMH source indication.
constexpr uint32_t WmStateNormal = 1;
constexpr uint32_t WmStateIconic = 3;
constexpr uint32_t SourcePager = 2; // requests "from a pager" are not second-guessed by focus-stealing rules

QString CutTitle(QString title)
{
    if (title.size() > IWindowFocus::MaxTitleLength) {
        qsizetype keep = IWindowFocus::MaxTitleLength;
        if (title.at(keep - 1).isHighSurrogate())
            --keep;
        title.truncate(keep);
    }
    return title;
}

} // namespace

struct X11WindowFocus::X11
{
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;

    xcb_atom_t clientListStacking = XCB_ATOM_NONE;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t netWmState = XCB_ATOM_NONE;
    xcb_atom_t stateHidden = XCB_ATOM_NONE;
    xcb_atom_t stateSkipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t typeNormal = XCB_ATOM_NONE;
    xcb_atom_t typeDialog = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> toolTypes;

    X11(xcb_connection_t* connection, xcb_window_t rootWindow) : c(connection), root(rootWindow)
    {
        clientListStacking = intern("_NET_CLIENT_LIST_STACKING");
        clientList = intern("_NET_CLIENT_LIST");
        activeWindow = intern("_NET_ACTIVE_WINDOW");
        netWmName = intern("_NET_WM_NAME");
        utf8String = intern("UTF8_STRING");
        netWmState = intern("_NET_WM_STATE");
        stateHidden = intern("_NET_WM_STATE_HIDDEN");
        stateSkipTaskbar = intern("_NET_WM_STATE_SKIP_TASKBAR");
        windowType = intern("_NET_WM_WINDOW_TYPE");
        typeNormal = intern("_NET_WM_WINDOW_TYPE_NORMAL");
        typeDialog = intern("_NET_WM_WINDOW_TYPE_DIALOG");
        wmState = intern("WM_STATE");
        for (const char* name :
             {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
              "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
              "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
              "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"})
            toolTypes.push_back(intern(name));
    }

    xcb_atom_t intern(const char* name) const
    {
        XcbReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // A property's raw value (at most maxBytes) and its type; a null array when the window has no such
    // property or is gone. Errors are taken here so they never reach Qt's event queue.
    QByteArray property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, uint32_t maxBytes,
                        xcb_atom_t* actualType = nullptr) const
    {
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, (maxBytes + 3) / 4), &error));
        std::free(error);
        if (!reply || reply->type == XCB_ATOM_NONE)
            return QByteArray();
        if (actualType)
            *actualType = reply->type;
        const int length = xcb_get_property_value_length(reply.get());
        QByteArray value(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        if (value.isNull())
            value = QByteArray(""); // present but empty
        return value;
    }

    std::vector<uint32_t> items32(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, uint32_t maxItems) const
    {
        const QByteArray raw = property(w, name, type, maxItems * 4);
        std::vector<uint32_t> out(static_cast<size_t>(raw.size()) / 4);
        if (!out.empty())
            std::memcpy(out.data(), raw.constData(), out.size() * 4);
        return out;
    }

    // Client windows, topmost first. With a window manager its stacking list; without one the mapped
    // children of the root window.
    std::vector<xcb_window_t> stacking() const
    {
        std::vector<uint32_t> list = items32(root, clientListStacking, XCB_ATOM_WINDOW, 65536);
        if (list.empty())
            list = items32(root, clientList, XCB_ATOM_WINDOW, 65536);
        if (list.empty()) {
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                    XcbReply<xcb_get_window_attributes_reply_t> attributes(
                        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
                    if (attributes && !attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                        list.push_back(children[i]);
                }
            }
        }
        // Both lists run bottom to top.
        return std::vector<xcb_window_t>(list.rbegin(), list.rend());
    }

    QString title(xcb_window_t w) const
    {
        constexpr uint32_t MaxTitleBytes = 4096;
        const QByteArray netName = property(w, netWmName, utf8String, MaxTitleBytes);
        if (!netName.isEmpty())
            return CutTitle(QString::fromUtf8(netName));
        xcb_atom_t type = XCB_ATOM_NONE;
        const QByteArray name = property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, MaxTitleBytes, &type);
        return CutTitle(type == utf8String ? QString::fromUtf8(name) : QString::fromLatin1(name));
    }

    bool hasState(const std::vector<uint32_t>& states, xcb_atom_t state) const
    {
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    bool isMinimised(xcb_window_t w) const
    {
        const std::vector<uint32_t> icccm = items32(w, wmState, wmState, 2);
        if (!icccm.empty() && icccm.front() == WmStateIconic)
            return true;
        return hasState(items32(w, netWmState, XCB_ATOM_ATOM, 64), stateHidden);
    }

    // Mapped, minimised, or left in the normal state by the manager (a window on another workspace).
    bool isVisibleOrMinimised(xcb_window_t w) const
    {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (!attributes)
            return false;
        if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return true;
        const std::vector<uint32_t> icccm = items32(w, wmState, wmState, 2);
        if (!icccm.empty() && (icccm.front() == WmStateIconic || icccm.front() == WmStateNormal))
            return true;
        return hasState(items32(w, netWmState, XCB_ATOM_ATOM, 64), stateHidden);
    }

    bool isOwned(xcb_window_t w) const
    {
        const std::vector<uint32_t> owner = items32(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        return !owner.empty() && owner.front() != XCB_WINDOW_NONE && owner.front() != root;
    }

    bool isToolWindow(xcb_window_t w) const
    {
        if (hasState(items32(w, netWmState, XCB_ATOM_ATOM, 64), stateSkipTaskbar))
            return true;
        // The first type the manager knows decides; unknown (vendor) types are passed over.
        for (const uint32_t type : items32(w, windowType, XCB_ATOM_ATOM, 64)) {
            if (type == typeNormal || type == typeDialog)
                return false;
            if (std::find(toolTypes.begin(), toolTypes.end(), type) != toolTypes.end())
                return true;
        }
        return false;
    }

    xcb_window_t active() const
    {
        const std::vector<uint32_t> value = items32(root, activeWindow, XCB_ATOM_WINDOW, 1);
        return value.empty() ? xcb_window_t{XCB_WINDOW_NONE} : value.front();
    }

    void sendToRoot(xcb_window_t w, xcb_atom_t type, const std::array<uint32_t, 5>& data) const
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = type;
        std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
        static_assert(sizeof event == 32);
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
};

X11WindowFocus::X11WindowFocus()
{
    // Only the xcb platform has an X connection; asking any other for one crashes or answers null.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = native ? native->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0)
        return;
    m_x = std::make_unique<X11>(connection, screens.data->root);
}

X11WindowFocus::~X11WindowFocus() = default;

bool X11WindowFocus::isAvailable() const
{
    return m_x != nullptr;
}

QList<TopLevelWindow> X11WindowFocus::ListTopLevelWindows()
{
    QList<TopLevelWindow> windows;
    if (!m_x)
        return windows;
    for (const xcb_window_t w : m_x->stacking()) {
        if (!m_x->isVisibleOrMinimised(w) || m_x->isOwned(w) || m_x->isToolWindow(w))
            continue;
        windows.append({w, m_x->title(w)});
    }
    return windows;
}

IWindowFocus::WindowId X11WindowFocus::FindWindowByTitle(const QString& title)
{
    if (!m_x)
        return 0;
    for (const xcb_window_t w : m_x->stacking()) {
        if (m_x->title(w) == title)
            return w;
    }
    return 0;
}

void X11WindowFocus::PopToTop(WindowId window)
{
    // Qt has no hidden application window whose minimised state would need undoing first.
    if (!m_x || window == 0)
        return;
    const auto w = static_cast<xcb_window_t>(window);
    // A raise request (ICCCM: the manager turns it into a restack of the frame): the window goes to the
    // top of the normal windows and the focus stays where it is.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_x->c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(m_x->c);
}

bool X11WindowFocus::ForceForegroundWindow(WindowId window)
{
    if (!m_x || window == 0)
        return false;
    const auto w = static_cast<xcb_window_t>(window);
    if (m_x->isMinimised(w)) {
        // Our own windows go through Qt so its idea of the window state stays right.
        if (QWidget* own = QWidget::find(static_cast<WId>(window)); own && own->isMinimized())
            own->showNormal();
        else
            xcb_map_window(m_x->c, w); // ICCCM: mapping an iconic window asks for its normal state
        xcb_flush(m_x->c);
    } else if (m_x->active() == w) {
        return true;
    }
    m_x->sendToRoot(w, m_x->activeWindow, {SourcePager, XCB_CURRENT_TIME, m_x->active(), 0, 0});

    // The manager answers within a few tens of milliseconds; the event loop keeps running meanwhile (a
    // window of ours may have to take the focus it is offered).
    const QDeadlineTimer deadline(kActivationWaitMs);
    while (m_x->active() != w) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

IWindowFocus::WindowId X11WindowFocus::ActiveWindow()
{
    return m_x ? m_x->active() : 0;
}

} // namespace tervio
