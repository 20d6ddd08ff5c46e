// Where a hotkey press, a pedal action or a handed-over action goes: the player of our editor in front
// (a player that records its calls), or the current recorder (a real recorder window whose actions
// record their calls), whatever other window is in front.

#include "FakeWindowFocus.h"
#include "IPlayerControl.h"
#include "RecorderTestKit.h"
#include "TransportRouting.h"
#include "X11Hotkeys.h"

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::RecorderBench;

namespace {

// Logs each call under a short word and keeps the play button's state, which routing reads back
// through PlayDown. The widget argument is ignored, so the expected lists prove which action
// arrived, not for which window.
class RecordingPlayer final : public IPlayerControl
{
public:
    bool PlayDown(QWidget*) const override { return down; }
    void SetPlayDown(QWidget*, bool d) override
    {
        // The state changes here and not in PlayClick, so one press of the play key leaves two
        // entries: "down" or "up" for the new state, then "play".
        down = d;
        calls << (d ? QStringLiteral("down") : QStringLiteral("up"));
    }
    void PlayClick(QWidget*) override { calls << QStringLiteral("play"); }
    void RewindClick(QWidget*) override { calls << QStringLiteral("rewind"); }
    void ForwardClick(QWidget*) override { calls << QStringLiteral("forward"); }
    // Public so that a case can start with the button already down without leaving a "down" entry
    // in calls.
    bool down = false;
    QStringList calls;
};

// What the made-up desktop has in front. Desk turns each value into a window id, and the lookup
// given to routing turns that id into an editor with a player, an editor without one, or neither.
enum class Front
{
    Nothing,
    Browser,
    EditorWithPlayer,
    EditorWithoutPlayer,
    Player, // the player window itself
};

// The values only have to differ from one another and from 0, which Desk uses for no window in
// front.
constexpr IWindowFocus::WindowId BrowserId = 10;
constexpr IWindowFocus::WindowId EditorId = 20;
constexpr IWindowFocus::WindowId BareEditorId = 30;
constexpr IWindowFocus::WindowId PlayerId = 40;

// One complete set-up for a single case: desktop, player, optional recorder and the routing
// between them. The order of the members matters, since they are built from top to bottom and
// destroyed in reverse: routing is initialised from focus, bench and player and so comes after
// them, and the recorder, made from bench.host, goes before the bench does.
struct Desk
{
    RecorderBench bench;
    FakeWindowFocus focus;
    RecordingPlayer player;
    QWidget playerWindow;
    std::unique_ptr<TfRecorder> recorder;
    // The lookup captures this Desk and hands out the address of its playerWindow, so it may only
    // be called while the Desk lives.
    TransportRouting routing{focus, bench.program, player, [this](IWindowFocus::WindowId id) {
                                 if (id == EditorId)
                                     return TransportRouting::Foreground{true, &playerWindow};
                                 // An editor of ours with a null player window. This differs from
                                 // the default answer below: here the transport actions stop,
                                 // whereas for a foreign window they go on to the recorder.
                                 if (id == BareEditorId)
                                     return TransportRouting::Foreground{true, nullptr};
                                 // The browser, the player window itself and id 0 all get this
                                 // answer. Routing can therefore tell no window from a foreign one
                                 // only by the id; a pedal's Play reaches the recorder from the
                                 // browser but goes nowhere with id 0.
                                 return TransportRouting::Foreground{};
                             }};

    Desk(Front front, bool withRecorder)
    {
        // A new Front value needs an entry here, because at() throws for a missing key.
        static const std::map<Front, IWindowFocus::WindowId> ids{{Front::Nothing, 0},
                                                                  {Front::Browser, BrowserId},
                                                                  {Front::EditorWithPlayer, EditorId},
                                                                  {Front::EditorWithoutPlayer, BareEditorId},
                                                                  {Front::Player, PlayerId}};
        focus.active = ids.at(front);
        if (withRecorder) {
            // Without this step the recorder pointer stays null and the cases expect the
            // recorder's actions to go nowhere.
            recorder = std::make_unique<TfRecorder>(bench.host);
            // Drops whatever was logged while the recorder was being made, so that the expected
            // lists hold only what routing caused.
            bench.calls.clear();
        }
    }
    // Player calls, then recorder calls.
    QStringList calls() const { return player.calls + bench.calls; }
};

// The two families of keys are told apart by the key alone. With an editor and its player in front
// and a recorder open, TeclaFwd gives "forward" on the player while GrabFwd gives "StepForward" on
// the recorder.
TEST(TransportRouting, HotkeysGoWhereTheKeyBelongs)
{
    const QStringList nothing;
    const struct
    {
        Front front;
        bool recorder;
        Hotkey key;
        QStringList expected;
    } cases[] = {
        {Front::EditorWithPlayer, true, Hotkey::TeclaPlay, {"down", "play"}},
        {Front::EditorWithPlayer, true, Hotkey::TeclaRwd, {"rewind"}},
        {Front::EditorWithPlayer, true, Hotkey::TeclaFwd, {"forward"}},
        // The player keys need our editor in front, with a player.
        {Front::Browser, true, Hotkey::TeclaPlay, nothing},
        {Front::Player, true, Hotkey::TeclaPlay, nothing},
        {Front::EditorWithoutPlayer, true, Hotkey::TeclaPlay, nothing},
        {Front::Nothing, true, Hotkey::TeclaRwd, nothing},
        // The recorder keys reach the recorder from any window, an editor included.
        {Front::Browser, true, Hotkey::GrabPlay, {"TogglePlayback"}},
        {Front::Nothing, true, Hotkey::GrabRwd, {"StepBack"}},
        {Front::EditorWithPlayer, true, Hotkey::GrabFwd, {"StepForward"}},
        {Front::Browser, true, Hotkey::GrabRec, {"ToggleRecording"}},
        {Front::Browser, true, Hotkey::GrabSave, {"SaveButtonClick"}},
        {Front::Browser, true, Hotkey::GrabSign, nothing},
        // No recorder: the recorder keys do nothing.
        {Front::Browser, false, Hotkey::GrabPlay, nothing},
        {Front::Browser, false, Hotkey::GrabRec, nothing},
        {Front::Browser, false, Hotkey::GrabSave, nothing},
    };
    for (const auto& c : cases) {
        // A new Desk for each case, so that neither the log nor the play button's state carries
        // over from the case before.
        Desk desk(c.front, c.recorder);
        desk.routing.HotkeyPressed(c.key);
        EXPECT_EQ(desk.calls(), c.expected) << DefinitionOf(c.key).name << " front " << static_cast<int>(c.front);
    }
}

// One Desk serves all three presses, because each press depends on the state the last one left: up
// becomes down, then up, then down again, with a click after each change.
TEST(TransportRouting, PlayKeyTogglesThePlayButton)
{
    Desk desk(Front::EditorWithPlayer, false);
    desk.routing.HotkeyPressed(Hotkey::TeclaPlay);
    desk.routing.HotkeyPressed(Hotkey::TeclaPlay);
    desk.routing.HotkeyPressed(Hotkey::TeclaPlay);
    EXPECT_EQ(desk.calls(), QStringList({"down", "play", "up", "play", "down", "play"}));
}

// Unlike the play key, a pedal's Play and Stop name the state wanted, so on the player they act
// only when the button is not there yet. Play with the button down gives nothing, and Stop then
// gives "up", "play".
TEST(TransportRouting, PedalActionsGoToThePlayerInFrontOrTheRecorder)
{
    const QStringList nothing;
    const struct
    {
        Front front;
        bool recorder;
        bool playDown;
        PedalAction action;
        QStringList expected;
    } cases[] = {
        {Front::EditorWithPlayer, true, false, PedalAction::Play, {"down", "play"}},
        {Front::EditorWithPlayer, true, true, PedalAction::Play, nothing}, // already playing
        {Front::EditorWithPlayer, true, true, PedalAction::Stop, {"up", "play"}},
        {Front::EditorWithPlayer, true, false, PedalAction::Stop, nothing}, // already paused
        {Front::EditorWithPlayer, true, false, PedalAction::Rewind, {"rewind"}},
        {Front::EditorWithPlayer, true, false, PedalAction::Forward, {"forward"}},
        {Front::EditorWithPlayer, true, false, PedalAction::Record, nothing},
        // An editor of ours without a dictation: nothing reaches the recorder either.
        {Front::EditorWithoutPlayer, true, false, PedalAction::Play, nothing},
        {Front::EditorWithoutPlayer, true, false, PedalAction::Record, nothing},
        // Any other window: the recorder.
        {Front::Browser, true, false, PedalAction::Stop, {"PausePlayback"}},
        {Front::Browser, true, false, PedalAction::Play, {"TogglePlayback"}},
        {Front::Browser, true, false, PedalAction::Record, {"StartRecording"}},
        {Front::Browser, true, false, PedalAction::Rewind, {"StepBack"}},
        {Front::Browser, true, false, PedalAction::Forward, {"StepForward"}},
        {Front::Player, true, false, PedalAction::Forward, {"StepForward"}},
        {Front::Browser, false, false, PedalAction::Play, nothing},
        // No window in front at all: nothing.
        {Front::Nothing, true, false, PedalAction::Play, nothing},
    };
    for (const auto& c : cases) {
        Desk desk(c.front, c.recorder);
        // Set directly and not through SetPlayDown, which would add an entry that no expected list
        // has.
        desk.player.down = c.playDown;
        desk.routing.PedalActionTaken(c.action);
        EXPECT_EQ(desk.calls(), c.expected) << static_cast<int>(c.action) << " front " << static_cast<int>(c.front);
    }
}

// Play and Stop ask for a state while PlayStop flips it: with the player's button down, Play gives
// nothing, and both Stop and PlayStop give "up", "play". Record and EndDictation pass over the
// editor in front and go to the recorder.
TEST(TransportRouting, MicrophoneButtonsGoWhereUsersExpect)
{
    const QStringList nothing;
    using A = MicAction;
    const struct
    {
        Front front;
        bool recorder;
        bool playing; // the player's play button down, or the recorder's dictation playing
        A action;
        QStringList expected;
    } cases[] = {
        // Record and end of dictation: the recorder keys' path, whatever is in front.
        {Front::Browser, true, false, A::Record, {"ToggleRecording"}},
        {Front::EditorWithPlayer, true, false, A::Record, {"ToggleRecording"}},
        {Front::Browser, true, false, A::EndDictation, {"SaveButtonClick"}},
        {Front::Browser, false, false, A::EndDictation, nothing}, // no recorder: nothing
        {Front::Browser, false, false, A::Record, nothing},
        // The transport buttons on the player of our editor in front, as a pedal's.
        {Front::EditorWithPlayer, true, false, A::Play, {"down", "play"}},
        {Front::EditorWithPlayer, true, true, A::Play, nothing}, // a slider left at play
        {Front::EditorWithPlayer, true, true, A::Stop, {"up", "play"}},
        {Front::EditorWithPlayer, true, true, A::PlayStop, {"up", "play"}},
        {Front::EditorWithPlayer, true, false, A::PlayStop, {"down", "play"}},
        {Front::EditorWithPlayer, true, false, A::PlayWhileHeld, {"down", "play"}},
        {Front::EditorWithPlayer, true, false, A::Rewind, {"rewind"}},
        {Front::EditorWithPlayer, true, false, A::Forward, {"forward"}},
        {Front::EditorWithoutPlayer, true, false, A::Play, nothing},
        {Front::EditorWithoutPlayer, true, false, A::Rewind, nothing},
        // Anywhere else: the recorder's playback and steps.
        {Front::Browser, true, false, A::Play, {"TogglePlayback"}},
        {Front::Browser, true, true, A::Play, nothing},
        {Front::Browser, true, true, A::PlayStop, {"TogglePlayback"}},
        {Front::Browser, true, true, A::Stop, {"PausePlayback"}},
        {Front::Browser, true, false, A::Rewind, {"StepBack"}},
        {Front::Player, true, false, A::Forward, {"StepForward"}},
        {Front::Browser, false, false, A::Play, nothing},
        {Front::Nothing, true, false, A::Play, nothing},
        {Front::Browser, true, false, A::None, nothing},
    };
    for (const auto& c : cases) {
        Desk desk(c.front, c.recorder);
        desk.player.down = c.playing;
        // The recorder's counterpart of the button being down is its pause picture. Both sides are
        // set to playing, so a case with the editor in front also proves that a playing recorder
        // is left alone. The pointer is null in the cases without a recorder.
        if (desk.recorder && c.playing)
            desk.recorder->showPausePicture(true);
        desk.routing.MicrophoneActionTaken(c.action);
        EXPECT_EQ(desk.calls(), c.expected) << MicActionWord(c.action).toStdString() << " front " << static_cast<int>(c.front);
    }
}

// The plain words play, rewind and forward follow the window in front, while record and save go to
// the recorder. A key's own name fixes the target instead: with the editor in front, "play"
// reaches the player but "GrabPlay" the recorder. Names must match in case, so "PLAY" and
// "teclaplay" do nothing.
TEST(TransportRouting, HandedOverActionsActAsTheirKeys)
{
    const struct
    {
        Front front;
        const char* action;
        QStringList expected;
    } cases[] = {
        {Front::EditorWithPlayer, "play", {"down", "play"}},
        {Front::EditorWithPlayer, "rewind", {"rewind"}},
        {Front::EditorWithPlayer, "forward", {"forward"}},
        {Front::EditorWithPlayer, "record", {"ToggleRecording"}},
        {Front::Browser, "play", {"TogglePlayback"}},
        {Front::Browser, "rewind", {"StepBack"}},
        {Front::Browser, "forward", {"StepForward"}},
        {Front::Browser, "save", {"SaveButtonClick"}},
        {Front::EditorWithoutPlayer, "play", {}},
        {Front::Browser, "PLAY", {}},
        // A key's name does what that key does, wherever the other one would go.
        {Front::EditorWithPlayer, "GrabPlay", {"TogglePlayback"}},
        {Front::EditorWithPlayer, "TeclaPlay", {"down", "play"}},
        {Front::Browser, "TeclaPlay", {}},
        {Front::EditorWithPlayer, "TeclaFwd", {"forward"}},
        {Front::Browser, "GrabRwd", {"StepBack"}},
        {Front::Browser, "GrabRec", {"ToggleRecording"}},
        {Front::Browser, "GrabSave", {"SaveButtonClick"}},
        {Front::Browser, "GrabSign", {}},
        {Front::Browser, "teclaplay", {}},
    };
    for (const auto& c : cases) {
        // The recorder is present in every case, so an empty expected list means the action was
        // dropped and not that its target was absent.
        Desk desk(c.front, true);
        desk.routing.ActionHandedOver(QString::fromLatin1(c.action));
        EXPECT_EQ(desk.calls(), c.expected) << c.action << " front " << static_cast<int>(c.front);
    }
}

// SessionProblem gives an empty text when global keys can work and an explanation otherwise.
// Either sign of Wayland is enough under xcb: the session type alone, or a display name alone, as
// in the case with tty and wayland-0.
TEST(GlobalKeys, SessionsWithoutGlobalGrabsAreNamed)
{
    const struct
    {
        const char* platform;
        const char* sessionType;
        const char* waylandDisplay;
        bool available;
    } cases[] = {
        {"xcb", "x11", "", true},
        {"xcb", "", "", true},
        {"offscreen", "", "", true}, // headless: nothing to say
        {"xcb", "wayland", "", false}, // an X11 program under XWayland
        {"xcb", "tty", "wayland-0", false},
        {"wayland", "wayland", "wayland-0", false},
        {"eglfs", "", "", false},
    };
    for (const auto& c : cases) {
        const QString problem = X11Hotkeys::SessionProblem(c.platform, c.sessionType, c.waylandDisplay);
        EXPECT_EQ(problem.isEmpty(), c.available) << c.platform << " " << c.sessionType;
        // Only a session that calls itself wayland must be told of the --action option. The tty
        // and eglfs cases need no more than some text.
        if (QString(c.sessionType) == "wayland") {
            EXPECT_TRUE(problem.contains("--action")) << problem.toStdString();
        }
    }
}

} // namespace
