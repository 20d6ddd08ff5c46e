/*
 * Grabs the key combinations of HotkeyTable on the X root window over a connection of its own and
 * hands each fresh press to the handler. A socket notifier calls readEvents(), which empties the
 * connection's queue, filters autorepeat and matches presses against the grabs. A changed keyboard
 * map starts the m_renewal timer, which compares a newly made Plan with the one in use and grabs
 * again only when they differ. The X11 struct owns the connection and the key state; without it
 * (m_x empty) the public methods do nothing.
 */
#include "X11Hotkeys.h"

#include "TLog.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace tervio {

namespace {

// xcb allocates replies, errors and events with malloc, so they must be given to free(), not
// delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbPtr = std::unique_ptr<T, FreeDeleter>;

constexpr xcb_keysym_t NumLockSym = 0xff7f;
// Alt and Super are taken to be Mod1 and Mod4, their usual places; unlike Num Lock they are not
// looked up in the modifier map.
constexpr uint16_t CtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
constexpr uint16_t Super = XCB_MOD_MASK_4;
// The modifiers that tell combinations apart; the lock keys and the others do not count.
constexpr uint16_t Significant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

} // namespace

struct X11Hotkeys::X11
{
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_key_symbols_t* symbols = nullptr;

    // There is one for each table entry, including keys that were refused or have no keycode, so
    // that refused() can name them.
    struct Grab
    {
        Hotkey key;
        xcb_keycode_t code = 0;
        uint16_t modifiers = 0;
        std::vector<uint16_t> variants; // lock states actually grabbed; empty: not held
    };
    std::vector<Grab> grabs;
    // Autorepeat: a held key sends press after press (with a release of the same time stamp between
    // them when the server does not hide it).
    std::map<xcb_keycode_t, bool> down;
    // Server time of each key's last release, for recognising an autorepeat pair.
    std::map<xcb_keycode_t, xcb_timestamp_t> releasedAt;

    ~X11()
    {
        // The symbol table was made on the connection, so it goes first.
        if (symbols)
            xcb_key_symbols_free(symbols);
        if (c)
            xcb_disconnect(c);
    }

    // xcb_connect returns an object even when it fails, so the error state has to be asked for.
    bool broken() const { return c == nullptr || xcb_connection_has_error(c) != 0; }

    // Takes the first keycode when several produce the symbol; 0 means none, as real X keycodes
    // start at 8.
    xcb_keycode_t keycodeOf(xcb_keysym_t sym) const
    {
        XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, sym));
        return codes ? codes.get()[0] : xcb_keycode_t{0};
    }

    // The modifier bit Num Lock sits on in the current map; 0 when no modifier carries it.
    uint16_t numLockMask() const
    {
        XcbPtr<xcb_keycode_t> numLockCodes(xcb_key_symbols_get_keycode(symbols, NumLockSym));
        XcbPtr<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
        if (!numLockCodes || !map)
            return 0;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int perModifier = map->keycodes_per_modifier;
        // The reply is a table of eight rows, one per modifier, whose row number is the bit
        // number. With four codes per row, a match at index 17 is row 4, slot 1, giving 1 << 4 =
        // 16, which is Mod2.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                // Code 0 marks an unused slot in the table; the list of Num Lock codes ends with
                // XCB_NO_SYMBOL.
                for (const xcb_keycode_t* n = numLockCodes.get(); code != 0 && *n != XCB_NO_SYMBOL; ++n) {
                    if (*n == code)
                        return static_cast<uint16_t>(1U << modifier);
                }
            }
        }
        return 0;
    }

    // What the grabs are made of under the current keyboard map.
    struct Plan
    {
        std::vector<xcb_keycode_t> codes; // one per combination, in table order (0: no such key)
        std::vector<uint16_t> lockStates;
        bool operator==(const Plan&) const = default;
    };
    // What the present grabs were made from; the renewal timer compares a fresh plan with it.
    Plan planned;

    Plan plan() const
    {
        Plan p;
        // Printable Latin-1 characters have keysyms equal to their codes, so 'z' (0x7a) needs no
        // translation.
        for (const HotkeyDefinition& definition : HotkeyTable)
            p.codes.push_back(keycodeOf(static_cast<xcb_keysym_t>(definition.character)));
        // A grab matches its modifiers exactly, so each lock state needs a grab of its own. With
        // Caps Lock as 2 and Num Lock on Mod2 (16) the states are 0, 2, 16 and 18: four grabs per
        // key.
        p.lockStates = {0, XCB_MOD_MASK_LOCK};
        const uint16_t numLock = numLockMask();
        // Num Lock sharing a modifier with the keys themselves cannot be told apart from them.
        if (numLock != 0 && (numLock & (Significant | XCB_MOD_MASK_LOCK)) == 0) {
            p.lockStates.push_back(numLock);
            p.lockStates.push_back(static_cast<uint16_t>(numLock | XCB_MOD_MASK_LOCK));
        }
        return p;
    }

    // Waits for the answer to a harmless question. The server handles a client's requests in
    // order, so everything sent earlier has been processed by then.
    void sync() const
    {
        XcbPtr<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

QString X11Hotkeys::SessionProblem(const QString& qtPlatform, const QString& sessionType, const QString& waylandDisplay)
{
    // Tested before the platform, because a program running through XWayland also reports "xcb".
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 || !waylandDisplay.isEmpty())
        return QStringLiteral("las teclas rápidas globales no están disponibles en una sesión Wayland; asígnelas en "
                              "los atajos del escritorio a \"tervio-desktop --action play|rewind|forward|record|save\"");
    if (qtPlatform != QLatin1String("xcb") && qtPlatform != QLatin1String("offscreen"))
        return QStringLiteral("las teclas rápidas globales no están disponibles sin X11");
    return {};
}

X11Hotkeys::X11Hotkeys(const QByteArray& display)
{
    m_renewal.setSingleShot(true);
    // Each further start() restarts the wait, so a burst of map announcements leads to one check,
    // 50 ms after the last.
    m_renewal.setInterval(50);
    connect(&m_renewal, &QTimer::timeout, this, [this] {
        // Switching between keyboards announces a new map too: only a map that moves our keys or Num Lock
        // is worth letting the grabs go for a moment.
        if (!m_x || m_x->plan() == m_x->planned)
            return;
        const QStringList before = refused();
        // Has to precede grabAll(), which empties the list holding the old codes and modifiers.
        ungrabAll();
        grabAll();
        if (m_onStatus && refused() != before)
            m_onStatus();
    });

    m_problem = SessionProblem(QGuiApplication::platformName(), qEnvironmentVariable("XDG_SESSION_TYPE"),
                               qEnvironmentVariable("WAYLAND_DISPLAY"));
    // Without a screen at all (a headless run) there is nobody to press keys: nothing to hold, nothing to say.
    if (!m_problem.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Stays local until complete: on an early return its destructor closes the connection and m_x
    // remains empty.
    auto x = std::make_unique<X11>();
    int screenNumber = 0;
    x->c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (x->broken()) {
        m_problem = QStringLiteral("las teclas rápidas globales no están disponibles: no hay conexión con el servidor X");
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->c));
    // Walks to the screen named by the display: ":0.1" gives screenNumber 1 and one step.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    x->root = screens.data->root;
    x->symbols = xcb_key_symbols_alloc(x->c);
    m_x = std::move(x);
}

X11Hotkeys::~X11Hotkeys()
{
    unregisterAll();
}

// A call while already registered keeps the first handlers and returns true. Otherwise true means
// that at least one key is held. Even after false the registration stands, so a later change of
// the keyboard map can lead to another attempt.
bool X11Hotkeys::registerAll(PressHandler onPress, StatusHandler onStatus)
{
    if (!m_x || m_registered)
        return m_registered;
    m_onPress = std::move(onPress);
    m_onStatus = std::move(onStatus);
    m_registered = true;
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_x->c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Hotkeys::readEvents);
    grabAll();
    // Such events already sit in xcb's own queue, where the socket notifier does not see them.
    readEvents(); // replies may have brought events in with them
    return refused().size() < static_cast<qsizetype>(HotkeyTable.size());
}

void X11Hotkeys::unregisterAll()
{
    if (!m_registered)
        return;
    // Cleared before the rest so that nothing restarts the renewal. m_registered implies that m_x
    // exists, hence no check of it below.
    m_registered = false;
    m_renewal.stop();
    delete m_notifier;
    m_notifier = nullptr;
    ungrabAll();
    m_x->grabs.clear();
}

QStringList X11Hotkeys::refused() const
{
    QStringList out;
    if (!m_x || !m_registered)
        return out;
    for (const X11::Grab& grab : m_x->grabs) {
        // Also true for a key the current keyboard map does not have.
        if (grab.variants.empty())
            out << QString::fromLatin1(DefinitionOf(grab.key).shortcut);
    }
    return out;
}

QString X11Hotkeys::unavailableReason() const
{
    return m_problem;
}

void X11Hotkeys::grabAll()
{
    if (!m_x || m_x->broken())
        return;
    X11& x = *m_x;
    x.grabs.clear();
    // A release during the time without grabs may never reach us; a key still marked as down would
    // have its next press taken for a repeat.
    x.down.clear();
    x.planned = x.plan();
    const std::vector<uint16_t>& lockStates = x.planned.lockStates;
    for (std::size_t k = 0; k < HotkeyTable.size(); ++k) {
        const HotkeyDefinition& definition = HotkeyTable.at(k);
        X11::Grab grab{definition.key, x.planned.codes.at(k), definition.super ? Super : CtrlAlt, {}};
        if (grab.code != 0) {
            std::vector<xcb_void_cookie_t> cookies;
            // All lock states are sent before any result is checked, which saves waiting for the
            // server once per grab.
            for (const uint16_t lock : lockStates)
                cookies.push_back(xcb_grab_key_checked(x.c, 0, x.root, grab.modifiers | lock, grab.code,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            bool refusedOne = false;
            for (std::size_t i = 0; i < cookies.size(); ++i) {
                // BadAccess: another client holds this combination in this lock state.
                XcbPtr<xcb_generic_error_t> error(xcb_request_check(x.c, cookies[i]));
                if (error)
                    refusedOne = true;
                else
                    grab.variants.push_back(lockStates[i]);
            }
            // One refused state gives up the whole key, otherwise it would work or not depending
            // on Caps Lock or Num Lock.
            if (refusedOne) { // the combination is another program's: let go of the states we got
                for (const uint16_t lock : grab.variants)
                    xcb_ungrab_key(x.c, grab.code, x.root, grab.modifiers | lock);
                grab.variants.clear();
            }
        }
        x.grabs.push_back(grab);
    }
    xcb_flush(x.c);
    if (x.broken())
        lost(QStringLiteral("se perdió la conexión con el servidor X"));
}

void X11Hotkeys::ungrabAll()
{
    if (!m_x || m_x->broken())
        return;
    X11& x = *m_x;
    for (auto grab = x.grabs.rbegin(); grab != x.grabs.rend(); ++grab) {
        for (auto lock = grab->variants.rbegin(); lock != grab->variants.rend(); ++lock)
            xcb_ungrab_key(x.c, grab->code, x.root, grab->modifiers | *lock);
        grab->variants.clear();
    }
    // Once this returns the combinations are free for other programs.
    x.sync();
}

void X11Hotkeys::lost(const QString& why)
{
    // A closed socket stays readable, so an enabled notifier would fire without end.
    if (m_notifier)
        m_notifier->setEnabled(false);
    // Only the first problem is kept and logged, however often the broken connection is noticed.
    if (m_problem.isEmpty()) {
        m_problem = QStringLiteral("las teclas rápidas globales dejaron de funcionar: ") + why;
        AppLog().Write(QStringLiteral("Teclas rápidas: ") + why);
    }
}

void X11Hotkeys::readEvents()
{
    if (!m_x)
        return;
    X11& x = *m_x;
    // Polling never waits. The loop must run until the queue is empty, since one wake-up of the
    // notifier may stand for several events.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(x.c)) {
        XcbPtr<xcb_generic_event_t> event(raw);
        // The top bit only marks events sent by another client; without it the plain type remains.
        switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(raw);
            bool& isDown = x.down[press->detail];
            const auto released = x.releasedAt.find(press->detail);
            // A press is a repeat when the key is still down, or when its time equals that of the
            // last release: released at 5000 and pressed at 5000 is a repeat, pressed at 5120 is a
            // new press.
            const bool repeat = isDown || (released != x.releasedAt.end() && released->second == press->time);
            isDown = true;
            if (repeat)
                break;
            for (const X11::Grab& grab : x.grabs) {
                // Lock bits are masked out: Super with Caps Lock and Num Lock on gives 0x52, and
                // 0x52 & Significant is 0x40, the Super grab.
                if (grab.code == press->detail && !grab.variants.empty() &&
                    (press->state & Significant) == grab.modifiers) {
                    if (m_onPress)
                        m_onPress(grab.key);
                    break;
                }
            }
            break;
        }
        case XCB_KEY_RELEASE: {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(raw);
            x.down[release->detail] = false;
            x.releasedAt[release->detail] = release->time;
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(raw);
            if (mapping->request != XCB_MAPPING_POINTER) {
                // The cached symbols must be renewed before the timer calls plan(), which would
                // otherwise look keys up in the old map.
                xcb_refresh_keyboard_mapping(x.symbols, mapping);
                if (m_registered)
                    m_renewal.start();
            }
            break;
        }
        default: // errors of requests whose outcome does not matter (a release of a key never held)
            break;
        }
    }
    if (x.broken())
        lost(QStringLiteral("se perdió la conexión con el servidor X"));
}

} // namespace tervio
