#pragma once

// What the tests against the development server share: the server, started once for a suite and checked
// before every test with its fault switches reset; a program folder of the test's own (TERVIO_HOME); the
// message boxes recorded; the file dialogs answered with the file the test chose.

#include "DevServerProcess.h"
#include "FileDialogs.h"
#include "RecordedBoxes.h"
#include "ScopedEnv.h"
#include "TLog.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tervio::test {

// Stands in for the file dialogs while it lives: every dialog is kept and answered with `file` (empty: the
// user cancelled).
class ChosenFiles final : public FileDialogs::Presenter
{
public:
    ChosenFiles() { FileDialogs::setPresenter(this); }
    ~ChosenFiles() override { FileDialogs::setPresenter(nullptr); }
    ChosenFiles(const ChosenFiles&) = delete;
    ChosenFiles& operator=(const ChosenFiles&) = delete;

    QString openFile(const FileDialogs::OpenRequest& request) override
    {
        requests.append(request);
        return file;
    }

    QString file;
    QList<FileDialogs::OpenRequest> requests;
};

class DevServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The program's one log is made on first use in the program folder of that moment: one that lasts
        // as long as the test program.
        static QTemporaryDir logHome;
        {
            const ScopedEnv env("TERVIO_HOME", logHome.path().toLocal8Bit());
            AppLog();
        }
        s_dev = new DevServerProcess;
    }
    static void TearDownTestSuite()
    {
        delete s_dev;
        s_dev = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(s_dev->ready()) << qPrintable(s_dev->log());
        ASSERT_TRUE(s_dev->faults(faultsAtStart()));
    }

    // The fault switches every test starts with.
    virtual QString faultsAtStart() const { return QStringLiteral("download=none&upload=none"); }

    static inline DevServerProcess* s_dev = nullptr;
    QTemporaryDir home;
    ScopedEnv homeEnv{"TERVIO_HOME", home.path().toLocal8Bit()};
    RecordedBoxes boxes;
    ChosenFiles chooser;
};

} // namespace tervio::test
