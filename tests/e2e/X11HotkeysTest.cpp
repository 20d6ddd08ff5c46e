// The global hotkeys on the X display of the test environment (Xvfb + openbox), pressed with xdotool
// (XTest): every combination in every lock state, Num Lock moved to another modifier, a combination
// another client holds, a held key, and the keys free again once released. Exit code 77 (skipped)
// without a display.

#include "CannotRun.h"
#include "WaitFor.h"
#include "X11Hotkeys.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using namespace tervio;

namespace {

using tervio::test::WaitFor;

void Xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

// xdotool's name of a combination.
QString XdotoolKeys(const HotkeyDefinition& definition)
{
    return QString::fromLatin1(definition.super ? "super+" : "ctrl+alt+") + QChar::fromLatin1(definition.character);
}

// Another X client: reads the lock state, grabs keys, changes the modifier map.
struct OtherClient
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);

    ~OtherClient()
    {
        xcb_key_symbols_free(symbols);
        xcb_disconnect(c);
    }

    uint16_t modifierState() const
    {
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        const uint16_t mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }

    xcb_keycode_t keycode(xcb_keysym_t sym) const
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    // True when the grab was granted.
    bool grab(xcb_keysym_t sym, uint16_t modifiers)
    {
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, modifiers, keycode(sym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    void ungrabAll()
    {
        xcb_ungrab_key(c, XCB_GRAB_ANY, root, XCB_MOD_MASK_ANY);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::vector<xcb_keycode_t> modifierMap(int* perModifier)
    {
        xcb_get_modifier_mapping_reply_t* reply =
            xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
        *perModifier = reply->keycodes_per_modifier;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        std::vector<xcb_keycode_t> map(codes, codes + 8 * reply->keycodes_per_modifier);
        std::free(reply);
        return map;
    }

    bool setModifierMap(const std::vector<xcb_keycode_t>& map, int perModifier)
    {
        xcb_set_modifier_mapping_reply_t* reply = xcb_set_modifier_mapping_reply(
            c, xcb_set_modifier_mapping(c, static_cast<uint8_t>(perModifier), map.data()), nullptr);
        const bool ok = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(reply);
        return ok;
    }

    // The modifier index Num Lock sits on, -1 when none.
    int numLockModifier()
    {
        int per = 0;
        const std::vector<xcb_keycode_t> map = modifierMap(&per);
        const xcb_keycode_t numLock = keycode(0xff7f);
        for (int m = 0; m < 8; ++m) {
            for (int i = 0; i < per; ++i) {
                if (map[static_cast<size_t>(m * per + i)] == numLock)
                    return m;
            }
        }
        return -1;
    }
};

int GrabbableCount(OtherClient& other);

// No lock, Caps Lock, Num Lock (on modifier `numMod`), both.
std::vector<uint16_t> LockStates(int numMod)
{
    const auto numLock = static_cast<uint16_t>(1U << numMod);
    return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
}

class X11HotkeysTest : public ::testing::Test
{
public: // the helpers of a test body use them too
    void SetUp() override
    {
        if (QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) != 0) {
            TERVIO_CANNOT_RUN("xdotool is not installed");
        }
        ASSERT_EQ(xcb_connection_has_error(other.c), 0);
        setLocks(false, false);
    }
    void TearDown() override
    {
        setLocks(false, false);
        other.ungrabAll();
    }

    void setLocks(bool caps, bool num)
    {
        const uint16_t state = other.modifierState();
        if (((state & XCB_MOD_MASK_LOCK) != 0) != caps)
            Xdotool({"key", "Caps_Lock"});
        const int numMod = other.numLockModifier();
        ASSERT_GE(numMod, 0);
        if (((state & (1U << numMod)) != 0) != num)
            Xdotool({"key", "Num_Lock"});
        const uint16_t now = other.modifierState();
        ASSERT_EQ((now & XCB_MOD_MASK_LOCK) != 0, caps);
        ASSERT_EQ((now & (1U << numMod)) != 0, num);
    }

    std::unique_ptr<X11Hotkeys> start()
    {
        auto keys = std::make_unique<X11Hotkeys>();
        EXPECT_TRUE(keys->unavailableReason().isEmpty()) << keys->unavailableReason().toStdString();
        keys->registerAll([this](Hotkey key) { presses.push_back(key); }, [this] { ++statusChanges; });
        return keys;
    }

    // Presses each combination once and waits for its press; the ones that arrived, in order.
    std::vector<Hotkey> pressEach(const std::vector<HotkeyDefinition>& keys)
    {
        presses.clear();
        std::vector<Hotkey> expected;
        for (const HotkeyDefinition& definition : keys) {
            Xdotool({"key", XdotoolKeys(definition)});
            expected.push_back(definition.key);
            WaitFor([&] { return presses.size() >= expected.size(); }, 2000);
        }
        return presses;
    }

    static std::vector<Hotkey> all()
    {
        std::vector<Hotkey> out;
        for (const HotkeyDefinition& d : HotkeyTable)
            out.push_back(d.key);
        return out;
    }

    OtherClient other;
    std::vector<Hotkey> presses;
    int statusChanges = 0;
};

TEST_F(X11HotkeysTest, EveryCombinationInEveryLockState)
{
    auto keys = start();
    EXPECT_TRUE(keys->refused().isEmpty());
    const std::vector<HotkeyDefinition> table(HotkeyTable.begin(), HotkeyTable.end());
    int worked = 0;
    for (const auto& [caps, num] : std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true}}) {
        setLocks(caps, num);
        const std::vector<Hotkey> got = pressEach(table);
        EXPECT_EQ(got, all()) << "caps " << caps << " num " << num;
        for (std::size_t i = 0; i < got.size() && i < table.size(); ++i)
            worked += got[i] == table[i].key ? 1 : 0;
    }
    EXPECT_EQ(worked, 36);
}

TEST_F(X11HotkeysTest, NumLockMovedToAnotherModifierIsFollowed)
{
    int per = 0;
    const std::vector<xcb_keycode_t> original = other.modifierMap(&per);
    const int from = other.numLockModifier();
    ASSERT_GE(from, 0);
    const int to = from == 5 ? 7 : 5; // Mod3 (index 5), or Mod5 (index 7) when Num Lock is on Mod3 already
    auto keys = start();

    std::vector<xcb_keycode_t> moved = original;
    const xcb_keycode_t numLock = other.keycode(0xff7f);
    for (int i = 0; i < per; ++i) {
        if (moved[static_cast<size_t>(from * per + i)] == numLock)
            moved[static_cast<size_t>(from * per + i)] = 0;
        moved[static_cast<size_t>(to * per + i)] = i == 0 ? numLock : xcb_keycode_t{0};
    }
    ASSERT_TRUE(WaitFor([&] { return other.setModifierMap(moved, per); })); // refused while a key is down
    ASSERT_EQ(other.numLockModifier(), to);
    // Num Lock is let go before its old place comes back: a modifier locked where Num Lock no longer is
    // would stay locked for the rest of the run.
    struct Restore
    {
        X11HotkeysTest& test;
        std::vector<xcb_keycode_t> map;
        int per;
        ~Restore()
        {
            test.setLocks(false, false);
            EXPECT_TRUE(WaitFor([&] { return test.other.setModifierMap(map, per); }));
        }
    } restore{*this, original, per};

    // The grabs follow the new map a moment later: every combination works with Num Lock on.
    setLocks(false, true);
    const std::vector<HotkeyDefinition> table(HotkeyTable.begin(), HotkeyTable.end());
    EXPECT_TRUE(WaitFor([&] { return pressEach({table.front()}).size() == 1; }, 3000));
    EXPECT_EQ(pressEach(table), all());
    setLocks(true, true);
    EXPECT_EQ(pressEach(table), all());
}

TEST_F(X11HotkeysTest, ACombinationHeldElsewhereIsSkippedAndTheOthersWork)
{
    ASSERT_TRUE(other.grab('3', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    auto keys = start();
    EXPECT_EQ(keys->refused(), QStringList{"Ctrl+Alt+3"});

    std::vector<HotkeyDefinition> others;
    std::vector<Hotkey> expected;
    for (const HotkeyDefinition& d : HotkeyTable) {
        if (d.key != Hotkey::GrabFwd) {
            others.push_back(d);
            expected.push_back(d.key);
        }
    }
    EXPECT_EQ(pressEach(others), expected);
    // Its other lock states were let go as well: the other program may have them all.
    keys->unregisterAll();
    EXPECT_TRUE(other.grab('3', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK));
}

TEST_F(X11HotkeysTest, AHeldCombinationActsOnce)
{
    // The server repeats a held key here: a combination of the other client's sees it.
    ASSERT_TRUE(other.grab('7', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    Xdotool({"keydown", "ctrl+alt+7"});
    int repeats = 0;
    WaitFor([&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(other.c)) {
            repeats += (e->response_type & ~0x80) == XCB_KEY_PRESS ? 1 : 0;
            std::free(e);
        }
        return repeats > 3;
    }, 4000);
    Xdotool({"keyup", "ctrl+alt+7"});
    ASSERT_GT(repeats, 3) << "the X server does not repeat held keys: nothing to check";

    auto keys = start();
    presses.clear();
    Xdotool({"keydown", "ctrl+alt+4"});
    WaitFor([&] { return !presses.empty(); });
    tervio::test::Pause(2000); // held for two seconds, as a user leaning on the keys
    Xdotool({"keyup", "ctrl+alt+4"});
    Xdotool({"key", "ctrl+alt+5"});
    WaitFor([&] { return presses.size() >= 2; });
    EXPECT_EQ(presses, (std::vector<Hotkey>{Hotkey::GrabRec, Hotkey::GrabSave}));
}

TEST_F(X11HotkeysTest, ReleasedCombinationsAreFreeForOtherPrograms)
{
    auto keys = start();
    EXPECT_FALSE(other.grab('z', XCB_MOD_MASK_4));
    keys->unregisterAll();
    EXPECT_EQ(GrabbableCount(other), 36);
    // And nothing of ours reacts any more.
    presses.clear();
    Xdotool({"key", "ctrl+alt+1"});
    Xdotool({"key", "super+z"});
    WaitFor([&] { return !presses.empty(); }, 300); // a press that should not come gets that long
    EXPECT_TRUE(presses.empty());
}

// ---- another program, for the agent's end-to-end test ----------------------------------------------------

// The nine combinations in the four lock states that another client can grab now; 36 when all are free.
int GrabbableCount(OtherClient& other)
{
    const int numMod = other.numLockModifier();
    int granted = 0;
    for (const HotkeyDefinition& d : HotkeyTable) {
        const uint16_t modifiers = d.super ? XCB_MOD_MASK_4 : XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        for (const uint16_t lock : LockStates(numMod))
            granted += other.grab(static_cast<xcb_keysym_t>(d.character), static_cast<uint16_t>(modifiers | lock)) ? 1 : 0;
    }
    other.ungrabAll();
    return granted;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no X display: skipped (run inside scripts/with-testenv)\n");
        return tervio::test::CannotRunExitCode();
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "x11");
    QApplication app(argc, argv);
    // --grabbable: prints how many of the 36 grabs another program would get now.
    // --hold-ctrl-alt-3: holds Ctrl+Alt+3 (every lock state) until its input closes.
    if (argc > 1 && std::strcmp(argv[1], "--grabbable") == 0) {
        OtherClient other;
        std::printf("%d\n", GrabbableCount(other));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--hold-ctrl-alt-3") == 0) {
        OtherClient other;
        const int numMod = other.numLockModifier();
        for (const uint16_t lock : LockStates(numMod)) {
            if (!other.grab('3', static_cast<uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | lock)))
                return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
