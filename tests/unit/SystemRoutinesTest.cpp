#include "SystemRoutines.h"
#include "WaitWithEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tervio;
using tervio::test::ScopedEnv;

namespace {

TEST(SystemRoutines, ProgramFolder)
{
    {
        ScopedEnv home("TERVIO_HOME", "/opt/tervio");
        EXPECT_EQ(ProgramFolder(), "/opt/tervio/");
    }
    {
        ScopedEnv home("TERVIO_HOME", "/opt/tervio/");
        EXPECT_EQ(ProgramFolder(), "/opt/tervio/");
    }
    ScopedEnv home("TERVIO_HOME", "");
    EXPECT_EQ(ProgramFolder(), QCoreApplication::applicationDirPath() + '/');
}

// A wake from an event ends the running slice, so a wait whose slice is an hour returns as soon as its
// condition holds (a job's completion is not left waiting for the slice's end).
TEST(SystemRoutines, AWakeEndsTheWaitsSliceAtOnce)
{
    bool done = false;
    QTimer::singleShot(20, [&done] {
        done = true;
        WakeWaitWithEvents();
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(WaitWithEvents([&done] { return done; }, -1, 3'600'000), WaitResult::Done);
    EXPECT_LT(waited.elapsed(), 60'000);
    WakeWaitWithEvents(); // with no wait running: nothing to end
}

TEST(SystemRoutines, TempDirectoryAndUserName)
{
    // The user's private folder below the runtime folder, never TMPDIR (the shared /tmp).
    QTemporaryDir dir;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
        ScopedEnv tmp("TMPDIR", "/tmp");
        EXPECT_EQ(GetTempDirectory(), QDir(dir.path()).absolutePath() + "/tervio-desktop/");
    }

    QProcess id;
    id.start("id", {"-un"});
    ASSERT_TRUE(id.waitForFinished());
    EXPECT_EQ(GetWindowsUserName(), QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed());
}

TEST(SystemRoutines, OfficeProgramLookup)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath("soffice");
    {
        QFile f(fake);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    {
        ScopedEnv office("TERVIO_OFFICE_PROGRAM", fake.toLocal8Bit());
        EXPECT_EQ(OfficeProgramPath(), fake);
        EXPECT_TRUE(IsWordInstalled());
    }
    {
        ScopedEnv office("TERVIO_OFFICE_PROGRAM", dir.filePath("missing").toLocal8Bit());
        EXPECT_EQ(OfficeProgramPath(), QString());
        EXPECT_FALSE(IsWordInstalled());
    }
    {
        ScopedEnv office("TERVIO_OFFICE_PROGRAM", dir.path().toLocal8Bit()); // a folder is no program
        EXPECT_FALSE(IsWordInstalled());
    }
}

TEST(SystemRoutines, AntiCacheValueIsAFreshFractionWithADot)
{
    const QRegularExpression form(R"(^(\d)(?:\.(\d+))?(?:e-(\d+))?$)");
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString value = AntiCacheValue();
        const QRegularExpressionMatch m = form.match(value);
        ASSERT_TRUE(m.hasMatch()) << value.toStdString(); // '.' whatever the locale, no grouping
        QString digits = m.captured(1) + m.captured(2);
        while (digits.startsWith('0'))
            digits.remove(0, 1);
        EXPECT_LE(digits.size(), 15) << value.toStdString();
        bool ok = false;
        const double d = value.toDouble(&ok);
        EXPECT_TRUE(ok && d >= 0.0 && d < 1.0) << value.toStdString();
        seen.insert(value);
    }
    EXPECT_GT(seen.size(), 990);
}

} // namespace
