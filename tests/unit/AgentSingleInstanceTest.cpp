#include "SingleInstance.h"

#include "ScopedEnv.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::ScopedEnv;

TEST(SingleInstance, TheLockIsPerProgramAndSession)
{
    QTemporaryDir runtime;
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ScopedEnv session("XDG_SESSION_ID", "c2/../x");
    EXPECT_EQ(SingleInstance::sessionId(), "c2_.._x");
    EXPECT_EQ(SingleInstance::lockPath("tervio-desktop"), runtime.path() + "/tervio-desktop-c2_.._x.lock");

    SingleInstance first("tervio-desktop");
    ASSERT_TRUE(first.tryAcquire());
    SingleInstance second("tervio-desktop");
    EXPECT_FALSE(second.tryAcquire());

    // Another session of the same user has its own instance.
    ScopedEnv other("XDG_SESSION_ID", "c3");
    SingleInstance otherSession("tervio-desktop");
    EXPECT_TRUE(otherSession.tryAcquire());
}

TEST(SingleInstance, AProgramWeStartDoesNotKeepTheLock)
{
    QTemporaryDir runtime;
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ScopedEnv session("XDG_SESSION_ID", "inherit");
    QProcess child;
    {
        SingleInstance running("tervio-desktop");
        ASSERT_TRUE(running.tryAcquire());
        child.start("sleep", {"30"});
        ASSERT_TRUE(child.waitForStarted());
    }
    // The program ended while its child still runs: the next start must get the lock.
    SingleInstance next("tervio-desktop");
    EXPECT_TRUE(next.tryAcquire());
    child.kill();
    child.waitForFinished();
}
