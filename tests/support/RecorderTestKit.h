#pragma once

// Pieces the recorder window tests share: actions that record what the window asks of them, a host with
// its own main-window fields, the message boxes captured, and a program folder of its own.

#include "FakeEventSoundPlayer.h"
#include "IRecorderActions.h"
#include "MessageBoxes.h"
#include "RecordedBoxes.h"
#include "RecorderHost.h"
#include "ScriptedHttpServer.h"
#include "TLog.h"
#include "TfRecorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tervio::test {

// Session properties of a recorder command for studies 17, 18 and 19 of one patient on `server`.
inline QString ThreeStudiesOn(const ScriptedHttpServer& server)
{
    return QStringLiteral("server=%1\r\nsid=s1\r\nid=5\r\ns=17|18|19\r\nd=Tórax|Abdomen|Pelvis\r\n"
                          "nombres=Ana\r\napellidos=Ruiz\r\ntabla=")
        .arg(server.base());
}

class RecordingActions final : public IRecorderActions
{
public:
    explicit RecordingActions(QStringList& log) : m_log(log) {}

    void ToggleRecording() override { m_log << QStringLiteral("ToggleRecording"); }
    void StartRecording() override { m_log << QStringLiteral("StartRecording"); }
    void StopTake() override { m_log << QStringLiteral("StopTake"); }
    bool TakeRunning() const override { return takeRunning; }
    void TogglePlayback() override { m_log << QStringLiteral("TogglePlayback"); }
    void PausePlayback() override { m_log << QStringLiteral("PausePlayback"); }
    void StopPlayback() override { m_log << QStringLiteral("StopPlayback"); }
    void StepBack() override { m_log << QStringLiteral("StepBack"); }
    void StepForward() override { m_log << QStringLiteral("StepForward"); }
    bool PlayerActive() const override { return playerActive; }
    void SetPaused(bool paused) override { m_log << QStringLiteral("SetPaused %1").arg(paused); }
    void SaveButtonClick() override { m_log << QStringLiteral("SaveButtonClick"); }
    bool CloseQueryWithUnsent() override
    {
        m_log << QStringLiteral("CloseQueryWithUnsent");
        return allowClose;
    }
    void ReleaseDevices() override { m_log << QStringLiteral("ReleaseDevices"); }

    bool takeRunning = false;
    bool playerActive = false;
    bool allowClose = true;

private:
    QStringList& m_log;
};

// The main window's side of a recorder, with fields of its own. TERVIO_HOME points to a fresh program
// folder (Recorder.ini lives there) for the object's life.
class RecorderBench
{
public:
    RecorderBench()
    {
        m_oldHome = qgetenv("TERVIO_HOME");
        LogHome();
        qputenv("TERVIO_HOME", m_home.path().toLocal8Bit());
        QDir().mkpath(m_temp.path() + QStringLiteral("/work"));
        tempDir = m_temp.path() + QStringLiteral("/work/");
        QDir().mkpath(m_temp.path() + QStringLiteral("/state"));
        stateDir = m_temp.path() + QStringLiteral("/state/");
        program.setWorkFolders(tempDir, stateDir);
        host.eventSounds = &sounds;
        program.setFocusRoutines({[this] { ++focusWebWindowCalls; }, [this](QWidget*) { ++popToTopCalls; },
                                  [this](QWidget*) {
                                      ++foregroundCalls;
                                      return true;
                                  }});
        host.makeActions = [this](DictationSession&, IRecorderView&) {
            auto made = std::make_unique<RecordingActions>(calls);
            lastActions = made.get();
            return std::unique_ptr<IRecorderActions>(std::move(made));
        };
    }

    ~RecorderBench()
    {
        // Every recorder uses this host: none may outlive it, closed ones waiting for release included.
        for (TfRecorder* r : TfRecorder::AllRecorders())
            delete r;
        if (m_oldHome.isNull())
            qunsetenv("TERVIO_HOME");
        else
            qputenv("TERVIO_HOME", m_oldHome);
    }

    // The program's one log is made on first use in the program folder of that moment: it gets a folder
    // that lasts as long as the test program.
    static const QTemporaryDir& LogHome()
    {
        static QTemporaryDir logHome;
        static const bool logMade = [] {
            qputenv("TERVIO_HOME", logHome.path().toLocal8Bit());
            AppLog();
            return true;
        }();
        Q_UNUSED(logMade);
        return logHome;
    }
    // Today's lines of the program's log.
    static QString LogText()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QFile file(LogHome().path() + u'/' + TLog::folderFor(now) + TLog::fileNameFor(now));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    QString iniPath() const { return m_home.path() + QStringLiteral("/Recorder.ini"); }
    void writeIni(const QByteArray& content) const
    {
        QFile f(iniPath());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }
    QByteArray readIni() const
    {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The files of the work folder, then those of the state folder, each sorted.
    QStringList workFiles() const
    {
        return QDir(tempDir).entryList(QDir::Files, QDir::Name) + QDir(stateDir).entryList(QDir::Files, QDir::Name);
    }
    // Everything beside the work folder (nothing may land there).
    QStringList besideWork() const
    {
        QStringList names = QDir(m_temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name);
        names.removeAll(QStringLiteral("work"));
        names.removeAll(QStringLiteral("state"));
        return names;
    }

    QString tempDir;
    QString stateDir; // unsent copies and takes being recorded
    // The main window's side: CurrentRecorder, the closing walk's windows.
    ProgramState program;
    OpenWindowList& openWindows = program.openWindows();
    FakeEventSoundPlayer sounds;
    int focusWebWindowCalls = 0;
    int popToTopCalls = 0;
    int foregroundCalls = 0;
    QStringList calls;
    RecordingActions* lastActions = nullptr;
    RecorderHost host{program};

private:
    QByteArray m_oldHome;
    QTemporaryDir m_home;
    QTemporaryDir m_temp;
};

} // namespace tervio::test
