// Takes and playback through the recorder window with the real devices on the real audio server: a tone
// played into the null sink is what the `mic` records; the splices are the real sox's; the event sounds
// play on the real output. Lengths are read from the files (our reader and soxi).

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "EventSoundPlayer.h"
#include "PlaybackLogic.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "RecorderFiles.h"
#include "RecorderOpener.h"
#include "RecorderTakeActions.h"
#include "RecorderTestKit.h"
#include "RecorderWindowAccess.h"
#include "WavFile.h"
#include "WaveDuration.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;

namespace {

// The real recorder, with its starts counted.
class CountingInput final : public IAudioInput
{
public:
    void setEvents(Events events) override { real.setEvents(std::move(events)); }
    bool start(const QString& file, QString* error) override
    {
        ++starts;
        return real.start(file, error);
    }
    bool isActive() const override { return real.isActive(); }
    void stop() override
    {
        real.stop();
        lastTakeMs = (AudioRecorderAccess::recordedBytes(real) * 1000 + 11025) / 22050;
    }
    void pause() override { real.pause(); }
    void resume() override { real.resume(); }
    bool isPaused() const override { return real.isPaused(); }
    qint64 recordedBytes() const { return AudioRecorderAccess::recordedBytes(real); }

    PulseAudioRecorder real;
    int starts = 0;
    qint64 lastTakeMs = -1;
};

qint64 SoxiMs(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("soxi"), {QStringLiteral("-D"), file});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return -1;
    return qRound64(p.readAllStandardOutput().trimmed().toDouble() * 1000);
}

class RecorderTakesAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!InTestEnvironment()) {
            TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
        }
        for (const char* program : {"sox", "soxi"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
                TERVIO_CANNOT_RUN(program << " is not installed");
            }
        }
        server.otherwise = {200};
        bench.host.eventSounds = &sounds;
        bench.host.makeActions = [this](DictationSession& session, IRecorderView& view) {
            auto in = std::make_unique<CountingInput>();
            input = in.get();
            return std::unique_ptr<IRecorderActions>(
                std::make_unique<RecorderTakeActions>(session, view, std::move(in), std::make_unique<PulseAudioPlayer>()));
        };
        r = RecorderOpener::OpenRecorder(bench.host, ThreeStudiesOn(server));
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(WaitFor([this] { return RecorderWindowAccess::picturesSaved(*r); }, 2000));
    }

    // The next test finds the sound server running whatever happened here.
    void TearDown() override
    {
        if (stalled) {
            EXPECT_EQ(ResumeSoundServer(), QString());
        }
        if (InTestEnvironment() && !SoundServerAnswers()) {
            EXPECT_EQ(RestartSoundServer(), QString());
        }
    }

    QString dictationOf(const QString& id) const { return DictationFile(bench.tempDir, server.base(), id); }

    // A take of about `ms` with the record button while `hz` sounds; returns the take's own length.
    qint64 take(double hz, int ms)
    {
        TonePlayer tone(TonePcm(hz, ms + 3000));
        EXPECT_TRUE(WaitFor([&] { return tone.playedMs() > 500; }, 3000)); // the tone reaches the microphone
        r->ToggleRecording();
        EXPECT_TRUE(input->isActive());
        Pause(ms);
        r->ToggleRecording();
        EXPECT_FALSE(input->isActive());
        return input->lastTakeMs;
    }

    // The tone heard in a stretch of the dictation (the edges of each take left out).
    double toneAt(const QString& file, int fromMs, int toMs)
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const std::optional<WavInfo> info = ReadWavInfo(f);
        if (!info)
            return -1;
        f.seek(info->dataOffset);
        const std::vector<double> part = Stretch(f.read(info->dataSize), fromMs, toMs);
        return Rms(part) < 1000 ? 0 : LouderOf(part, 440, 880);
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

    ScriptedHttpServer server; // every study listed without a stored dictation: downloads get an empty body
    RecorderBench bench;
    RecordedBoxes boxes;
    EventSoundPlayer sounds;
    CountingInput* input = nullptr;
    TfRecorder* r = nullptr;
    bool stalled = false;
};

TEST_F(RecorderTakesAudio, TakesSplicedWhereTheCursorStands)
{
    const QString file = dictationOf(QStringLiteral("17"));

    // Each tone is checked in the second half of its take: on a loaded machine the sound reaches the
    // microphone a few hundred milliseconds after it was played.
    // The first take becomes the dictation; the cursor stands at its end.
    const qint64 a = take(440, 1000);
    EXPECT_GE(a, 600);
    EXPECT_LE(a, 1500); // the test's own wait may end late on a loaded machine
    EXPECT_EQ(WaveDurationMs(file), a);
    EXPECT_EQ(r->sGauge1->maximum(), a);
    EXPECT_EQ(r->sGauge1->progress(), a);
    EXPECT_TRUE(r->RowHasIcon(0));
    EXPECT_EQ(toneAt(file, int(a) / 2, int(a) - 100), 440);

    // Cursor at the end: appended.
    const qint64 b = take(880, 1000);
    EXPECT_NEAR(double(WaveDurationMs(file)), double(a + b), 2);
    EXPECT_EQ(toneAt(file, int(a) / 2, int(a) - 100), 440);
    EXPECT_EQ(toneAt(file, int(a + b / 2), int(a + b) - 100), 880);

    // Cursor in the middle of the first take: what followed is gone.
    const int width = r->sGauge1->width();
    pressGauge(width / 4);
    const qint64 cursor = PlaybackLogic::PressPosition(WaveDurationMs(file), width / 4, width);
    ASSERT_EQ(r->sGauge1->progress(), cursor);
    const qint64 c = take(880, 1000);
    const qint64 kept = (cursor / 10 + 1) * 10;
    EXPECT_NEAR(double(WaveDurationMs(file)), double(kept + c), 2);
    EXPECT_EQ(toneAt(file, 100, int(kept) - 100), 440);
    EXPECT_EQ(toneAt(file, int(kept + c / 2), int(kept + c) - 100), 880);

    // Cursor at 0: the first hundredth stays, then the take.
    while (r->sGauge1->progress() > 0)
        r->StepBack();
    const qint64 d = take(440, 1000);
    EXPECT_NEAR(double(WaveDurationMs(file)), double(10 + d), 2);
    EXPECT_NEAR(double(SoxiMs(file)), double(WaveDurationMs(file)), 1);
    EXPECT_EQ(toneAt(file, 10 + int(d) / 2, int(d) - 100), 440);

    EXPECT_EQ(bench.workFiles(), QStringList{QFileInfo(file).fileName()});
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(RecorderTakesAudio, StartRequestsDuringTheStartAndTheTake)
{
    // A second start while the first is starting (its start sound is playing) does nothing.
    TonePlayer tone(TonePcm(440, 5000));
    bool secondDuringStart = false;
    bool secondDone = false;
    QTimer::singleShot(15, r, [&] {
        secondDuringStart = r->blinkTimer().isActive() && !input->isActive();
        r->ToggleRecording();
        secondDone = true;
    });
    r->ToggleRecording();
    ASSERT_TRUE(WaitFor([&] { return input->isActive() && secondDone; }, 2000));
    EXPECT_TRUE(secondDuringStart) << "the second request came too late to test anything";
    EXPECT_EQ(input->starts, 1);

    // StartRecording during the take changes nothing; ToggleRecording ends it.
    r->StartRecording();
    EXPECT_TRUE(input->isActive());
    EXPECT_EQ(input->starts, 1);
    Pause(300);
    r->ToggleRecording();
    EXPECT_FALSE(input->isActive());
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), input->lastTakeMs);
}

TEST_F(RecorderTakesAudio, UnifiedDictationGoesIntoTheFirstStudyAndMarksEveryRow)
{
    r->sCheckBox2->setChecked(true);
    r->sListView1->setCurrentItem(r->sListView1->topLevelItem(2));
    r->sListView1Click();
    const qint64 a = take(440, 600);
    EXPECT_EQ(WaveDurationMs(dictationOf(QStringLiteral("17"))), a);
    EXPECT_FALSE(QFile::exists(dictationOf(QStringLiteral("19"))));
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(r->RowHasIcon(row)) << row;
}

TEST_F(RecorderTakesAudio, PlaybackFromTheEndStartsAtZeroAndEndsAtTheFullLength)
{
    const qint64 a = take(440, 1200);
    ASSERT_EQ(r->sGauge1->progress(), a);
    r->TogglePlayback();
    ASSERT_TRUE(r->actions().PlayerActive());
    EXPECT_LT(r->sGauge1->progress(), 300) << "played from the end: again from the start";
    EXPECT_EQ(r->sBitBtn3->icon().cacheKey(), RecorderWindowAccess::pausePicture(*r).cacheKey());
    // The cursor moves on with what is heard, not at once to the end.
    ASSERT_TRUE(WaitFor([this] { return r->sGauge1->progress() > 200; }, 3000)) << "the cursor stands still";
    EXPECT_LT(r->sGauge1->progress(), 1000) << "the cursor follows what is heard";
    EXPECT_NE(r->lblCounter->text(), QStringLiteral("00:00:000"));
    ASSERT_TRUE(WaitFor([this] { return !r->actions().PlayerActive(); }, int(a) + 3000));
    EXPECT_EQ(r->sGauge1->progress(), a);
    EXPECT_EQ(r->sGauge1->maximum(), a);
    EXPECT_EQ(r->lblCounter->text(), FormatCounter(a / 10));
    EXPECT_EQ(r->sBitBtn3->icon().cacheKey(), RecorderWindowAccess::playPicture(*r).cacheKey());
    EXPECT_FALSE(r->positionTimer().isActive());

    // After a gauge click, play starts at the click.
    pressGauge(r->sGauge1->width() / 2);
    const qint64 clicked = r->sGauge1->progress();
    r->TogglePlayback();
    const qint64 shown = r->sGauge1->progress();
    ASSERT_TRUE(WaitFor([&] { return r->sGauge1->progress() != shown; }, 3000)) << "the cursor stands still";
    EXPECT_GE(r->sGauge1->progress(), clicked);
    EXPECT_LT(r->sGauge1->progress(), clicked + 500);
    r->StopPlayback();
    EXPECT_EQ(r->sGauge1->progress(), a);
}

// The sound server dies during a take: what was recorded up to then is spliced into the dictation as a
// stopped take would be, the user is told, and the next take works once the server is back.
TEST_F(RecorderTakesAudio, ATakeCutShortByTheSoundServerIsKeptAndTheUserTold)
{
    const QString file = dictationOf(QStringLiteral("17"));
    const qint64 first = take(880, 600);
    {
        TonePlayer tone(TonePcm(440, 8000));
        ASSERT_TRUE(WaitFor([&] { return tone.playedMs() > 150; }, 3000));
        r->ToggleRecording();
        ASSERT_TRUE(input->isActive());
        ASSERT_TRUE(WaitFor([&] { return input->recordedBytes() >= 2 * kRate; }, 5000));
        ASSERT_EQ(KillSoundServer(), QString());
        ASSERT_TRUE(WaitFor([&] { return !boxes.shown.isEmpty(); }, 8000)) << "the user was not told";
    }
    EXPECT_TRUE(boxes.shown.first().text.startsWith(QStringLiteral("La grabación se detuvo")))
        << boxes.shown.first().text.toStdString();
    EXPECT_FALSE(input->isActive());
    EXPECT_FALSE(r->blinkTimer().isActive());
    // The recorder closed itself: its length is that of the sound it wrote.
    const qint64 lost = (input->recordedBytes() * 1000 + 11025) / 22050;
    EXPECT_GE(lost, 900);
    EXPECT_NEAR(double(WaveDurationMs(file)), double(first + lost), 2);
    EXPECT_EQ(r->sGauge1->maximum(), WaveDurationMs(file));
    EXPECT_EQ(toneAt(file, int(first) + 200, int(first + lost) - 200), 440);

    ASSERT_EQ(RestartSoundServer(), QString());
    const qint64 next = take(880, 600);
    EXPECT_GE(next, 300);
    EXPECT_NEAR(double(WaveDurationMs(file)), double(first + lost + next), 2);
}

// The sound server stalls during a take with the cursor inside the dictation: the take holds far less sound
// than the time it ran and must not replace what follows the cursor. The dictation stays whole, the take is
// kept beside it, the user is told and the log says so; once the server goes on, takes work again.
TEST_F(RecorderTakesAudio, ATakeStalledByTheSoundServerNeverCutsTheDictation)
{
    const QString file = dictationOf(QStringLiteral("17"));
    const qint64 first = take(880, 1000);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    pressGauge(0);
    ASSERT_EQ(r->sGauge1->progress(), 100);

    QElapsedTimer ran;
    {
        TonePlayer tone(TonePcm(440, 8000));
        ASSERT_TRUE(WaitFor([&] { return tone.playedMs() > 500; }, 3000));
        r->ToggleRecording();
        ran.start();
        ASSERT_TRUE(input->isActive());
        ASSERT_TRUE(WaitFor([&] { return input->recordedBytes() >= 300 * kRate * 2 / 1000; }, 3000));
        ASSERT_EQ(PauseSoundServer(), QString());
        stalled = true;
        Pause(1000); // the user dictates on, and nothing arrives
        r->ToggleRecording();
        EXPECT_FALSE(input->isActive());
        ASSERT_EQ(ResumeSoundServer(), QString());
        stalled = false;
    }
    ASSERT_GE(ran.elapsed(), input->lastTakeMs + 800) << "the stall did not hold up the take";

    f.open(QIODevice::ReadOnly);
    EXPECT_TRUE(f.readAll() == before) << "the dictation was cut to " << WaveDurationMs(file) << " ms of " << first;
    f.close();
    EXPECT_EQ(r->sGauge1->maximum(), first);
    const QStringList kept = QDir(bench.stateDir).entryList({QStringLiteral("tmp17-sin-unir-*.wav")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << bench.workFiles().join(u' ').toStdString();
    EXPECT_EQ(WaveDurationMs(bench.stateDir + kept[0]), input->lastTakeMs);
    EXPECT_EQ(toneAt(bench.stateDir + kept[0], 0, int(input->lastTakeMs)), 440);
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString text = boxes.shown[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("No se pudo añadir la última grabación al dictado: el servidor de "
                                               "sonido solo entregó")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("El dictado anterior se conserva sin cambios"))) << text.toStdString();
    EXPECT_TRUE(text.contains(kept[0])) << text.toStdString();
    const QString log = RecorderBench::LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Grabadora: grabación incompleta"))) << log.toStdString();
    EXPECT_TRUE(log.contains(kept[0])) << log.toStdString();

    // The server goes on: the next take (the cursor went to the end) is appended whole.
    const qint64 next = take(880, 500);
    EXPECT_GE(next, 250);
    EXPECT_NEAR(double(WaveDurationMs(file)), double(first + next), 2);
    EXPECT_EQ(boxes.shown.size(), 1);
}

} // namespace
