// Splicing takes into dictations with the real sox, on real WAV files: every case of where the cursor
// stands, and every way sox can let us down (missing, failing, a bad take, a result of the wrong length).
// The dictation must never be lost or changed by a failed splice, and the take must survive it.

#include "CannotRun.h"
#include "TakeRecovery.h"
#include "TakeSplicer.h"
#include "TakeTestKit.h"
#include "WaveDuration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr qint16 Old = 1000; // samples of the dictation
constexpr qint16 New = 2000; // samples of the take

class TakeSplice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) {
            TERVIO_CANNOT_RUN("sox is not installed");
        }
        temp = dir.path() + u'/';
        files = {temp + QStringLiteral("http___srv_.17.wav"), temp + QStringLiteral("tmp17.wav"),
                 temp + QStringLiteral("tmp_old17.wav"), temp + QStringLiteral("tmp_new17.wav"), temp};
    }

    // The files of the folder, apart from the dictation and the take.
    QStringList otherFiles() const
    {
        QStringList names = QDir(temp).entryList(QDir::Files, QDir::Name);
        names.removeAll(QStringLiteral("http___srv_.17.wav"));
        names.removeAll(QStringLiteral("tmp17.wav"));
        return names;
    }

    // A splice that must fail: the dictation stays byte for byte, the take is kept aside, nothing else.
    void expectSafeFailure(const SpliceOutcome& outcome, const QByteArray& dictationBefore,
                           const QByteArray& takeBefore)
    {
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.error.isEmpty());
        EXPECT_EQ(ReadFile(files.dictation), dictationBefore) << "the dictation changed";
        EXPECT_FALSE(QFile::exists(files.take)) << "a new take would overwrite it here";
        EXPECT_EQ(outcome.keptTake, temp + QStringLiteral("tmp17-sin-unir-20260307-090501.wav"));
        EXPECT_EQ(ReadFile(outcome.keptTake), takeBefore) << "the take was not kept";
        EXPECT_FALSE(QFile::exists(files.head));
        EXPECT_FALSE(QFile::exists(files.result));
        const QString message = SpliceFailureMessage(outcome);
        EXPECT_TRUE(message.contains(outcome.keptTake)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("se conserva sin cambios"))) << message.toStdString();
    }

    QTemporaryDir dir;
    QString temp;
    SpliceFiles files;
    const QDateTime at{QDate(2026, 3, 7), QTime(9, 5, 1)};
};

TEST_F(TakeSplice, FirstTakeBecomesTheDictation)
{
    WriteWav(files.take, {{1500, New}});
    const QByteArray take = ReadFile(files.take);
    int soxRuns = 0;
    TakeSplicer splicer([&](const QString&, const QStringList&, const QString&) { return ++soxRuns, 0; });
    const SpliceOutcome outcome = splicer.splice(files, 0, 0, at);
    EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_EQ(outcome.step, SpliceStep::TakeBecomesDictation);
    EXPECT_EQ(soxRuns, 0);
    EXPECT_EQ(ReadFile(files.dictation), take);
    EXPECT_FALSE(QFile::exists(files.take));
}

TEST_F(TakeSplice, CursorCases)
{
    struct Case
    {
        const char* name;
        qint64 cursor;
        qint64 keptOldMs; // how much of the 3 s dictation stays before the take
    } const cases[] = {
        {"at the end: appended", 3000, 3000},
        {"at 0: the first hundredth stays", 0, 10},
        {"in the middle: what followed is gone", 1234, 1240},
        {"within the last hundredth: sox trims past the end", 2995, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWav(files.dictation, {{3000, Old}});
        WriteWav(files.take, {{1000, New}});
        WriteFile(files.head, "left over from an interrupted splice");
        const SpliceOutcome outcome = TakeSplicer().splice(files, c.cursor, 3000, at);
        ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
        EXPECT_EQ(outcome.step, c.cursor < 3000 ? SpliceStep::CutAndJoin : SpliceStep::Append);
        EXPECT_NEAR(WaveDurationMs(files.dictation), c.keptOldMs + 1000, 1);
        const QByteArray wav = ReadFile(files.dictation);
        EXPECT_EQ(SampleAt(wav, c.keptOldMs - 1), Old);
        EXPECT_EQ(SampleAt(wav, c.keptOldMs + 1), New);
        EXPECT_EQ(SampleAt(wav, c.keptOldMs + 999), New);
        EXPECT_TRUE(otherFiles().isEmpty()) << otherFiles().join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(files.take));
    }
}

TEST_F(TakeSplice, NamesWithBlanksAndShellCharactersAreOneArgumentEach)
{
    const QString odd = temp + QStringLiteral("a b;$(touch pwned)'\"/");
    ASSERT_TRUE(QDir().mkpath(odd));
    SpliceFiles f{odd + QStringLiteral("d.wav"), odd + QStringLiteral("t.wav"), odd + QStringLiteral("h.wav"),
                  odd + QStringLiteral("r.wav"), odd};
    WriteWav(f.dictation, {{2000, Old}});
    WriteWav(f.take, {{500, New}});
    const SpliceOutcome outcome = TakeSplicer().splice(f, 700, 2000, at);
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_NEAR(WaveDurationMs(f.dictation), 710 + 500, 1);
    EXPECT_FALSE(QFile::exists(temp + QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

TEST_F(TakeSplice, FailuresKeepTheDictationAndTheTake)
{
    QTemporaryDir bin;
    const auto script = [&](const QString& name, const QByteArray& body) {
        const QString path = bin.path() + u'/' + name;
        WriteFile(path, "#!/bin/sh\n" + body);
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    struct Case
    {
        const char* name;
        QString program;
        qint64 cursor;
        bool garbageTake = false;
        int takeRate = 11025;
    } const cases[] = {
        {"sox cannot start", bin.path() + QStringLiteral("/missing/sox"), 3000},
        {"sox fails", script(QStringLiteral("fails"), "echo broken >&2\nexit 1\n"), 1000},
        {"sox says yes and writes nothing", script(QStringLiteral("liar"), "exit 0\n"), 3000},
        {"the join drops the take", script(QStringLiteral("short"), "cp \"$1\" \"$3\"\n"), 3000},
        {"the cut keeps everything",
         script(QStringLiteral("nocut"), "if [ \"$3\" = trim ]; then cp \"$1\" \"$2\"; exit 0; fi\n"
                                         "exec " +
                                             sox.toLocal8Bit() + " \"$@\"\n"),
         1000},
        {"a take that is no WAV file", sox, 1000, true},
        {"a take at another rate: sox exit 1", sox, 3000, false, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWav(files.dictation, {{3000, Old}});
        if (c.garbageTake)
            WriteFile(files.take, QByteArray(3000, 'x'));
        else
            WriteWav(files.take, {{1000, New}}, c.takeRate);
        const QByteArray dictation = ReadFile(files.dictation);
        const QByteArray take = ReadFile(files.take);
        const SpliceOutcome outcome = TakeSplicer({}, c.program).splice(files, c.cursor, 3000, at);
        expectSafeFailure(outcome, dictation, take);
        QFile::remove(outcome.keptTake);
    }
}

// The spliced result cannot be written: the folder is read-only (not for root, who writes anyway), or a
// folder stands where the result goes (for everybody).
TEST_F(TakeSplice, UnwritableResultFailsSafely)
{
    const bool asRoot = geteuid() == 0;
    for (const bool readOnlyFolder : {true, false}) {
        if (readOnlyFolder && asRoot)
            continue;
        SCOPED_TRACE(readOnlyFolder ? "read-only folder" : "a folder in the result's place");
        WriteWav(files.dictation, {{3000, Old}});
        WriteWav(files.take, {{1000, New}});
        const QByteArray dictation = ReadFile(files.dictation);
        if (readOnlyFolder)
            QFile(temp).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        else
            ASSERT_TRUE(QDir().mkdir(files.result));
        const SpliceOutcome outcome = TakeSplicer().splice(files, 1000, 3000, at);
        QFile(temp).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(ReadFile(files.dictation), dictation);
        EXPECT_TRUE(QFile::exists(outcome.keptTake));
        QDir(files.result).removeRecursively();
        QFile::remove(outcome.keptTake);
    }
}

// A take left by a program that died: its header never got its sizes; the note says where it goes.
class TakeLeftBehind : public TakeSplice
{
protected:
    QString copy() const { return temp + QStringLiteral("SIN_ENVIAR.http___srv_.17.wav"); }
    QString take() const { return temp + QStringLiteral("tmp17.wav"); }
    QString note() const { return TakeRecovery::NoteFile(temp, QStringLiteral("http://srv/"), QStringLiteral("17")); }
    // The take as the recording device leaves it when the process is killed: header sizes still 0.
    void leaveTake(qint64 ms)
    {
        const QByteArray pcm = SegmentsPcm({{ms, New}});
        WriteFile(take(), WavHeader(0) + pcm + QByteArray(1, '\0')); // and half a sample frame
    }
    TakeRecovery::Outcome join()
    {
        return TakeRecovery::JoinLeftTake(temp, QStringLiteral("http://srv/"), QStringLiteral("17"), copy());
    }
};

TEST_F(TakeLeftBehind, IsJoinedToTheUnsentCopyAsTheCursorSaysOnce)
{
    struct Case
    {
        const char* what;
        qint64 copyMs;   // 0: no copy yet (the first take)
        qint64 cursorMs; // -1: at the end
        qint64 expectMs;
        qint16 sampleAt600;
    };
    for (const Case c : {Case{"append", 1000, 1000, 1800, Old}, Case{"cut", 1000, 500, 1310, New},
                         Case{"first take", 0, 0, 800, New}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(copy());
        if (c.copyMs > 0)
            WriteWav(copy(), {{c.copyMs, Old}});
        leaveTake(800);
        ASSERT_TRUE(TakeRecovery::WriteNote(note(), c.cursorMs, c.copyMs > 0 ? QFileInfo(copy()).size() : -1));
        const TakeRecovery::Outcome outcome = join();
        EXPECT_TRUE(outcome.joined) << outcome.error.toStdString();
        EXPECT_EQ(WaveDurationMs(copy()), c.expectMs);
        EXPECT_EQ(SampleAt(ReadFile(copy()), 600), c.sampleAt600);
        EXPECT_FALSE(QFile::exists(take()));
        EXPECT_FALSE(QFile::exists(note()));
        // A second start finds nothing more to join.
        EXPECT_FALSE(join().joined);
        EXPECT_EQ(WaveDurationMs(copy()), c.expectMs);
    }
}

TEST_F(TakeLeftBehind, ATakeTheCopyHoldsAlreadyOrWithoutANoteIsNotJoined)
{
    // The splice and the copy were done, only the take was not removed yet: the copy's size moved on.
    WriteWav(copy(), {{1000, Old}});
    ASSERT_TRUE(TakeRecovery::WriteNote(note(), 1000, 1234));
    leaveTake(800);
    EXPECT_FALSE(join().joined);
    EXPECT_EQ(WaveDurationMs(copy()), 1000);
    EXPECT_FALSE(QFile::exists(take()));
    EXPECT_FALSE(QFile::exists(note()));

    // Without its note a take may be another server's study: left alone.
    leaveTake(800);
    EXPECT_FALSE(join().joined);
    EXPECT_TRUE(QFile::exists(take()));
    EXPECT_EQ(WaveDurationMs(copy()), 1000);
}

TEST(TakeRecovery, RepairWavSizesKeepsWholeFramesAndRefusesWhatIsNoWav)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.wav"));
    WriteFile(file, WavHeader(0) + SegmentsPcm({{1000, 5}}) + QByteArray(1, '\0'));
    ASSERT_TRUE(TakeRecovery::RepairWavSizes(file));
    EXPECT_EQ(WaveDurationMs(file), 1000);
    const QByteArray bytes = ReadFile(file);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 36u + 22050u);
    for (const QByteArray& bad : {QByteArray(), QByteArray("RIFF"), QByteArray(60, 'x')}) {
        WriteFile(file, bad);
        EXPECT_FALSE(TakeRecovery::RepairWavSizes(file));
    }
}

} // namespace
