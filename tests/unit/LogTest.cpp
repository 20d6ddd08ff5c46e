/*
 * Drives TLog against real files in a temporary folder and checks the paths, bytes, permissions
 * and message boxes that result. The fixture gives each log it makes a clock that reads m_now, so
 * a test moves time by assigning m_now before the next Write. Boxes go to m_boxes, which lets the
 * failure tests count them. The last test does without the fixture and goes through AppLog() with
 * the real clock.
 */
#include "MessageBoxes.h"
#include "RecordedBoxes.h"
#include "TLog.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tervio;
using tervio::test::RecordedBoxes;

namespace {

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { MessageBoxes::setPresenter(&m_boxes); }
    // The recorder is a member of the fixture, so the pointer is taken back here, before that
    // member is destroyed.
    void TearDown() override { MessageBoxes::setPresenter(nullptr); }

    TLog makeLog(const QString& base)
    {
        // The lambda captures the fixture, not a time: the log gets whatever m_now holds when it
        // asks. That is why tests can make the log first and set m_now afterwards.
        return TLog(base, [this] { return m_now; });
    }

    static QByteArray contents(const QString& path)
    {
        // Opened without Text mode so that \r\n reaches the comparison unchanged. The "<missing>"
        // marker tells an absent file from an empty one.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static QDateTime at(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

    QTemporaryDir m_dir;
    QDateTime m_now;
    RecordedBoxes m_boxes;
};

TEST_F(LogTest, DailyFilesInMonthlyFolders)
{
    const QString base = m_dir.path() + '/';
    // A file of an earlier run of the same day only grows.
    ASSERT_TRUE(QDir().mkpath(base + "log/2024/03"));
    {
        // The inner block closes the file, so its line is on disk before the log appends to it.
        QFile earlier(base + "log/2024/03/log2024_03_31.txt");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("2024-03-31 08:00:00 -> earlier run\r\n");
    }

    TLog log = makeLog(m_dir.path()); // no trailing slash: added
    m_now = at(2024, 3, 31, 23, 59, 58);
    log.Write("WTS_SESSION_LOCK jperez");
    m_now = at(2024, 3, 31, 23, 59, 59);
    log.Write("second");
    // The same TLog object crosses midnight: the path must follow the clock at each write, not the
    // day of the first one.
    m_now = at(2024, 4, 1, 0, 0, 1);
    log.Write("after midnight, new month");
    m_now = at(2024, 4, 2, 9, 5, 7);
    log.Write("Ñandú | ünïcode");

    EXPECT_EQ(contents(base + "log/2024/03/log2024_03_31.txt"),
              "2024-03-31 08:00:00 -> earlier run\r\n"
              "2024-03-31 23:59:58 -> WTS_SESSION_LOCK jperez\r\n"
              "2024-03-31 23:59:59 -> second\r\n");
    EXPECT_EQ(contents(base + "log/2024/04/log2024_04_01.txt"), "2024-04-01 00:00:01 -> after midnight, new month\r\n");
    // The day file is expected in the system's encoding, so the expected text goes through that
    // conversion instead of being compared as fixed UTF-8 bytes.
    QStringEncoder local(QStringEncoder::System);
    EXPECT_EQ(contents(base + "log/2024/04/log2024_04_02.txt"),
              QByteArray(local.encode(QStringLiteral("2024-04-02 09:05:07 -> Ñandú | ünïcode\r\n"))));
    EXPECT_TRUE(m_boxes.shown.isEmpty());
    EXPECT_FALSE(log.isDisabled());
}

TEST_F(LogTest, UncreatableFolderIsReportedOnceThenSilent)
{
    // A regular file where the program folder should be: no one, not even root, can create below it.
    const QString blocker = m_dir.filePath("program");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TLog log = makeLog(blocker + '/');
    m_now = at(2024, 3, 7, 14, 5, 9);
    log.Write("first");
    log.Write("second");
    m_now = at(2024, 4, 1, 0, 0, 0);
    // April would need another folder, log/2024/04/, yet no second box may come: the first failure
    // disables the whole log, not just that month.
    log.Write("third");

    ASSERT_EQ(m_boxes.shown.size(), 1);
    EXPECT_EQ(m_boxes.shown[0].text, "Could not create Path log/2024/03/");
    EXPECT_EQ(m_boxes.shown[0].kind, MessageBoxes::Kind::Plain);
    EXPECT_EQ(m_boxes.shown[0].buttons, MessageBoxes::Ok);
    EXPECT_TRUE(log.isDisabled());
}

TEST_F(LogTest, UnwritableFileIsReportedOnceThenSilent)
{
    const QString base = m_dir.path() + '/';
    // A folder in the place of the day's file makes the open fail, also for root.
    ASSERT_TRUE(QDir().mkpath(base + "log/2024/03/log2024_03_07.txt"));
    TLog log = makeLog(base);
    m_now = at(2024, 3, 7, 14, 5, 9);
    log.Write("first");
    m_now = at(2024, 3, 8, 10, 0, 0); // a day that would work
    log.Write("second");

    ASSERT_EQ(m_boxes.shown.size(), 1);
    EXPECT_EQ(m_boxes.shown[0].text, "Could not write to file " + base + "log/2024/03/log2024_03_07.txt");
    // The absent file shows that the second write was dropped altogether, not only that its box
    // was held back.
    EXPECT_FALSE(QFile::exists(base + "log/2024/03/log2024_03_08.txt"));
}

TEST_F(LogTest, TheLogIsTheUsersAlone)
{
    const QString base = m_dir.path() + '/';
    // A month folder and a day file of an older version, open to others, are closed on the next write.
    ASSERT_TRUE(QDir().mkpath(base + "log/2024/03"));
    for (const char* folder : {"log", "log/2024", "log/2024/03"})
        ASSERT_EQ(::chmod(QFile::encodeName(base + folder).constData(), 0755), 0);
    {
        QFile old(base + "log/2024/03/log2024_03_07.txt");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(base + "log/2024/03/log2024_03_07.txt").constData(), 0644), 0);
    // A mask of 022 leaves group and others their read access, so the 0700 and 0600 expected below
    // cannot come from the mask. It belongs to the whole process and is therefore put back before
    // the checks.
    const mode_t oldMask = ::umask(022);
    TLog log = makeLog(base);
    m_now = at(2024, 3, 7, 9, 0, 0);
    log.Write("a");
    m_now = at(2025, 1, 2, 9, 0, 0);
    log.Write("b");
    ::umask(oldMask);

    // A failed stat gives 0, which matches neither expected mode, so a missing path fails the
    // check too. The 0777 drops the file type bits.
    const auto mode = [&](const char* path) {
        struct stat info{};
        return ::stat(QFile::encodeName(base + path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
    };
    for (const char* folder : {"log", "log/2024", "log/2024/03", "log/2025", "log/2025/01"})
        EXPECT_EQ(mode(folder), 0700u) << folder;
    for (const char* file : {"log/2024/03/log2024_03_07.txt", "log/2025/01/log2025_01_02.txt"})
        EXPECT_EQ(mode(file), 0600u) << file;
}

TEST_F(LogTest, OldDaysAreRemovedAtStart)
{
    const QString base = m_dir.path() + '/';
    const QStringList files = {"log/2024/01/log2024_01_31.txt", "log/2024/02/log2024_02_01.txt",
                               "log/2024/02/log2024_02_02.txt", "log/2024/05/log2024_05_01.txt",
                               "log/2024/02/notes.txt", "log/2023/12/log2023_12_31.txt"};
    for (const QString& file : files) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(base + file).path()));
        QFile f(base + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TLog log = makeLog(base);
    // Today counts as one of the 90 days: 1 in May, 30 in April, 31 in March and 28 in February,
    // from the 2nd to the 29th of a leap year.
    m_now = at(2024, 5, 1, 8, 0, 0);
    // 90 days up to 1 May 2024 begin on 2 February: older days go, other files and today stay.
    EXPECT_EQ(log.RemoveOldLogs(90), 3);
    for (const QString& file : files) {
        const bool kept = !file.contains("2024_01_31") && !file.contains("2024_02_01") && !file.contains("2023_12_31");
        EXPECT_EQ(QFile::exists(base + file), kept) << file.toStdString();
    }
    // Emptied month and year folders go with them.
    EXPECT_FALSE(QFileInfo::exists(base + "log/2024/01"));
    EXPECT_FALSE(QFileInfo::exists(base + "log/2023"));
    EXPECT_EQ(log.RemoveOldLogs(0), 0); // 0: kept for ever
    EXPECT_EQ(log.RemoveOldLogs(-5), 0);
    EXPECT_TRUE(QFile::exists(base + "log/2024/02/log2024_02_02.txt"));

    // The setting, in log.ini beside the program: 90 days unless it says otherwise.
    EXPECT_EQ(TLog::KeptDays(base), 90);
    QFile ini(base + "log.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Registro]\r\nDiasConservados=30\r\n");
    ini.close();
    EXPECT_EQ(TLog::KeptDays(base), 30);
}

TEST_F(LogTest, PatternsPadAndUseSlashes)
{
    const QDateTime t = at(2024, 3, 7, 1, 2, 3);
    EXPECT_EQ(TLog::folderFor(t), "log/2024/03/");
    EXPECT_EQ(TLog::fileNameFor(t), "log2024_03_07.txt");
    // The year is padded to four digits as well: 999 becomes 0999.
    EXPECT_EQ(TLog::fileNameFor(at(999, 12, 25, 0, 0, 0)), "log0999_12_25.txt");
}

TEST(AppLogTest, WritesIntoTheProgramFolder)
{
    QTemporaryDir home;
    qputenv("TERVIO_HOME", home.path().toLocal8Bit());
    AppLog().Write("hola");
    const QDateTime now = QDateTime::currentDateTime();
    QFile f(home.path() + '/' + TLog::folderFor(now) + TLog::fileNameFor(now));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The time stamp comes from the real clock, so only the end of the line is compared.
    EXPECT_TRUE(f.readAll().endsWith(" -> hola\r\n"));
    qunsetenv("TERVIO_HOME");
}

} // namespace
