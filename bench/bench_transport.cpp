// How fast the hotkeys and the pedal act, against the sound device's own latency measured in the same run
// (a bare stream of the sound server's simple API: write to first sample heard on the `mic` source):
//   hotkey -> action:  XTest press of Ctrl+Alt+1 to the recorder's playback action being called;
//   hotkey -> heard:   the same press to the first sample of the playback heard on `mic`;
//   pedal  -> action:  a report written to a stand-in hidraw node (FIFO in packet mode) to the recorder's
//                      action being called;
//   pedal  -> heard:   the same report to the first sample of the playback it starts heard on `mic`;
//   microphone -> action and -> heard: the same for a dictation microphone's play button (its own node),
//                      with its ratio to the pedal's figure of the same run (the microphone's decoding should
//                      cost nothing a user could notice: at most 1.1).
// Medians of kRuns. Needs an X display and the sound server of the test environment.

#include "AudioTestKit.h"
#include "HeardLatency.h"
#include "FakeWindowFocus.h"
#include "HidrawReader.h"
#include "FakeHidDevices.h"
#include "MicrophoneControl.h"
#include "NoPlayerControl.h"
#include "PedalControl.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "RecorderTestKit.h"
#include "TransportRouting.h"
#include "X11Hotkeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <pulse/simple.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 9;
constexpr int kHeardRuns = 24; // each device, for what is heard
const pa_sample_spec kSpec{PA_SAMPLE_S16LE, 11025, 1};
constexpr int kPlayerQueuedMs = 100; // the buffer the dictation player keeps filled

// Key presses as a user's keyboard makes them, through the XTest extension.
struct Keyboard
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    ~Keyboard()
    {
        xcb_key_symbols_free(symbols);
        xcb_disconnect(c);
    }
    xcb_keycode_t code(xcb_keysym_t sym)
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
        const xcb_keycode_t k = codes ? codes[0] : 0;
        free(codes);
        return k;
    }
    void key(xcb_keycode_t k, bool down)
    {
        xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // Ctrl+Alt down, then the digit pressed: the moment the digit goes is returned to the caller's clock.
    void ctrlAlt(char digit, const std::function<void()>& atPress)
    {
        const xcb_keycode_t ctrl = code(0xffe3);
        const xcb_keycode_t alt = code(0xffe9);
        const xcb_keycode_t d = code(static_cast<xcb_keysym_t>(digit));
        key(ctrl, true);
        key(alt, true);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        atPress();
        key(d, true);
        xcb_flush(c);
        key(d, false);
        key(alt, false);
        key(ctrl, false);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

void bench()
{
    QTemporaryDir dir;
    const QByteArray tone = TonePcm(440, 1000, 12000);
    const QString toneFile = dir.path() + QStringLiteral("/tone.wav");
    {
        QFile f(toneFile);
        f.open(QIODevice::WriteOnly);
        f.write(WavImage(tone));
    }

    // The recorder the keys drive: a real window whose playback action starts the tone.
    RecorderBench desk;
    FakeWindowFocus focus;
    focus.active = 10; // another program in front: the pedal and the microphone drive the recorder
    NoPlayerControl noPlayer;
    TfRecorder recorder(desk.host);
    TransportRouting routing(focus, desk.program, noPlayer);
    QElapsedTimer clock;
    double actedAt = -1;
    // The press goes to the recorder, or (for what is heard) starts the tone as the recorder's playback would.
    std::function<void()> playTone;
    X11Hotkeys keys;
    keys.registerAll([&](Hotkey key) {
        if (playTone) {
            playTone();
            return;
        }
        routing.HotkeyPressed(key);
        actedAt = ElapsedMs(clock);
    });
    Keyboard keyboard;

    // A stand-in hidraw node for the pedal.
    const QString node = dir.path() + QStringLiteral("/hidraw0");
    ::mkfifo(node.toLocal8Bit().constData(), 0600);
    QFile ini(dir.path() + QStringLiteral("/pedales.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[p]\nvendor=05F3\nproduct=00FF\nrwd=1\nplay=2\nfwd=4\n");
    ini.close();
    // And one for a dictation microphone, a SpeechMike's play button.
    const QString micNode = dir.path() + QStringLiteral("/hidraw1");
    ::mkfifo(micNode.toLocal8Bit().constData(), 0600);
    QFile micIni(dir.path() + QStringLiteral("/microfonos.ini"));
    micIni.open(QIODevice::WriteOnly);
    micIni.write("[m]\nvendor=0911\nproduct=0C1C\nevento=80\nbyte=7\nbytes=2\nparar=0200\nreproducir=0400\n");
    micIni.close();
    FakeHidDevices scans;
    double pedalAt = -1;
    double micAt = -1;
    // Each device's action goes to the recorder, or (for what is heard) starts the tone as its playback would.
    const auto act = [&](const std::function<void()>& toRecorder, double& at) {
        if (playTone)
            playTone();
        else
            toRecorder();
        at = ElapsedMs(clock);
    };
    PedalControl pedal(
        scans, ini.fileName(), [&](PedalAction a) { act([&] { routing.PedalActionTaken(a); }, pedalAt); }, {});
    MicrophoneControl mics(
        scans, micIni.fileName(), [&](MicAction a) { act([&] { routing.MicrophoneActionTaken(a); }, micAt); }, {}, {});
    pedal.setOtherDevices(&mics);
    pedal.start();
    scans.plug(QStringLiteral("hidraw0"), 0x05F3, 0x00FF);
    scans.plug(QStringLiteral("hidraw1"), 0x0911, 0x0C1C);
    QObject context;
    HidrawReader reader(node, false, &context,
                        [&](quint8 id, const QByteArray& data) { pedal.HIDDeviceData(QStringLiteral("hidraw0"), id, data); },
                        {});
    reader.start(nullptr);
    HidrawReader micReader(
        micNode, false, &context,
        [&](quint8 id, const QByteArray& data) { pedal.HIDDeviceData(QStringLiteral("hidraw1"), id, data); }, {});
    micReader.start(nullptr);
    const int writer = ::open(node.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    ::fcntl(writer, F_SETFL, O_DIRECT);
    const int micWriter = ::open(micNode.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    ::fcntl(micWriter, F_SETFL, O_DIRECT);
    const auto micReport = [&](quint16 bits) {
        const char report[9] = {'\x80', 0, 0, 0, 0, 0, 0, static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
        [[maybe_unused]] const ssize_t written = ::write(micWriter, report, sizeof report);
    };
    const auto pedalReport = [&](char state) { [[maybe_unused]] const ssize_t written = ::write(writer, &state, 1); };

    std::vector<double> bare, bareMade, keyAction, keyHeard, pedalAction, pedalHeard, micAction, micHeard;
    for (int run = 0; run < kRuns; ++run) {
        // The reference: the sound device itself, from the write to a stream made beforehand (making a stream
        // of its own, with a connection of its own, is no part of the device's latency) that asks for the
        // player's buffer (the server's default of two seconds would be no device's figure either).
        {
            BareStream stream;
            stream.make(kSpec, kPlayerQueuedMs);
            bareMade.push_back(stream.madeMs());
            bare.push_back(HeardAfterMs(dir.path(), [&] { stream.write(tone); }));
        }

        // Press to action.
        desk.calls.clear();
        actedAt = -1;
        keyboard.ctrlAlt('1', [&] { clock.start(); });
        WaitFor([&] { return actedAt >= 0; }, 2000);
        keyAction.push_back(desk.calls.value(0) == QLatin1String("TogglePlayback") ? actedAt : -1);

        // Press to the playback heard: the recorder's playback action plays the tone.
        PulseAudioPlayer player;
        playTone = [&] { player.play(toneFile, nullptr); };
        keyHeard.push_back(HeardAfterMs(dir.path(), [&] { keyboard.ctrlAlt('1', [] {}); }));
        playTone = {};
        player.stop();

        // Pedal report to the recorder's action; the microphone's play button likewise.
        pedalAt = -1;
        desk.calls.clear();
        clock.start();
        pedalReport('\x02');
        WaitFor([&] { return pedalAt >= 0; }, 2000);
        pedalAction.push_back(desk.calls.value(0) == QLatin1String("TogglePlayback") ? pedalAt : -1);
        pedalAt = -1;
        pedalReport('\x00');
        WaitFor([&] { return pedalAt >= 0; }, 2000); // released: its pause is taken before the next run

        micAt = -1;
        desk.calls.clear();
        clock.start();
        micReport(0x0400);
        WaitFor([&] { return micAt >= 0; }, 2000);
        micAction.push_back(desk.calls.value(0) == QLatin1String("TogglePlayback") ? micAt : -1);
        micAt = -1;
        micReport(0x0200); // to stop: its pause is taken before the next run
        WaitFor([&] { return micAt >= 0; }, 2000);

    }
    // Report to the playback heard: each device's action plays the tone. What is heard comes in the sound
    // server's cycles, so a single figure lands anywhere in one: more runs, pedal and microphone taking turns
    // to go first, compared by their means.
    for (int run = 0; run < kHeardRuns; ++run) {
        PulseAudioPlayer player;
        const auto heardPedal = [&] {
            playTone = [&] { player.play(toneFile, nullptr); };
            pedalHeard.push_back(HeardAfterMs(dir.path(), [&] { pedalReport('\x02'); }));
            playTone = {};
            player.stop();
            pedalAt = -1;
            pedalReport('\x00');
            WaitFor([&] { return pedalAt >= 0; }, 2000);
        };
        const auto heardMicrophone = [&] {
            playTone = [&] { player.play(toneFile, nullptr); };
            micHeard.push_back(HeardAfterMs(dir.path(), [&] { micReport(0x0400); }));
            playTone = {};
            player.stop();
            micAt = -1;
            micReport(0x0200);
            WaitFor([&] { return micAt >= 0; }, 2000);
        };
        if (run % 2 == 0) {
            heardPedal();
            heardMicrophone();
        } else {
            heardMicrophone();
            heardPedal();
        }
    }
    ::close(writer);
    ::close(micWriter);
    pedal.setOtherDevices(nullptr);
    const double reference = Median(bare);
    // Written to a stream already made, the first sample can come no sooner than the sink's own buffer.
    const double floor = SinkLatencyMs();
    std::printf("bare stream made beforehand in %.2f ms (not timed); the sink's own buffer: %.2f ms\n",
                Median(bareMade), floor);
    CheckReference("sound device: write to first sample heard", reference, floor);
    const auto row = [reference](const char* what, const std::vector<double>& values) {
        const double m = Median(values);
        std::printf("  %-38s %9.2f %8.3f\n", what, m, Ratio(m, reference));
    };
    std::printf("latency in ms (medians of %d)              ms   / sound device\n", kRuns);
    std::printf("  %-38s %9.2f %8.3f\n", "sound device: write to first sample heard", reference, 1.0);
    row("hotkey press to action", keyAction);
    row("hotkey press to playback heard", keyHeard);
    row("pedal report to recorder action", pedalAction);
    row("microphone report to recorder action", micAction);
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (const double v : values)
            sum += v;
        return values.empty() ? 0 : sum / double(values.size());
    };
    std::printf("  %-38s %9.2f %8.3f  (mean of %d)\n", "pedal report to playback heard", mean(pedalHeard),
                Ratio(mean(pedalHeard), reference), kHeardRuns);
    std::printf("  %-38s %9.2f %8.3f  (mean of %d)\n", "microphone report to playback heard", mean(micHeard),
                Ratio(mean(micHeard), reference), kHeardRuns);
    const double pedalActionMs = Median(pedalAction);
    const double pedalHeardMs = mean(pedalHeard);
    CheckReference("pedal report to recorder action", pedalActionMs);
    CheckReference("pedal report to playback heard", pedalHeardMs);
    std::printf("microphone / pedal (at most 1.1): action %.3f, heard %.3f\n",
                pedalActionMs > 0 ? Median(micAction) / pedalActionMs : 0,
                pedalHeardMs > 0 ? mean(micHeard) / pedalHeardMs : 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !SoundServerAnswers()) {
        std::printf("skipped: needs an X display and the sound server (make bench runs in the test environment)\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    bench();
    return BenchExit();
}
