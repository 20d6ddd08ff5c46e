// Takes and playback through the recorder window: the recording and playback devices are stand-ins
// that the test drives (sound is what the test says was recorded or heard), the splicing is the real one
// on the real files. Covers where takes land, the start latch, unified dictation, failures of the device
// and of the splice, and the playback and navigation rules.

#include "FakeAudioInput.h"
#include "FakeAudioOutput.h"
#include "PlaybackLogic.h"
#include "RecorderFiles.h"
#include "RecorderOpener.h"
#include "RecorderTakeActions.h"
#include "RecorderTestKit.h"
#include "RecorderWindowAccess.h"
#include "TakeSplicer.h"
#include "TakeTestKit.h"
#include "WaitFor.h"
#include "WaveDuration.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <functional>
#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr qint16 Old = 1000;

// Event sounds counted, with a hook that runs inside a sound (the event loop runs during real ones).
class SoundCounter final : public IEventSoundPlayer
{
public:
    Result playWavImage(const QByteArray&) override
    {
        ++count;
        if (during) {
            auto once = std::move(during);
            during = nullptr;
            once();
        }
        return Result::Played;
    }
    Result startWavImage(const QByteArray&) override
    {
        ++started;
        return Result::Played;
    }
    int count = 0;   // played to their end
    int started = 0; // left to play on
    std::function<void()> during;
};

class RecorderTakes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.otherwise = {200};
        bench.host.eventSounds = &sounds;
        bench.host.makeActions = [this](DictationSession& session, IRecorderView& view) {
            auto in = std::make_unique<FakeAudioInput>();
            auto out = std::make_unique<FakeAudioOutput>();
            input = in.get();
            output = out.get();
            auto made = std::make_unique<RecorderTakeActions>(session, view, std::move(in), std::move(out));
            actions = made.get();
            return std::unique_ptr<IRecorderActions>(std::move(made));
        };
    }

    // A recorder for studies 17, 18 and 19 of one patient, none dictated yet, unless `dictation17Ms`.
    TfRecorder* open(qint64 dictation17Ms = 0)
    {
        if (dictation17Ms > 0)
            WriteWav(dictationOf(QStringLiteral("17")), {{dictation17Ms, Old}});
        r = RecorderOpener::OpenRecorder(bench.host, ThreeStudiesOn(server));
        EXPECT_NE(r, nullptr);
        // The first-show tick saves the button pictures.
        EXPECT_TRUE(r && WaitFor([this] { return RecorderWindowAccess::picturesSaved(*r); }, 2000));
        return r;
    }

    QString dictationOf(const QString& id) const { return DictationFile(bench.tempDir, server.base(), id); }

    // One take of `ms` with the record button.
    void take(qint64 ms, qint16 value)
    {
        r->ToggleRecording();
        ASSERT_TRUE(input->isActive());
        input->record(ms, value);
        r->ToggleRecording();
        ASSERT_FALSE(input->isActive());
    }

    void clickRow(int row)
    {
        r->sListView1->setCurrentItem(r->sListView1->topLevelItem(row));
        r->sListView1Click();
    }

    void mouseOnGauge(QEvent::Type type, int x)
    {
        const QPointF at(x, 5);
        QMouseEvent event(type, at, r->sGauge1->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(r->sGauge1, &event);
    }

    ScriptedHttpServer server; // every study listed without a stored dictation: downloads get an empty body
    RecorderBench bench;
    RecordedBoxes boxes;
    SoundCounter sounds;
    FakeAudioInput* input = nullptr;
    FakeAudioOutput* output = nullptr;
    RecorderTakeActions* actions = nullptr;
    TfRecorder* r = nullptr;
};

TEST_F(RecorderTakes, TakesAreSplicedAtTheCursor)
{
    ASSERT_NE(open(), nullptr);
    const QString file = dictationOf(QStringLiteral("17"));
    EXPECT_FALSE(r->RowHasIcon(0));

    // The first take is the dictation, the cursor at its end.
    take(1000, 1);
    EXPECT_EQ(WaveDurationMs(file), 1000);
    EXPECT_EQ(r->sGauge1->maximum(), 1000);
    EXPECT_EQ(r->sGauge1->progress(), 1000);
    EXPECT_EQ(r->lblCounter->text(), QStringLiteral("00:01:000"));
    EXPECT_TRUE(r->RowHasIcon(0));
    EXPECT_FALSE(r->RowHasIcon(1));
    EXPECT_EQ(r->session().changedFlags(), (QVector<bool>{true, false, false}));

    // At the end: appended.
    take(500, 2);
    EXPECT_EQ(WaveDurationMs(file), 1500);
    EXPECT_EQ(r->sGauge1->progress(), 1500);

    // In the middle: what followed the cursor is gone.
    r->sGauge1->setProgress(300);
    take(200, 3);
    EXPECT_EQ(WaveDurationMs(file), 510);
    QByteArray wav = ReadFile(file);
    EXPECT_EQ(SampleAt(wav, 305), 1);
    EXPECT_EQ(SampleAt(wav, 312), 3);
    EXPECT_EQ(SampleAt(wav, 509), 3);

    // At 0: the first hundredth stays.
    r->StepBack();
    EXPECT_EQ(r->sGauge1->progress(), 0);
    take(400, 4);
    EXPECT_EQ(WaveDurationMs(file), 410);
    wav = ReadFile(file);
    EXPECT_EQ(SampleAt(wav, 5), 1);
    EXPECT_EQ(SampleAt(wav, 15), 4);

    // Only the dictation is left in the work folder.
    EXPECT_EQ(bench.workFiles(), QStringList{QFileInfo(file).fileName()});
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(RecorderTakes, UnifiedDictationPutsEveryTakeIntoTheFirstStudysFile)
{
    ASSERT_NE(open(), nullptr);
    r->sCheckBox2->setChecked(true);
    clickRow(2);
    EXPECT_EQ(r->session().currentStudyIndex(), 0);
    take(600, 5);
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), 600);
    EXPECT_FALSE(QFile::exists(dictationOf(QStringLiteral("19"))));
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(r->RowHasIcon(row)) << row;
    EXPECT_TRUE(r->session().changedFlags()[2]); // the selected row is the one marked

    // Unchecked again, the next row click picks the row's own study.
    r->sCheckBox2->setChecked(false);
    clickRow(1);
    take(300, 6);
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("18"))), 300);
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), 600);
}

TEST_F(RecorderTakes, StartRequestsWhileATakeStartsOrRuns)
{
    ASSERT_NE(open(1000), nullptr);
    // A second request while the first is starting (during its start sound) does nothing.
    sounds.during = [this] {
        r->ToggleRecording();
        r->StartRecording();
    };
    r->ToggleRecording();
    EXPECT_EQ(input->starts, 1);
    EXPECT_TRUE(input->isActive());
    EXPECT_TRUE(r->positionTimer().isActive()); // the display counts on during the take
    input->record(300, 7);

    // StartRecording during the take changes nothing; ToggleRecording ends it.
    r->StartRecording();
    EXPECT_TRUE(input->isActive());
    EXPECT_EQ(input->stops, 0);
    r->SpeedButton1->click(); // the hidden button is StartRecording too
    EXPECT_TRUE(input->isActive());
    r->ToggleRecording();
    EXPECT_FALSE(input->isActive());
    EXPECT_FALSE(r->blinkTimer().isActive());
    EXPECT_FALSE(r->positionTimer().isActive());
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), 1300);
}

TEST_F(RecorderTakes, ADeviceThatCannotStartLeavesNoTakeAndLatchesUntilStopTake)
{
    ASSERT_NE(open(1000), nullptr);
    const QByteArray before = ReadFile(dictationOf(QStringLiteral("17")));
    input->startError = QStringLiteral("no hay ningún dispositivo de grabación de sonido");
    r->ToggleRecording();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains(input->startError)) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(TakeFile(bench.stateDir, QStringLiteral("17"))));
    EXPECT_TRUE(r->blinkTimer().isActive());
    EXPECT_FALSE(r->positionTimer().isActive());

    // The latch: start requests are ignored, even with a working device, until a StopTake.
    input->startError.clear();
    r->ToggleRecording();
    r->StartRecording();
    EXPECT_EQ(input->starts, 1);
    clickRow(0); // runs StopTake
    EXPECT_FALSE(r->blinkTimer().isActive());
    EXPECT_EQ(ReadFile(dictationOf(QStringLiteral("17"))), before);
    r->ToggleRecording();
    EXPECT_EQ(input->starts, 2);
    EXPECT_TRUE(input->isActive());
}

TEST_F(RecorderTakes, ADeviceThatStopsByItselfKeepsWhatWasRecorded)
{
    ASSERT_NE(open(1000), nullptr);
    r->ToggleRecording();
    input->record(400, 8);
    input->fail(QStringLiteral("el dispositivo dejó de funcionar"));
    // The take spliced, the user told.
    WaitFor([this] { return !boxes.shown.isEmpty() && WaveDurationMs(dictationOf(QStringLiteral("17"))) == 1400; });
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), 1400);
    EXPECT_FALSE(r->blinkTimer().isActive()); // the next press starts a new take
    EXPECT_EQ(r->sGauge1->progress(), 1400);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("dejó de funcionar")));
}

// A take cut short (the device stopped by itself, a server that delivered far less than the time the take
// ran) or silent never replaces what follows the cursor: the dictation stays, the take is kept beside it and
// the user is told. At the end of the dictation what it holds is appended, and the user is told too.
TEST_F(RecorderTakes, ATakeCutShortNeverReplacesWhatFollowsTheCursor)
{
    enum class Ending
    {
        DeviceFails,
        ServerStalls, // far less sound than the time the take ran
        Silent,
    };
    struct Case
    {
        const char* name;
        Ending ending;
        qint64 soundMs;
        qint16 value;
        bool cursorInside;
        qint64 lengthAfter; // of a 1000 ms dictation
        const char* box;    // how the box begins
        int kept;           // takes kept beside the dictation
    } const cases[] = {
        {"device fails inside", Ending::DeviceFails, 400, 8, true, 1000,
         "No se pudo añadir la última grabación al dictado: la grabación se detuvo: el dispositivo dejó", 1},
        {"server stalls inside", Ending::ServerStalls, 100, 8, true, 1000,
         "No se pudo añadir la última grabación al dictado: el servidor de sonido solo entregó 0.100 s", 1},
        {"nothing at all inside", Ending::ServerStalls, 0, 8, true, 1000,
         "No se pudo añadir la última grabación al dictado: la grabación no captó sonido", 1},
        {"silent inside", Ending::Silent, 400, 0, true, 1000,
         "No se pudo añadir la última grabación al dictado: la grabación no contiene sonido", 1},
        {"server stalls at the end", Ending::ServerStalls, 100, 8, false, 1100,
         "La grabación quedó incompleta: el servidor de sonido solo entregó 0.100 s", 0},
        {"nothing at all at the end", Ending::ServerStalls, 0, 8, false, 1000,
         "La grabación quedó vacía: la grabación no captó sonido", 0},
        {"silent at the end", Ending::Silent, 400, 0, false, 1400, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (TfRecorder* old : TfRecorder::AllRecorders())
            delete old;
        QDir(bench.stateDir).removeRecursively();
        QDir().mkpath(bench.stateDir);
        boxes.shown.clear();
        ASSERT_NE(open(1000), nullptr);
        const QString file = dictationOf(QStringLiteral("17"));
        const QByteArray before = ReadFile(file);
        if (c.cursorInside)
            r->sGauge1->setProgress(300);
        QElapsedTimer ran;
        r->ToggleRecording();
        ran.start();
        ASSERT_TRUE(input->isActive());
        input->record(c.soundMs, c.value);
        if (c.ending == Ending::ServerStalls)
            WaitFor([&] { return ran.elapsed() > c.soundMs + 700; }, 5000); // the clock runs, no sound comes
        if (c.ending == Ending::DeviceFails) {
            input->fail(QStringLiteral("el dispositivo dejó de funcionar"));
            ASSERT_TRUE(WaitFor([&] { return !r->blinkTimer().isActive(); }, 2000));
        } else {
            r->ToggleRecording();
        }
        EXPECT_FALSE(input->isActive());
        EXPECT_EQ(WaveDurationMs(file), c.lengthAfter);
        if (c.lengthAfter == 1000) {
            EXPECT_EQ(ReadFile(file), before);
        }
        EXPECT_EQ(r->sGauge1->maximum(), c.lengthAfter);
        const QStringList kept = QDir(bench.stateDir).entryList({QStringLiteral("tmp17-sin-unir-*.wav")}, QDir::Files);
        ASSERT_EQ(kept.size(), c.kept);
        EXPECT_FALSE(QFile::exists(r->session().takeFile()));
        if (!c.box) {
            EXPECT_TRUE(boxes.shown.isEmpty());
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), 1);
        const QString text = boxes.shown[0].text;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.box))) << text.toStdString();
        if (c.kept) {
            EXPECT_TRUE(text.contains(kept[0])) << text.toStdString();
            EXPECT_EQ(WaveDurationMs(bench.stateDir + kept[0]), c.soundMs);
        }
    }
}

TEST_F(RecorderTakes, ASpliceFailureKeepsTheDictationAndTheTakeAndSaysSo)
{
    // A folder stands where the join is written, so it cannot be created.
    ASSERT_TRUE(QDir().mkpath(SpliceResultFile(bench.tempDir, QStringLiteral("17"))));

    ASSERT_NE(open(1000), nullptr);
    const QString file = dictationOf(QStringLiteral("17"));
    const QByteArray before = ReadFile(file);
    take(700, 9);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(r->sGauge1->maximum(), 1000);
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString text = boxes.shown[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("no se pudo crear el dictado unido"))) << text.toStdString();
    QStringList kept = QDir(bench.stateDir).entryList({QStringLiteral("tmp17-sin-unir-*.wav")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(text.contains(kept[0])) << text.toStdString();
    EXPECT_EQ(WaveDurationMs(bench.stateDir + kept[0]), 700);

    // The next take cannot touch the kept one, and fails the same safe way.
    take(200, 10);
    kept = QDir(bench.stateDir).entryList({QStringLiteral("tmp17-sin-unir-*.wav")}, QDir::Files);
    EXPECT_EQ(kept.size(), 2);
    EXPECT_EQ(ReadFile(file), before);

    // Closing keeps the kept takes; the dictation goes as always.
    r->FormClose();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(QDir(bench.stateDir).entryList({QStringLiteral("tmp17-sin-unir-*.wav")}, QDir::Files).size(), 2);
}

TEST_F(RecorderTakes, TakeStartedDuringPlaybackIsAppended)
{
    ASSERT_NE(open(2000), nullptr);
    r->sGauge1->setProgress(500);
    r->TogglePlayback();
    ASSERT_TRUE(output->isActive());
    output->advance(300);
    take(400, 11);
    EXPECT_FALSE(output->isActive());
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), 2400);
}

TEST_F(RecorderTakes, PlaybackStartsAtTheCursorOrFromTheStart)
{
    ASSERT_NE(open(10000), nullptr);
    EXPECT_EQ(r->sGauge1->progress(), 10000);
    // From the end: again from the start.
    const int before = sounds.count;
    r->TogglePlayback();
    EXPECT_EQ(sounds.count - before, 1); // "PING"
    ASSERT_TRUE(output->isActive());
    EXPECT_EQ(output->startedAtMs, 0);
    EXPECT_EQ(r->sBitBtn3->icon().cacheKey(), RecorderWindowAccess::pausePicture(*r).cacheKey());
    EXPECT_TRUE(r->positionTimer().isActive());
    output->advance(1200);
    EXPECT_EQ(r->sGauge1->progress(), 1200);
    EXPECT_EQ(r->counter(), 120);

    // A gauge click stops playback; play then starts at the click (+100 ms).
    const int width = r->sGauge1->width();
    mouseOnGauge(QEvent::MouseButtonPress, width / 2);
    EXPECT_FALSE(output->isActive());
    const qint64 clicked = PlaybackLogic::PressPosition(10000, width / 2, width);
    EXPECT_EQ(r->sGauge1->progress(), clicked);
    EXPECT_EQ(r->lblCounter->text(), FormatCounter(clicked / 10));
    mouseOnGauge(QEvent::MouseMove, width / 4);
    EXPECT_EQ(r->sGauge1->progress(), 10000 * (width / 4) / width);
    mouseOnGauge(QEvent::MouseButtonRelease, width / 4);
    EXPECT_FALSE(actions->SeekHeld());
    mouseOnGauge(QEvent::MouseMove, width / 2); // no button held: no seek
    EXPECT_EQ(r->sGauge1->progress(), 10000 * (width / 4) / width);
    r->TogglePlayback();
    EXPECT_EQ(output->startedAtMs, 10000 * (width / 4) / width);

    // A press at x = 0 gives 100 ms.
    mouseOnGauge(QEvent::MouseButtonPress, 0);
    mouseOnGauge(QEvent::MouseButtonRelease, 0);
    EXPECT_EQ(r->sGauge1->progress(), 100);

    // Played to the end: the cursor shows the full length and the play picture is back.
    r->TogglePlayback();
    EXPECT_EQ(output->startedAtMs, 100);
    output->advance(20000);
    EXPECT_FALSE(output->isActive());
    EXPECT_EQ(r->sGauge1->progress(), 10000);
    EXPECT_EQ(r->lblCounter->text(), QStringLiteral("00:10:000"));
    EXPECT_EQ(r->sBitBtn3->icon().cacheKey(), RecorderWindowAccess::playPicture(*r).cacheKey());
    EXPECT_FALSE(r->positionTimer().isActive());
}

TEST_F(RecorderTakes, PauseResumeAndTheirSounds)
{
    ASSERT_NE(open(5000), nullptr);
    r->TogglePlayback();
    output->advance(700);
    int before = sounds.count;
    r->TogglePlayback(); // pause: "PONG"
    EXPECT_TRUE(output->isPaused());
    EXPECT_EQ(sounds.count - before, 1);
    EXPECT_FALSE(r->positionTimer().isActive());
    EXPECT_EQ(r->sBitBtn3->icon().cacheKey(), RecorderWindowAccess::playPicture(*r).cacheKey());

    before = sounds.count;
    r->PausePlayback(); // on a paused dictation: "PING", still paused
    EXPECT_TRUE(output->isPaused());
    EXPECT_EQ(sounds.count - before, 1);

    before = sounds.count;
    r->TogglePlayback(); // resume: "PING", from where it paused
    EXPECT_FALSE(output->isPaused());
    EXPECT_EQ(sounds.count - before, 1);
    EXPECT_EQ(output->positionMs(), 700);
    EXPECT_TRUE(r->positionTimer().isActive());

    // The hidden pause button pauses without a sound.
    before = sounds.count;
    r->SpeedButton2->click();
    EXPECT_TRUE(output->isPaused());
    EXPECT_EQ(sounds.count, before);

    // A study without a dictation: "PING" then "PONG", nothing plays.
    r->StopPlayback();
    clickRow(1);
    before = sounds.count;
    r->TogglePlayback();
    EXPECT_EQ(sounds.count - before, 2);
    EXPECT_FALSE(output->isActive());
}

TEST_F(RecorderTakes, TheSoundOfAClosingWindowPlaysOnWithoutHoldingUpTheClose)
{
    ASSERT_NE(open(), nullptr);
    const int before = sounds.count;
    r->StopTake(); // "DETGRABAR", heard to its end
    EXPECT_EQ(sounds.count - before, 1);
    r->close(); // its "DETGRABAR" plays on
    EXPECT_EQ(sounds.count - before, 1);
    EXPECT_EQ(sounds.started, 1);
}

TEST_F(RecorderTakes, StepsAtTheEdges)
{
    ASSERT_NE(open(10000), nullptr);
    // Nothing playing: each step sounds "DETGRABAR" and still moves the cursor.
    r->sGauge1->setProgress(2000);
    int before = sounds.count;
    r->StepBack();
    EXPECT_EQ(r->sGauge1->progress(), 0);
    EXPECT_EQ(sounds.count - before, 1);
    r->sGauge1->setProgress(9000);
    r->StepForward();
    EXPECT_EQ(r->sGauge1->progress(), 10000);
    EXPECT_EQ(r->lblCounter->text(), QStringLiteral("00:10:000"));

    // Playing: the player moves and the cursor follows what it reads back, without a sound.
    r->sGauge1->setProgress(4000);
    r->TogglePlayback();
    ASSERT_EQ(output->startedAtMs, 4000);
    before = sounds.count;
    r->StepBack();
    EXPECT_EQ(output->positionMs(), 1000);
    EXPECT_EQ(r->sGauge1->progress(), 1000);
    r->StepBack();
    EXPECT_EQ(output->positionMs(), 0);
    output->advance(8000);
    r->StepForward();
    EXPECT_EQ(output->positionMs(), 10000);
    EXPECT_EQ(r->sGauge1->progress(), 10000);
    EXPECT_EQ(sounds.count, before);

    // A step during a take ends it first (the take is spliced at the cursor).
    r->StopPlayback();
    r->ToggleRecording();
    input->record(500, 12);
    r->StepBack();
    EXPECT_FALSE(input->isActive());
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), 10500);
    EXPECT_EQ(r->sGauge1->progress(), 7000);
}

} // namespace
