// Soak (make soak only): the recorder window with the real devices on the real sound server, a dictation,
// and round after round of a gauge press at the start, a short random wait and a take of random length
// while a tone plays into the microphone; then the same with the server stalled in the middle of each take.
// Counted: takes that cut the dictation without the user being told (none allowed), takes set aside and
// told, and whole takes. TERVIO_SOAK_ROUNDS and TERVIO_SOAK_STALLED_ROUNDS change the counts.

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "EventSoundPlayer.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "RecorderFiles.h"
#include "RecorderOpener.h"
#include "RecorderTakeActions.h"
#include "RecorderTestKit.h"
#include "RecorderWindowAccess.h"
#include "WaveDuration.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>

using namespace tervio;
using namespace tervio::test;

namespace {

int Rounds(const char* variable, int standard)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(variable, &ok);
    return ok && n >= 0 ? n : standard;
}

class TakeStallSoak : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!FullSoak())
            GTEST_SKIP() << "runs under make soak (TERVIO_SOAK=1) only";
        if (!InTestEnvironment()) {
            TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
        }
        server.otherwise = {200};
        bench.host.eventSounds = &sounds;
        bench.host.makeActions = [](DictationSession& session, IRecorderView& view) {
            return std::unique_ptr<IRecorderActions>(std::make_unique<RecorderTakeActions>(
                session, view, std::make_unique<PulseAudioRecorder>(), std::make_unique<PulseAudioPlayer>()));
        };
        r = RecorderOpener::OpenRecorder(bench.host, ThreeStudiesOn(server));
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(WaitFor([this] { return RecorderWindowAccess::picturesSaved(*r); }, 2000));
    }

    void TearDown() override
    {
        if (stalled) {
            EXPECT_EQ(ResumeSoundServer(), QString());
        }
    }

    void pressGauge(int x)
    {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const QPointF at(x, 5);
            QMouseEvent event(type, at, r->sGauge1->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(r->sGauge1, &event);
        }
    }

    struct Counts
    {
        int rounds = 0;
        int whole = 0;      // the take replaced what followed the cursor, with about the time it ran
        int setAside = 0;   // the dictation stayed as it was and the user was told
        int silentCuts = 0; // the dictation lost more than the take brought, and nobody was told
        int otherBoxes = 0; // told, but not of a take set aside
    };

    // One round: gauge at x = 0, a random wait, a take of random length (stalled 300 ms into it when asked).
    void round(Counts& counts, bool stall)
    {
        const QString file = DictationFile(bench.tempDir, server.base(), QStringLiteral("17"));
        const qint64 before = WaveDurationMs(file);
        const qsizetype boxesBefore = boxes.shown.size();
        pressGauge(0);
        Pause(QRandomGenerator::global()->bounded(50, 500));
        const int takeMs = QRandomGenerator::global()->bounded(600, 1600);
        QElapsedTimer ran;
        r->ToggleRecording();
        ran.start();
        if (stall) {
            Pause(300);
            ASSERT_EQ(PauseSoundServer(), QString());
            stalled = true;
            // The stall lasts long enough to matter, however long stalling took.
            Pause(QRandomGenerator::global()->bounded(700, 1300));
        }
        Pause(int(qMax<qint64>(0, takeMs - ran.elapsed())));
        const qint64 ranMs = ran.elapsed();
        r->ToggleRecording();
        if (stall) {
            ASSERT_EQ(ResumeSoundServer(), QString());
            stalled = false;
        }
        ++counts.rounds;
        const qint64 after = WaveDurationMs(file);
        const bool told = boxes.shown.size() > boxesBefore;
        const qint64 kept = 110; // the cut for a cursor at 100 ms
        if (told && !stall)
            std::cout << "round " << counts.rounds << ", " << ranMs << " ms by the clock: "
                      << boxes.shown.last().text.section(u'\r', 0, 0).toStdString() << std::endl;
        if (told && after == before && boxes.shown.last().text.startsWith(QStringLiteral("No se pudo añadir")))
            ++counts.setAside;
        else if (told)
            ++counts.otherBoxes;
        else if (after < kept + ranMs - 700) // more than the device's start and the stop's slack missing
            ++counts.silentCuts;
        else
            ++counts.whole;
    }

    static void report(const char* what, const Counts& c)
    {
        std::cout << what << ": " << c.rounds << " rounds, " << c.whole << " whole, " << c.setAside
                  << " set aside and told, " << c.otherBoxes << " other boxes, " << c.silentCuts << " silent cuts"
                  << std::endl;
    }

    ScriptedHttpServer server; // every study listed without a stored dictation: downloads get an empty body
    RecorderBench bench;
    RecordedBoxes boxes;
    EventSoundPlayer sounds;
    TfRecorder* r = nullptr;
    bool stalled = false;
};

TEST_F(TakeStallSoak, GaugePressThenTakeNeverCutsTheDictationSilently)
{
    const int rounds = Rounds("TERVIO_SOAK_ROUNDS", 300);
    const int stalls = Rounds("TERVIO_SOAK_STALLED_ROUNDS", 50);
    TonePlayer tone(TonePcm(440, 30000 + rounds * 3000 + stalls * 8000));
    ASSERT_TRUE(WaitFor([&] { return tone.playedMs() > 500; }, 3000));
    // The dictation: a first take of 2.6 s.
    r->ToggleRecording();
    Pause(2600);
    r->ToggleRecording();
    ASSERT_GE(WaveDurationMs(DictationFile(bench.tempDir, server.base(), QStringLiteral("17"))), 2000);

    Counts normal;
    for (int i = 0; i < rounds && !HasFatalFailure(); ++i)
        round(normal, false);
    report("normal", normal);

    Counts stalledRounds;
    for (int i = 0; i < stalls && !HasFatalFailure(); ++i)
        round(stalledRounds, true);
    report("stalled", stalledRounds);

    EXPECT_EQ(normal.silentCuts, 0);
    EXPECT_EQ(stalledRounds.silentCuts, 0);
    EXPECT_EQ(normal.setAside + normal.otherBoxes, 0) << "a take on a working server was refused";
}

} // namespace
