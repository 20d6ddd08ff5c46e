#pragma once

#include "AgentServices.h"
#include "CommandGate.h"
#include "CommandServer.h"
#include "HttpClient.h"
#include "MainEditorParts.h"
#include "MainRecorderParts.h"
#include "MicrophoneControl.h"
#include "PedalControl.h"
#include "PendingCommand.h"
#include "ProgramState.h"
#include "ServerAllowList.h"
#include "TransportRouting.h"

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace tervio {

class TfrmOle;
class TfrmPedal;
class TfRecorder;

// The hidden main window: it lives for the whole run and owns what the windows share (the program's
// state, the editors' and recorders' parts), the tray icon, the local command server and the main HTTP
// client. Commands of the web page are taken up here and
// handed to the editor or the recorder.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    enum class StartResult
    {
        Run,
        Quit
    };

    explicit TfrmMain(AgentServices services = DefaultAgentServices(), quint16 port = CommandServer::DefaultPort,
                      QWidget* parent = nullptr);
    ~TfrmMain() override; // FormDestroy

    // The start-up steps in their order. Quit: the program must end now with exit code 0.
    StartResult FormCreate();
    // The closing walk over the open editors and recorders; canClose false keeps the program running.
    void FormCloseQuery(bool& canClose);
    // The close was accepted: the server stops and the program ends.
    void FormClose();
    // The login session ends (SIGTERM, SIGHUP): recorders end without a question, their unsent
    // dictations kept for the next start, and the program ends at once, whatever box is open.
    void EndOfLoginSession();
    // The program is ending (the close was accepted or the session ended).
    bool Ending() const { return m_ending; }
    // Once the event loop has returned: the windows a session's end left open go without a question.
    void DestroyRemainingWindows();
    void C1Click();
    // "Pedal...": the pedal's diagnostics window.
    void mniPedalClick();

    // Takes up the pending command (main thread, 20 ms after the hand-over).
    void Timer1Timer();
    // A command's text and its kind, "editor" or "recorder" -> the normalised properties reply, "DIE" or
    // "ERROR".
    QString RequestSessionProperties(const QString& commandText, const QString& kind);
    // A login session event: logged; the console leaving switches the command server off, its return
    // switches it on again.
    void HandleSessionEvent(SessionEvent event);

    // The editor command: brings back the editor of the exam the session properties name, or opens one.
    void OpenEditor(const QString& sessionProperties);

    // The recorder command: re-uses, replaces or opens the recorder for the session properties.
    void OpenRecorder(const QString& sessionProperties);
    // The open recorder a command would re-use; none when its server or id is empty.
    TfRecorder* FindOpenRecorder(const QString& text);

    bool ActivateServer(QString* errorText = nullptr);
    void DeactivateServer();

    static QString SessionEventName(SessionEvent event);

    // A press of a global hotkey: to the player of our editor in front, or to the current recorder.
    void HotkeyPressed(Hotkey key);
    TransportRouting& transportRouting() { return *m_routing; }
    // The pedal's device scan and report handlers (HIDDeviceChange, HIDDeviceData).
    PedalControl& pedal() { return *m_pedal; }
    // The dictation microphones, offered every device the pedal's scan finds no pedal in.
    MicrophoneControl& microphones() { return *m_microphones; }

    // Keyboard focus between the program's windows and the browser.
    // Brings the web application's browser window back (editors and recorders call it when they close).
    void FocusWebWindow();
    // Pushes a window of ours above all others without activating it or keeping it on top.
    void PopToTop(QWidget* window);
    // Restores and activates a window of ours; true when it is now the active window.
    bool ForceForegroundWindow(QWidget* window);

    // Components.
    QTimer Timer1;
    QMenu PopupMenu1;
    QAction* mniPedal = nullptr;
    QAction* C1 = nullptr;
    QSystemTrayIcon CoolTrayIcon1;
    std::unique_ptr<CommandServer> IdHTTPServer1;
    HttpClient IdHTTP1;

    bool SessionNotifyRegistered = false;
    PendingCommandSlot PendingCommand;

    AgentServices& services() { return m_services; }
    // What the program's windows share: the work folders (WorkFolders::privateTemp(), unsentState()), the
    // user, SoundAvailable, ClosingAll, CurrentRecorder and the closing walk's windows.
    ProgramState& program() { return m_program; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What a logout leaves for keeping the unsaved reports (it waits a few seconds at the most).
    static constexpr std::chrono::milliseconds KeepUnsavedReportsLimit{3000};

    // Posted by name from the request threads: nothing of theirs reaches this thread with the call.
    Q_INVOKABLE void WakeUp();
    void StartTimer1();
    void OleWarmUp();
    // Reports an earlier session's end kept unsaved: logged, and a box once the start is done.
    void TellAboutKeptReports();
    void RunTakenCommand(const Command& command);
    void ShowHotkeyStatus();
    // The normalised server the window may use, none when the command is dropped.
    std::optional<QString> ServerAllowed(const QString& server, const std::optional<QString>& askingOrigin);

    AgentServices m_services;
    ProgramState m_program;
    std::unique_ptr<MainEditorParts> m_editorParts;
    std::unique_ptr<MainRecorderParts> m_recorderParts;
    ServerAllowList m_allowList;
    CommandGate m_gate;
    std::unique_ptr<TfrmOle> m_warmUpWindow;
    std::unique_ptr<TransportRouting> m_routing;
    std::unique_ptr<PedalControl> m_pedal;
    std::unique_ptr<MicrophoneControl> m_microphones;
    std::unique_ptr<TfrmPedal> m_pedalWindow;
    QString m_hotkeyProblem;
    bool m_handlingCommand = false;
    bool m_inCloseQuery = false;
    bool m_ending = false;
    std::atomic<bool> m_wakePosted{false};
};

// The main window, or nullptr before it exists.
TfrmMain* frmMain();

} // namespace tervio
