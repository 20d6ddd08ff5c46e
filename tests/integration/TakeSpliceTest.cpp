// Splicing takes into dictations on real WAV files: every case of where the cursor stands, headers as other
// tools write them, and every way a splice can fail (a take that is no WAV file or of another format, a
// broken dictation, a result that cannot be created or written whole, a join of the wrong length).
// The dictation must never be lost or changed by a failed splice, and the take must survive it.

#include "TakeRecovery.h"
#include "TakeSplicer.h"
#include "TakeTestKit.h"
#include "WaveDuration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr qint16 Old = 1000; // samples of the dictation
constexpr qint16 New = 2000; // samples of the take

// RIFF chunk of `id` holding `body` (padded to an even size).
QByteArray Chunk(const char* id, const QByteArray& body)
{
    QByteArray chunk(id, 4);
    chunk.resize(8);
    qToLittleEndian<quint32>(static_cast<quint32>(body.size()), chunk.data() + 4);
    return chunk + body + QByteArray(body.size() % 2, '\0');
}

// Writes larger than `bytes` fail in this process (as on a full disk) while the object lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
        const rlimit limit{bytes, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

class TakeSplice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp = dir.path() + u'/';
        files = {temp + QStringLiteral("http___srv_.17.wav"), temp + QStringLiteral("tmp17.wav"),
                 temp + QStringLiteral("tmp_new17.wav")};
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
        EXPECT_EQ(otherFiles(), QStringList{QFileInfo(outcome.keptTake).fileName()}) << "a partial result stayed";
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
    const SpliceOutcome outcome = SpliceTake(files, 0, 0, at);
    EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_EQ(outcome.step, SpliceStep::TakeBecomesDictation);
    EXPECT_EQ(ReadFile(files.dictation), take);
    EXPECT_FALSE(QFile::exists(files.take));
    EXPECT_TRUE(otherFiles().isEmpty()) << otherFiles().join(u' ').toStdString();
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
        {"within the last hundredth: the cut lies past the end", 2995, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWav(files.dictation, {{3000, Old}});
        WriteWav(files.take, {{1000, New}});
        WriteFile(files.result, "left over from an interrupted splice");
        const SpliceOutcome outcome = SpliceTake(files, c.cursor, 3000, at);
        ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
        EXPECT_EQ(outcome.step, c.cursor < 3000 ? SpliceStep::CutAndJoin : SpliceStep::Append);
        EXPECT_NEAR(WaveDurationMs(files.dictation), c.keptOldMs + 1000, 1);
        const QByteArray wav = ReadFile(files.dictation);
        // Exactly the dictation's samples up to the cut (rounded to the nearest sample), then the take's.
        EXPECT_EQ(wav.size(), 44 + (c.keptOldMs * 11025 + 500) / 1000 * 2 + 11025 * 2);
        EXPECT_EQ(SampleAt(wav, c.keptOldMs - 1), Old);
        EXPECT_EQ(SampleAt(wav, c.keptOldMs + 1), New);
        EXPECT_EQ(SampleAt(wav, c.keptOldMs + 999), New);
        EXPECT_TRUE(otherFiles().isEmpty()) << otherFiles().join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(files.take));
    }
}

// A dictation of 13 minutes (17 MB) is joined on a worker thread: the same join as a short one.
TEST_F(TakeSplice, LongDictationsAreJoinedTheSameWay)
{
    constexpr qint64 LongMs = 13 * 60 * 1000;
    for (const qint64 cursor : {LongMs, qint64(12345)}) {
        SCOPED_TRACE(cursor);
        WriteWav(files.dictation, {{LongMs - 1000, Old}, {1000, 3000}});
        WriteWav(files.take, {{1000, New}});
        const SpliceOutcome outcome = SpliceTake(files, cursor, LongMs, at);
        ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
        const qint64 keptMs = cursor == LongMs ? LongMs : 12350;
        EXPECT_EQ(WaveDurationMs(files.dictation), keptMs + 1000);
        const QByteArray wav = ReadFile(files.dictation);
        EXPECT_EQ(SampleAt(wav, keptMs - 1), cursor == LongMs ? 3000 : Old);
        EXPECT_EQ(SampleAt(wav, keptMs + 1), New);
        EXPECT_TRUE(otherFiles().isEmpty()) << otherFiles().join(u' ').toStdString();
    }
}

// Headers as other tools write them: an extensible format chunk, chunks before and after the samples, half a
// sample frame at the end of a take cut off by a crash. The join is a plain PCM file of the samples alone.
TEST_F(TakeSplice, OtherToolsHeadersAreReadAndTheJoinIsPlain)
{
    QByteArray extensible(40, '\0');
    qToLittleEndian<quint16>(0xFFFE, extensible.data());
    qToLittleEndian<quint16>(1, extensible.data() + 2);
    qToLittleEndian<quint32>(11025, extensible.data() + 4);
    qToLittleEndian<quint32>(22050, extensible.data() + 8);
    qToLittleEndian<quint16>(2, extensible.data() + 12);
    qToLittleEndian<quint16>(16, extensible.data() + 14);
    qToLittleEndian<quint16>(22, extensible.data() + 16);
    qToLittleEndian<quint16>(1, extensible.data() + 24); // sub-format: PCM
    const QByteArray pcmTake = SegmentsPcm({{1000, New}});
    const QByteArray take = "RIFF" + QByteArray(4, '\0') + "WAVE" + Chunk("LIST", "INFOISFTabc") +
                            Chunk("fmt ", extensible) + Chunk("data", pcmTake + '\x7f');
    WriteFile(files.take, take);
    const QByteArray pcmOld = SegmentsPcm({{2000, Old}});
    WriteFile(files.dictation, WavHeader(static_cast<quint32>(pcmOld.size())) + pcmOld +
                                   Chunk("LIST", QByteArray(9, 'x')));
    for (const qint64 cursor : {qint64(2000), qint64(500)}) {
        SCOPED_TRACE(cursor);
        const QByteArray dictation = ReadFile(files.dictation);
        WriteFile(files.take, take);
        const SpliceOutcome outcome = SpliceTake(files, cursor, 2000, at);
        ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
        const qint64 keptBytes = cursor == 2000 ? pcmOld.size() : (510 * 11025 + 500) / 1000 * 2;
        EXPECT_EQ(ReadFile(files.dictation),
                  WavHeader(static_cast<quint32>(keptBytes + pcmTake.size())) + dictation.mid(44, keptBytes) + pcmTake);
    }
}

TEST_F(TakeSplice, NamesWithBlanksAndShellCharactersAreTakenAsTheyAre)
{
    const QString odd = temp + QStringLiteral("a b;$(touch pwned)'\"/");
    ASSERT_TRUE(QDir().mkpath(odd));
    SpliceFiles f{odd + QStringLiteral("d.wav"), odd + QStringLiteral("t.wav"), odd + QStringLiteral("r.wav")};
    WriteWav(f.dictation, {{2000, Old}});
    WriteWav(f.take, {{500, New}});
    const SpliceOutcome outcome = SpliceTake(f, 700, 2000, at);
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_NEAR(WaveDurationMs(f.dictation), 710 + 500, 1);
    EXPECT_FALSE(QFile::exists(temp + QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

TEST_F(TakeSplice, FailuresKeepTheDictationAndTheTake)
{
    const QByteArray stereo = SegmentsPcm({{2000, New}});
    struct Case
    {
        const char* name;
        qint64 cursor;
        QByteArray take;      // empty: a good take of 1 s
        QByteArray dictation; // empty: a good dictation of 3 s
        const char* says;
        rlim_t fileSizeLimit = RLIM_INFINITY;
    } const cases[] = {
        {"a take that is no WAV file", 1000, QByteArray(3000, 'x'), {}, "no es un archivo WAV válido"},
        {"a take cut off inside its header", 3000, WavHeader(22050).left(30), {}, "no es un archivo WAV válido"},
        {"a take at another rate", 3000, WavHeader(22050, 22050) + SegmentsPcm({{500, New}}, 22050), {},
         "no tiene el formato del dictado"},
        {"a stereo take", 1000, WavHeader(static_cast<quint32>(stereo.size()), 11025, 2) + stereo, {},
         "no tiene el formato del dictado"},
        {"a take of compressed sound", 1000, [] {
             QByteArray alaw = WavHeader(11025) + QByteArray(11025, '\x55');
             qToLittleEndian<quint16>(6, alaw.data() + 20);
             return alaw;
         }(),
         {}, "no es sonido PCM"},
        {"a dictation that is no WAV file", 3000, {}, QByteArray(5000, 'y'), "el dictado no es un archivo WAV"},
        {"the disk fills while the join is written", 1000, {}, {}, "no se pudo escribir", 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dictation.isEmpty())
            WriteWav(files.dictation, {{3000, Old}});
        else
            WriteFile(files.dictation, c.dictation);
        if (c.take.isEmpty())
            WriteWav(files.take, {{1000, New}});
        else
            WriteFile(files.take, c.take);
        const QByteArray dictation = ReadFile(files.dictation);
        const QByteArray take = ReadFile(files.take);
        SpliceOutcome outcome;
        {
            const FileSizeLimit limit(c.fileSizeLimit);
            outcome = SpliceTake(files, c.cursor, 3000, at);
        }
        expectSafeFailure(outcome, dictation, take);
        EXPECT_TRUE(outcome.error.contains(QString::fromUtf8(c.says))) << outcome.error.toStdString();
        QFile::remove(outcome.keptTake);
    }
}

// The result cannot be created: the folder is read-only (not for root, who writes anyway), a folder stands
// where the result goes, or the result's folder is gone.
TEST_F(TakeSplice, UnwritableResultFailsSafely)
{
    const bool asRoot = geteuid() == 0;
    enum class Block { ReadOnlyFolder, FolderInItsPlace, MissingFolder };
    for (const Block block : {Block::ReadOnlyFolder, Block::FolderInItsPlace, Block::MissingFolder}) {
        if (block == Block::ReadOnlyFolder && asRoot)
            continue;
        SCOPED_TRACE(static_cast<int>(block));
        SpliceFiles f = files;
        if (block == Block::MissingFolder)
            f.result = temp + QStringLiteral("gone/tmp_new17.wav");
        WriteWav(f.dictation, {{3000, Old}});
        WriteWav(f.take, {{1000, New}});
        const QByteArray dictation = ReadFile(f.dictation);
        if (block == Block::ReadOnlyFolder) {
            QFile(temp).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        } else if (block == Block::FolderInItsPlace) {
            ASSERT_TRUE(QDir().mkdir(f.result));
        }
        const SpliceOutcome outcome = SpliceTake(f, 1000, 3000, at);
        QFile(temp).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.error.contains(QStringLiteral("no se pudo crear el dictado unido"))) << outcome.error.toStdString();
        EXPECT_EQ(ReadFile(f.dictation), dictation);
        EXPECT_TRUE(QFile::exists(outcome.keptTake));
        QDir(f.result).removeRecursively();
        QFile::remove(outcome.keptTake);
    }
}

// A join is only taken when it lasts what was asked for, within one recording frame.
TEST(SplicedLength, AJoinOfTheWrongLengthIsRefused)
{
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("tmp_new17.wav"));
    WriteWav(result, {{2000, Old}});
    EXPECT_EQ(CheckSplicedLength(result, 2000), QString());
    EXPECT_EQ(CheckSplicedLength(result, 2000 + SpliceToleranceMs), QString());
    EXPECT_EQ(CheckSplicedLength(result, 3000), QStringLiteral("el dictado unido dura 2.000 s en lugar de 3.000 s"));
    EXPECT_FALSE(CheckSplicedLength(result, 1000).isEmpty()) << "the take went missing";
    // A header that promises more than the file holds counts what is there.
    const QByteArray wav = ReadFile(result);
    WriteFile(result, wav.left(wav.size() / 2));
    EXPECT_FALSE(CheckSplicedLength(result, 2000).isEmpty());
    WriteFile(result, "not a WAV file");
    EXPECT_FALSE(CheckSplicedLength(result, 2000).isEmpty());
    QFile::remove(result);
    EXPECT_FALSE(CheckSplicedLength(result, 2000).isEmpty());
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
