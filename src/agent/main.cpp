#include "ActionHandOver.h"
#include "DesktopSession.h"
#include "GnomeShortcutOffer.h"
#include "MessageBoxes.h"
#include "MissingTrayNotice.h"
#include "ScreenWatch.h"
#include "SingleInstance.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TerminationSignals.h"
#include "TfrmMain.h"
#include "TfrmOle.h"
#include "TfrmSigns.h"
#include "TfrmSplash.h"
#include "WorkFolders.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <sys/stat.h>

int main(int argc, char* argv[])
{
    using namespace tervio;
    // Dictations, reports and logs hold patient data: whatever the program (or the office that it
    // starts) creates is the user's alone.
    ::umask(077);

    const QString programName = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    // --action NAME: the desktop's own shortcuts hand a key's action to the running instance.
    if (argc == 3 && qstrcmp(argv[1], "--action") == 0) {
        QCoreApplication client(argc, argv);
        return ActionHandOver::Send(programName, QString::fromLocal8Bit(argv[2]));
    }
    // --quit, --pedal: the tray menu's entries, for a desktop that shows no tray icon.
    if (argc == 2 && (qstrcmp(argv[1], "--quit") == 0 || qstrcmp(argv[1], "--pedal") == 0)) {
        QCoreApplication client(argc, argv);
        return ActionHandOver::Send(programName, QString::fromLatin1(argv[1] + 2));
    }

    // --atajos-gnome, --quitar-atajos-gnome: the nine keys written into GNOME's own shortcuts, or taken out.
    const bool writeGnome = argc == 2 && qstrcmp(argv[1], "--atajos-gnome") == 0;
    if (writeGnome || (argc == 2 && qstrcmp(argv[1], "--quitar-atajos-gnome") == 0)) {
        QCoreApplication client(argc, argv);
        const QString program = QCoreApplication::applicationFilePath();
        GnomeShortcutOffer offer(GnomeShortcutOffer::IniPath(), [program] { return GnomeShortcuts::Write(program); });
        return offer.CommandLine(writeGnome);
    }

    // One instance per login session: a second start ends at once, silently.
    SingleInstance instance(programName);
    if (!instance.tryAcquire())
        return 0;

    const DesktopSession desktop = DesktopSession::FromEnvironment(QProcessEnvironment::systemEnvironment());
    desktop.Apply();
    QApplication app(argc, argv);
    desktop.Restore();
    QApplication::setApplicationName(QStringLiteral("tervio-desktop"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tervio Desktop"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The program speaks Spanish whatever the desktop's language: Qt's own texts too (transport errors).
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    // The program folder (a per-user folder when installed) exists before the log and the first window.
    // Without it the agent still runs and answers the web page; the user is told once, when the command
    // server is up, and the log stays off rather than raising a box of its own.
    QString folderProblem;
    try {
        WorkFolders::prepareProgramFolder();
    } catch (const WorkFolderError& error) {
        folderProblem = QString::fromLocal8Bit(error.what());
        AppLog().Disable();
    }
    // Old days of the log go at each start.
    AppLog().RemoveOldLogs(TLog::KeptDays(ProgramFolder()));
    AppLog().Write(desktop.LogLine(QGuiApplication::platformName()));

    // Caught from here on; a request that comes before the main window exists waits for the event loop.
    TerminationSignals termination;
    AgentServices services = DefaultAgentServices();
    ApplyBenchmarkHooks(services);
    TfrmMain mainWindow(std::move(services));
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &mainWindow, &TfrmMain::EndOfLoginSession);
    if (mainWindow.FormCreate() == TfrmMain::StartResult::Quit || mainWindow.Ending())
        return 0;
    if (!folderProblem.isEmpty()) {
        QMetaObject::invokeMethod(
            &app,
            [folderProblem] {
                MessageBoxes::showError(folderProblem + QStringLiteral(
                    "\r\rTervio Desktop sigue funcionando, pero no podrá guardar su configuración ni su registro."));
            },
            Qt::QueuedConnection);
    }
    ActionHandOver actions([&mainWindow](const QString& action) {
        // Queued: the closing walk and the pedal's window run outside the socket's own handler.
        if (action == QLatin1String("quit"))
            QMetaObject::invokeMethod(&mainWindow, &TfrmMain::C1Click, Qt::QueuedConnection);
        else if (action == QLatin1String("pedal"))
            QMetaObject::invokeMethod(&mainWindow, &TfrmMain::mniPedalClick, Qt::QueuedConnection);
        else
            mainWindow.transportRouting().ActionHandedOver(action);
    });
    actions.listen(programName);
    // Asked after the start's own boxes, from the event loop.
    GnomeShortcutOffer gnomeOffer(GnomeShortcutOffer::IniPath(),
                                  [] { return GnomeShortcuts::Write(QCoreApplication::applicationFilePath()); });
    QMetaObject::invokeMethod(
        &app, [&gnomeOffer] { gnomeOffer.OfferOnce(QProcessEnvironment::systemEnvironment()); }, Qt::QueuedConnection);
    MissingTrayNotice trayNotice;
    trayNotice.start();
    ScreenWatch screens; // windows stay on the monitors as they change

    TfrmOle ole; // kept hidden for the whole run, as the warm-up's second window
    TfrmSplash splash;
    TfrmSigns signs; // hidden until an editor signs; every editor re-uses it
    if (mainWindow.Ending()) // the session ended while a box of the start was up
        return 0;
    const int code = QApplication::exec();
    mainWindow.DestroyRemainingWindows();
    return code;
}
