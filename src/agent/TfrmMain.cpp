#include "TfrmMain.h"

#include "CloseWalk.h"
#include "EditorOpener.h"
#include "KeptReports.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "ProgramIcon.h"
#include "RecorderOpener.h"
#include "SessionProperties.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TfrmOle.h"
#include "TfrmPedal.h"
#include "WebWindow.h"
#include "WindowServer.h"
#include "WorkFolders.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <algorithm>
#include <exception>

namespace tervio {

namespace {

TfrmMain* mainWindow = nullptr;

const QString PortMessage = QStringLiteral(
    "No fué posible abrir el puerto\r\rEsto puede deberse a que ya estáAbierta una sesión con Tervio.\r"
    "Tervio funciona para una sola sesión de usuario.\r\rVerifique que no haya otro usuario que tenga abierto "
    "Tervio y vuelva a intentar");

// Enough of a server address for the log; a reply cannot fill the log through it.
constexpr qsizetype MaxLoggedServerLength = 200;

} // namespace

TfrmMain* frmMain()
{
    return mainWindow;
}

TfrmMain::TfrmMain(AgentServices services, quint16 port, QWidget* parent)
    : QWidget(parent, Qt::Tool), m_services(std::move(services)), m_gate(m_allowList)
{
    CompleteWithStandIns(m_services);
    setWindowTitle(QStringLiteral("Tervio Desktop"));

    Timer1.setSingleShot(true);
    Timer1.setInterval(20);
    connect(&Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);

    mniPedal = PopupMenu1.addAction(QStringLiteral("Pedal..."));
    connect(mniPedal, &QAction::triggered, this, &TfrmMain::mniPedalClick);
    C1 = PopupMenu1.addAction(QStringLiteral("Cerrar"));
    connect(C1, &QAction::triggered, this, &TfrmMain::C1Click);
    CoolTrayIcon1.setIcon(ProgramIcon());
    CoolTrayIcon1.setToolTip(QStringLiteral("Tervio Desktop"));
    CoolTrayIcon1.setContextMenu(&PopupMenu1);
    CoolTrayIcon1.show();

    // The request threads only post a call to the main thread; they never touch the timer themselves.
    // One call in the queue is enough however many commands arrive: a flood cannot pile up events.
    IdHTTPServer1 = std::make_unique<CommandServer>(
        PendingCommand,
        [this] {
            if (!m_wakePosted.exchange(true))
                QMetaObject::invokeMethod(this, "WakeUp", Qt::QueuedConnection);
        },
        port);

    m_program.setFocusRoutines({[this] { FocusWebWindow(); }, [this](QWidget* window) { PopToTop(window); },
                                [this](QWidget* window) { return ForceForegroundWindow(window); }});
    m_editorParts = std::make_unique<MainEditorParts>(m_program, *m_services.sound, IdHTTP1);
    m_recorderParts = std::make_unique<MainRecorderParts>(m_program);
    m_routing = std::make_unique<TransportRouting>(*m_services.windowFocus, m_program, *m_services.playerControl);
    m_pedal = std::make_unique<PedalControl>(
        *m_services.hid, ProgramFolder() + QStringLiteral("pedales.ini"),
        [this](PedalAction action) {
            if (!m_ending)
                m_routing->PedalActionTaken(action);
        },
        [](const QString& text) { MessageBoxes::showError(text); });
    m_microphones = std::make_unique<MicrophoneControl>(
        *m_services.hid, ProgramFolder() + QStringLiteral("microfonos.ini"),
        [this](MicAction action) {
            if (!m_ending)
                m_routing->MicrophoneActionTaken(action);
        },
        [this] { return m_ending ? RecorderLight::Off : m_routing->RecorderLightNow(); },
        [this] {
            if (!m_ending)
                m_routing->MicrophonePulledOut();
        });
    m_pedal->setOtherDevices(m_microphones.get());

    if (mainWindow == nullptr)
        mainWindow = this;
}

TfrmMain::~TfrmMain()
{
    m_ending = true;
    Timer1.stop();
    if (SessionNotifyRegistered)
        m_services.sessionWatch->unregisterNotifications();
    DeactivateServer();
    IdHTTP1.abortAll();
    CoolTrayIcon1.hide();
    IdHTTPServer1.reset();
    m_services.hotkeys->unregisterAll();
    m_pedalWindow.reset();
    m_microphones->stop(); // their LEDs go off while they can still be written
    m_pedal->setOtherDevices(nullptr);
    m_pedal->stop();
    m_services.warmUp->stop();
    m_warmUpWindow.reset();
    m_recorderParts.reset();
    if (mainWindow == this)
        mainWindow = nullptr;
}

TfrmMain::StartResult TfrmMain::FormCreate()
{
    m_pedal->setDebug(false);
    PedalControl::InstallDefaultIni(m_pedal->iniPath());
    MicrophoneControl::InstallDefaultIni(m_microphones->iniPath());
    m_pedal->start();
    try {
        m_program.setWorkFolders(WorkFolders::privateTemp(), WorkFolders::unsentState());
    } catch (const WorkFolderError& error) {
        // Without a private place the dictations and reports of patients would have nowhere safe to go.
        MessageBoxes::showError(QString::fromLocal8Bit(error.what()));
        return StartResult::Quit;
    }
    MainRecorderParts::ReportUnsentDictations(m_program.stateDir());
    TellAboutKeptReports();
    try {
        m_program.setUserName(GetWindowsUserName());
    } catch (const std::exception& error) {
        MessageBoxes::showError(QString::fromLocal8Bit(error.what()));
        return StartResult::Run;
    }
    C1->setText(QStringLiteral("Cerrar ") + m_program.userName());

    m_services.hotkeys->registerAll([this](Hotkey key) { HotkeyPressed(key); }, [this] { ShowHotkeyStatus(); });
    ShowHotkeyStatus();

    m_program.setSoundAvailable(m_services.sound->init());
    if (!m_program.soundAvailable())
        MessageBoxes::showMessage(QStringLiteral("No se pudo inicializar el sonido"));
    if (m_ending) // the session ended while the box was up: nothing more is started
        return StartResult::Quit;
    if (const auto problem = m_services.sound->tempoLibraryProblem()) {
        MessageBoxes::showError(problem->text, problem->title);
        // The remaining steps still run; the program ends when the event loop takes the request.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    // The anti-cache values come from a generator the system seeds.

    SessionNotifyRegistered =
        m_services.sessionWatch->registerNotifications([this](SessionEvent event) { HandleSessionEvent(event); });

    m_program.setClosingAll(false);
    move(0, 0);
    // The main window is a tool window that is never shown: no taskbar button, no task switcher entry.

    OleWarmUp();

    if (!ActivateServer()) {
        MessageBoxes::showMessage(PortMessage);
        DeactivateServer();
        return StartResult::Quit;
    }
    return StartResult::Run;
}

void TfrmMain::HotkeyPressed(Hotkey key)
{
    if (!m_ending)
        m_routing->HotkeyPressed(key);
}

void TfrmMain::ShowHotkeyStatus()
{
    QString problem = m_services.hotkeys->unavailableReason();
    if (problem.isEmpty() && !m_services.hotkeys->refused().isEmpty())
        problem = QStringLiteral("teclas rápidas en uso por otro programa: ") +
                  m_services.hotkeys->refused().join(QStringLiteral(", "));
    if (problem == m_hotkeyProblem)
        return;
    m_hotkeyProblem = problem;
    if (!problem.isEmpty())
        AppLog().Write(QStringLiteral("Teclas rápidas: ") + problem);
    CoolTrayIcon1.setToolTip(problem.isEmpty() ? QStringLiteral("Tervio Desktop")
                                               : QStringLiteral("Tervio Desktop\n") + problem);
}

void TfrmMain::TellAboutKeptReports()
{
    QString folder;
    QStringList files;
    try {
        folder = KeptReports::folder();
        files = KeptReports::takeNew(folder);
    } catch (const WorkFolderError& error) {
        AppLog().Write(QStringLiteral("Informes sin guardar: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    if (files.isEmpty())
        return;
    for (const QString& file : files)
        AppLog().Write(QStringLiteral("Informe sin guardar de una sesión anterior: ") + folder + file);
    // Once the start is done: the command server answers the page while the box waits for the user.
    QTimer::singleShot(0, this, [this, folder, files] {
        if (!m_ending)
            MessageBoxes::showMessage(KeptReports::notice(folder, files));
    });
}

void TfrmMain::OleWarmUp()
{
    try {
        m_services.warmUp->start();
        m_warmUpWindow = std::make_unique<TfrmOle>();
        m_warmUpWindow->show();
        QCoreApplication::processEvents();
        m_warmUpWindow->hide();
    } catch (...) { // the warm-up is a courtesy: it never stops the start
    }
}

bool TfrmMain::ActivateServer(QString* errorText)
{
    return IdHTTPServer1 && IdHTTPServer1->activate(errorText);
}

void TfrmMain::DeactivateServer()
{
    if (IdHTTPServer1)
        IdHTTPServer1->deactivate();
}

void TfrmMain::WakeUp()
{
    m_wakePosted = false;
    StartTimer1();
}

void TfrmMain::StartTimer1()
{
    // A running hand-over is not pushed back by newer commands: they replace the pending one and the
    // latest runs when the timer fires.
    if (!m_ending && !Timer1.isActive())
        Timer1.start();
}

void TfrmMain::Timer1Timer()
{
    Timer1.stop();
    // Inside a running command (a request or a question box keeps the event loop going) newer commands
    // wait in the slot; the running one restarts the timer when it ends.
    if (m_handlingCommand || m_ending)
        return;
    m_handlingCommand = true;
    QCoreApplication::processEvents();
    if (std::optional<Command> command = PendingCommand.take()) {
        try {
            RunTakenCommand(*command);
        } catch (const std::exception& error) {
            MessageBoxes::showError(QString::fromLocal8Bit(error.what()));
        }
    }
    m_handlingCommand = false;
    if (!m_ending && !PendingCommand.isEmpty())
        StartTimer1();
}

void TfrmMain::RunTakenCommand(const Command& command)
{
    const int k = CommandIndex(command.path.trimmed(), {QStringLiteral("/editor"), QStringLiteral("/recorder")});
    if (k < 0)
        return;
    const std::optional<QString> base = ServerAllowed(
        NameValueList::fromText(command.parameters).value(QStringLiteral("server")), command.askingOrigin);
    if (!base)
        return;
    const QString kind = k == 0 ? QStringLiteral("editor") : QStringLiteral("recorder");
    const QString properties = RequestSessionProperties(command.parameters, kind);
    if (properties == QLatin1String("ERROR") || properties == QLatin1String("DIE"))
        return;
    // The window's requests, its session id and its uploads go to the approved server only, whatever
    // server the reply names; another one is dropped like a refused server.
    const WindowServer pinned = PinWindowServer(properties, *base);
    if (pinned.verdict == WindowServer::Verdict::Other) {
        AppLog().Write(QStringLiteral("Comando descartado: la respuesta de %1 nombra otro servidor \"%2\"")
                           .arg(*base, LogSafeText(pinned.named.left(MaxLoggedServerLength))));
        return;
    }
    const QString sessionProperties = pinned.properties + QStringLiteral("\r\ntabla=") + command.table;
    if (k == 0)
        m_services.opener->OpenEditor(sessionProperties);
    else
        m_services.opener->OpenRecorder(sessionProperties);
}

void TfrmMain::OpenEditor(const QString& sessionProperties)
{
    EditorOpener::OpenEditor(m_editorParts->context(), sessionProperties);
}

void TfrmMain::OpenRecorder(const QString& sessionProperties)
{
    RecorderOpener::OpenRecorder(m_recorderParts->host(), sessionProperties);
}

TfRecorder* TfrmMain::FindOpenRecorder(const QString& text)
{
    return RecorderOpener::FindOpenRecorder(text);
}

std::optional<QString> TfrmMain::ServerAllowed(const QString& server, const std::optional<QString>& askingOrigin)
{
    const CommandGate::Outcome outcome = m_gate.check(server, askingOrigin);
    switch (outcome.decision) {
    case CommandGate::Decision::Run:
        return outcome.base;
    case CommandGate::Decision::Drop:
        return std::nullopt;
    case CommandGate::Decision::Ask:
        break;
    }
    const MessageBoxes::Button answer =
        MessageBoxes::ask(CommandGate::question(outcome.base), MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::No,
                          QStringLiteral("Tervio Desktop"));
    if (!m_gate.answered(outcome.base, askingOrigin, answer == MessageBoxes::Yes) || m_ending)
        return std::nullopt;
    return outcome.base;
}

QString TfrmMain::RequestSessionProperties(const QString& commandText, const QString& kind)
{
    const QString url = PropertiesRequestUrl(commandText, kind, AntiCacheValue());
    const HttpResult reply = IdHTTP1.get(url);
    if (!reply.ok) {
        if (!m_ending)
            MessageBoxes::showError(reply.errorText);
        return QStringLiteral("ERROR");
    }
    return NormalisePropertiesReply(reply.body);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (m_inCloseQuery) {
        event->ignore();
        return;
    }
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfrmMain::FormCloseQuery(bool& canClose)
{
    m_inCloseQuery = true;
    canClose = CloseWindowsInTurn(m_program);
    m_inCloseQuery = false;
}

void TfrmMain::FormClose()
{
    DeactivateServer();
    m_ending = true;
    // exit, not quit: quit first asks Qt to close every visible window, and one that refuses (the player, an
    // editor's box) would keep the program running. Every event loop ends, the nested ones of open boxes and
    // dialogs too (they return as cancelled), and none starts again; also before the main loop runs.
    QCoreApplication::exit(0);
}

void TfrmMain::EndOfLoginSession()
{
    if (m_ending)
        return;
    AppLog().Write(QStringLiteral("Fin de la sesión: los dictados sin enviar se conservan"));
    MainRecorderParts::EndRecordersWithoutQuestion();
    // The reports are not asked about: nobody is there to answer. What the server does not hold is kept in
    // the state folder, in the few seconds a logout gives, and the next start says where.
    if (EditorOpener::UnsavedEditorCount() > 0) {
        try {
            KeptReports::keepUnsaved(KeptReports::folder(), KeepUnsavedReportsLimit);
        } catch (const WorkFolderError& error) {
            AppLog().Write(QStringLiteral("Fin de la sesión: los informes sin guardar no se pudieron conservar: ") +
                           QString::fromLocal8Bit(error.what()));
        }
    }
    // Nothing waits for the user any more, whatever box, question or dialog is open: the session is going.
    m_program.setClosingAll(true);
    FormClose();
}

void TfrmMain::DestroyRemainingWindows()
{
    // After the event loops have ended: no open box or wait of a window is left on the stack.
    m_program.setClosingAll(true);
    OpenWindowList& windows = m_program.openWindows();
    for (IClosableWindow* window : windows.windows()) {
        if (windows.contains(window))
            window->destroyNow();
    }
}

void TfrmMain::mniPedalClick()
{
    if (!m_pedalWindow)
        m_pedalWindow = std::make_unique<TfrmPedal>(*m_pedal, m_microphones.get());
    m_pedalWindow->RefreshDevices();
    m_pedalWindow->show();
    m_pedalWindow->raise();
    m_pedalWindow->activateWindow();
}

void TfrmMain::C1Click()
{
    close();
}

QString TfrmMain::SessionEventName(SessionEvent event)
{
    switch (event) {
    case SessionEvent::ConsoleConnect:
        return QStringLiteral("WTS_CONSOLE_CONNECT");
    case SessionEvent::ConsoleDisconnect:
        return QStringLiteral("WTS_CONSOLE_DISCONNECT");
    case SessionEvent::RemoteConnect:
        return QStringLiteral("WTS_REMOTE_CONNECT");
    case SessionEvent::RemoteDisconnect:
        return QStringLiteral("WTS_REMOTE_DISCONNECT");
    case SessionEvent::SessionLogon:
        return QStringLiteral("WTS_SESSION_LOGON");
    case SessionEvent::SessionLogoff:
        return QStringLiteral("WTS_SESSION_LOGOFF");
    case SessionEvent::SessionLock:
        return QStringLiteral("WTS_SESSION_LOCK");
    case SessionEvent::SessionUnlock:
        return QStringLiteral("WTS_SESSION_UNLOCK");
    case SessionEvent::SessionRemoteControl:
        return QStringLiteral("WTS_SESSION_REMOTE_CONTROL");
    case SessionEvent::Unknown:
        break;
    }
    return QStringLiteral("WTS_Unknown");
}

void TfrmMain::FocusWebWindow()
{
    tervio::FocusWebWindow(*m_services.windowFocus);
}

void TfrmMain::PopToTop(QWidget* window)
{
    if (window)
        m_services.windowFocus->PopToTop(window->window()->winId());
}

bool TfrmMain::ForceForegroundWindow(QWidget* window)
{
    return window && m_services.windowFocus->ForceForegroundWindow(window->window()->winId());
}

void TfrmMain::HandleSessionEvent(SessionEvent event)
{
    if (event == SessionEvent::ConsoleConnect) {
        QString error;
        if (!ActivateServer(&error)) {
            MessageBoxes::showError(
                QStringLiteral("No se pudo abrir el puerto %1: %2").arg(IdHTTPServer1->port()).arg(error));
            return;
        }
    } else if (event == SessionEvent::ConsoleDisconnect) {
        DeactivateServer();
    }
    QString user;
    try {
        user = GetWindowsUserName();
    } catch (const std::exception&) { // the event is still worth its line
    }
    AppLog().Write(SessionEventName(event) + QLatin1Char(' ') + user);
}

} // namespace tervio
