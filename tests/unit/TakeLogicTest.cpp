// The plain rules behind takes and playback: where a take is spliced, where the dictation is cut, the
// names of splice results and kept takes, which takes are cut short or silent, the cursor arithmetic of
// steps, gauge presses and drags.

#include "PlaybackLogic.h"
#include "TakeSplicer.h"
#include "WavFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervio;

TEST(TakeLogic, CutIsTheCounterPlusHalfAHundredthRoundedHalfUp)
{
    struct Case
    {
        qint64 cursorMs;
        qint64 cutMs;
    } const cases[] = {
        {0, 10},                      // a take at the start keeps the first hundredth
        {9, 10},                      // the counter drops the milliseconds
        {10, 20},     {12345, 12350}, // counter 1234 -> 12.345 s -> 12.35 s
        {59990, 60000}, {99999, 100000}, {3599990, 3600000}, {-5, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutMs(c.cursorMs), c.cutMs) << "cursor " << c.cursorMs;
}

TEST(TakeLogic, SpliceDecision)
{
    struct Case
    {
        bool take;
        bool dictation;
        qint64 cursor;
        qint64 length;
        SpliceStep step;
    } const cases[] = {
        {false, true, 0, 5000, SpliceStep::Nothing}, // a device that never started made no take
        {false, false, 0, 0, SpliceStep::Nothing},
        {true, false, 0, 0, SpliceStep::TakeBecomesDictation},
        {true, false, 300, 5000, SpliceStep::TakeBecomesDictation},
        {true, true, 5000, 5000, SpliceStep::Append},
        {true, true, 0, 5000, SpliceStep::CutAndJoin},
        {true, true, 4999, 5000, SpliceStep::CutAndJoin},
        {true, true, 0, 0, SpliceStep::Append}, // an empty dictation: nothing to cut
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideSplice(c.take, c.dictation, c.cursor, c.length), c.step)
            << c.take << c.dictation << " cursor " << c.cursor << " length " << c.length;
    }
}

TEST(TakeLogic, KeptTakeNamesNeverReplaceAnEarlierOne)
{
    QTemporaryDir dir;
    const QString take = dir.path() + QStringLiteral("/tmp77.wav");
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 1));
    const QString first = KeptTakeFile(take, at);
    EXPECT_EQ(first, dir.path() + QStringLiteral("/tmp77-sin-unir-20260307-090501.wav"));
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(KeptTakeFile(take, at), dir.path() + QStringLiteral("/tmp77-sin-unir-20260307-090501-2.wav"));
    EXPECT_EQ(SpliceResultFile(QStringLiteral("/t/"), QStringLiteral("a/b:c")), QStringLiteral("/t/tmp_newa_b_c.wav"));
}

TEST(TakeLogic, ATakeIsShortWhenItHoldsFarLessSoundThanItRan)
{
    struct Case
    {
        qint64 capturedMs;
        qint64 ranMs;
        const char* says; // empty: whole
    } const cases[] = {
        {1200, 1250, ""},
        {700, 1200, ""}, // the device's start and the stop's slack
        {699, 1200, "solo entregó 0.699 s de sonido de los 1.200 s"},
        {380, 1520, "solo entregó 0.380 s de sonido de los 1.520 s"},
        {0, 1200, "no captó sonido en los 1.200 s"},
        {0, 400, ""},     // a take stopped at once
        {0, 0, ""},       // no take ran
        {5000, 1000, ""}, // more than by the clock (a device that hands over sound in bursts)
    };
    for (const Case& c : cases) {
        const QString says = TakeShortfall(c.capturedMs, c.ranMs);
        if (*c.says == 0)
            EXPECT_TRUE(says.isEmpty()) << c.capturedMs << " of " << c.ranMs << ": " << says.toStdString();
        else
            EXPECT_TRUE(says.contains(QString::fromUtf8(c.says)))
                << c.capturedMs << " of " << c.ranMs << ": " << says.toStdString();
    }
}

TEST(TakeLogic, ATakeOfDigitalSilenceHoldsNoSound)
{
    QTemporaryDir dir;
    const auto wav = [&dir](const QString& name, const QByteArray& pcm) {
        const QString path = dir.path() + u'/' + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(PcmWavHeader(11025, 1, 16, quint32(pcm.size())) + pcm);
        return path;
    };
    QByteArray quiet(22050, '\0');
    EXPECT_TRUE(HoldsNoSound(wav(QStringLiteral("empty.wav"), {})));
    EXPECT_TRUE(HoldsNoSound(wav(QStringLiteral("zeros.wav"), quiet)));
    quiet[22049] = 1; // one sample of the faintest sound, at the very end
    EXPECT_FALSE(HoldsNoSound(wav(QStringLiteral("faint.wav"), quiet)));
    EXPECT_TRUE(HoldsNoSound(dir.path() + QStringLiteral("/missing.wav")));
}

TEST(PlaybackLogic, Steps)
{
    using namespace PlaybackLogic;
    struct Case
    {
        qint64 cursor;
        qint64 length;
        qint64 back;
        qint64 forward;
    } const cases[] = {
        {2000, 10000, 0, 5000}, // back from 2 s gives 0
        {3000, 10000, 0, 6000},
        {9000, 10000, 6000, 10000}, // forward 1 s before the end gives the end
        {7000, 10000, 4000, 10000}, // exactly at the end is the end
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StepBack(c.cursor), c.back) << c.cursor;
        EXPECT_EQ(StepForward(c.cursor, c.length), c.forward) << c.cursor << " of " << c.length;
    }
}

TEST(PlaybackLogic, GaugePressAndDrag)
{
    using namespace PlaybackLogic;
    struct Case
    {
        qint64 length;
        int x;
        int width;
        qint64 press;
        qint64 drag;
    } const cases[] = {
        {10000, 0, 528, 100, 0}, // a press at x = 0 gives 100 ms
        {60, 0, 528, 60, 0},     // ... or the end of a shorter dictation
        {10000, 264, 528, 5100, 5000},
        {10000, 528, 528, 10000, 10000},                // the right edge: the end, not past it
        {10000, -20, 528, 100, 0},                      // a drag left of the gauge
        {10000, 900, 528, 10000, 10000},                // ... and right of it
        {0, 100, 528, 0, 0},                            // no dictation
        {10000, 10, 0, 100, 0},                         // a gauge without width
        {3600000 * 10LL, 527, 528, 35931918, 35931818}, // ten hours: no overflow
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PressPosition(c.length, c.x, c.width), c.press) << c.length << " x " << c.x;
        EXPECT_EQ(DragPosition(c.length, c.x, c.width), c.drag) << c.length << " x " << c.x;
    }
}

TEST(PlaybackLogic, PlayStartAndLevels)
{
    using namespace PlaybackLogic;
    EXPECT_EQ(PlayStart(10000, 10000), 0); // from the end: again from the start
    EXPECT_EQ(PlayStart(4200, 10000), 4200);
    EXPECT_EQ(PlayStart(0, 0), 0);
    // A level event: the position heard, or the end once the device has closed.
    EXPECT_EQ(CursorAfterLevel(1234, true, 1000, 10000), 1234);
    EXPECT_EQ(CursorAfterLevel(0, false, 1000, 10000), 10000);
    EXPECT_EQ(CursorAfterLevel(0, true, 1000, 10000), 1000);
    EXPECT_EQ(CounterOf(12345), 1234);
}
