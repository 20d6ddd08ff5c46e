#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tervio::office {

class OfficeProfile;
class OfficeWatchdog;
struct ServiceHandle;
struct UnoConnection;

// The office process that belongs to this program: soffice.bin with the X11 plugin (a document can
// only be drawn inside our windows with it), a private seeded profile under the temporary folder and
// a pipe of its own, reached over the UNO bridge. Started in the background; watched through the
// bridge and the process, and started again when it dies; stopped at shutdown. Main thread only,
// except killOffice().
class OfficeService : public QObject
{
    Q_OBJECT

public:
    explicit OfficeService(QObject* parent = nullptr);
    ~OfficeService() override;

    // The office program to run: soffice.bin beside the office found by OfficeProgramPath(); empty
    // when there is none.
    static QString officeBinary();

    // Starts the office in the background; does nothing when it is running or starting.
    void start();
    // Ends the office (asks it to terminate, kills it after a short wait) and removes the profile.
    void stop();

    // Waits, with the event loop running, until the office is connected. Starts it when needed.
    // False when it cannot be started within the limit (lastError() says why).
    bool waitReady(std::chrono::milliseconds limit);
    QString lastError() const { return m_lastError; }

    // The live connection; null unless ready.
    std::shared_ptr<UnoConnection> connection() const { return m_connection; }
    // Increases with every connection, so a document can tell that the office it used has gone.
    int generation() const { return m_generation; }
    // A folder of the profile for the documents' work copies.
    QString workFolder() const;
    // The office process's TMPDIR, inside its private profile.
    QString officeTempFolder() const;
    qint64 officePid() const { return m_pid.load(); }
    OfficeWatchdog& watchdog() { return *m_watchdog; }

    // Kills the office process at once. Any thread (the watchdog calls it).
    void killOffice();

    // True while the office, just connected, loads a document out of sight (warmUp()).
    bool warmingUp() const { return m_warming.load(); }

    // Raises the office's open dialogs above the other windows of their layer: a window that was kept on
    // top until now would stay over a dialog already shown.
    void bringDialogsToFront();

signals:
    // Connected: after start() and after every restart.
    void ready();
    // The office died or was killed; a restart is under way.
    void lost(const QString& reason);
    // The office cannot be started; it is not tried again until start().
    void failed(const QString& message);
    // How many of the office's own dialogs are showing now.
    void officeWindowsChanged(int open);

private:
    enum class State
    {
        Stopped,
        Starting,
        Ready,
        Stopping
    };

    void launch();
    void startProcess();
    void connectInBackground(int attempt, const QString& pipeName);
    void onConnected(int attempt, std::shared_ptr<UnoConnection> connection);
    void onConnectFailed(int attempt, const QString& message);
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void onBridgeDisposed(int generation);
    void onOfficeDialogs(int generation, int open);
    void markLost(const QString& reason);
    void endProcess(std::chrono::milliseconds grace);
    void disposeConnection();
    void joinConnector();
    void warmUp();
    void joinWarmUp();
    static void removeStaleProfiles(const QString& tempFolder);
    static QString extensionsCache();

    State m_state = State::Stopped;
    std::shared_ptr<ServiceHandle> m_handle;
    std::unique_ptr<OfficeProfile> m_profile;
    std::unique_ptr<OfficeWatchdog> m_watchdog;
    QProcess* m_process = nullptr;
    QString m_program;
    QString m_pipeName;
    QString m_lastError;
    std::shared_ptr<UnoConnection> m_connection;
    std::thread m_connector;
    std::thread m_warmUp;
    std::atomic<bool> m_warming{false};
    std::atomic<bool> m_cancelConnect{false};
    std::atomic<qint64> m_pid{0};
    int m_attempt = 0;
    int m_generation = 0;
    int m_restartsWithoutReady = 0;
    int m_earlyExits = 0;
    int m_openOfficeWindows = 0;
};

} // namespace tervio::office
