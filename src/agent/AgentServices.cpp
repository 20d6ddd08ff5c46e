/*
 * Assembles the platform objects the main window drives, and supplies inert ones for the members
 * left empty. DefaultAgentServices creates the real objects, picks the hotkey kind by session, and
 * ends in CompleteWithStandIns, which replaces null members only; a caller may therefore set a few
 * members itself and let that function fill in the rest. ApplyBenchmarkHooks wraps an opener that
 * is already there, so it has an effect only after the opener has been set.
 */
#include "AgentServices.h"

#include "LogindSessionWatch.h"
#include "HidrawDevices.h"
#include "OfficeWarmUp.h"
#include "NoPlayerControl.h"
#include "PlayerControl.h"
#include "PulseSoundLibrary.h"
#include "PortalHotkeys.h"
#ifdef TERVIO_TEST_HOOKS
#include "StandInHidDevices.h"
#endif
#include "X11Hotkeys.h"
#include "X11WindowFocus.h"

#include "SessionProperties.h"
#include "TfrmMain.h"
#include "TLog.h"

#include <chrono>
#include <thread>

namespace tervio {

namespace {

// Reports success, no refused keys and an empty reason, so the caller sees nothing to complain
// about. The handlers are dropped and never called.
class NoHotkeys final : public IHotkeys
{
public:
    bool registerAll(PressHandler, StatusHandler) override { return true; }
    void unregisterAll() override {}
    QStringList refused() const override { return {}; }
    QString unavailableReason() const override { return {}; }
};

// init() succeeds and no tempo problem is reported, but openStream() ignores its argument and
// returns a value-initialised Opened.
class NoSoundLibrary final : public ISoundLibrary
{
public:
    bool init() override { return true; }
    std::optional<Problem> tempoLibraryProblem() override { return std::nullopt; }
    Opened openStream(const QString&) override { return {}; }
};

class NoSessionWatch final : public ISessionWatch
{
public:
    bool registerNotifications(Handler) override { return true; }
    void unregisterNotifications() override {}
};

// Finds nothing: the window list is empty, each title search gives 0, and ForceForegroundWindow()
// reports false rather than pretending success.
class NoWindowFocus final : public IWindowFocus
{
public:
    QList<TopLevelWindow> ListTopLevelWindows() override { return {}; }
    WindowId FindWindowByTitle(const QString&) override { return 0; }
    void PopToTop(WindowId) override {}
    bool ForceForegroundWindow(WindowId) override { return false; }
};

// checkOut() hands out no device. startReading() and writeReport() return false without touching
// their QString* argument, so a caller that shows that text must have given it a value beforehand.
class NoHidDevices final : public IHidDevices
{
public:
    void start(ChangeHandler, DataHandler) override {}
    void stop() override {}
    std::optional<HidDeviceInfo> checkOut() override { return std::nullopt; }
    bool startReading(const QString&, QString*) override { return false; }
    bool writeReport(const QString&, quint8, const QByteArray&, QString*) override { return false; }
    void checkIn(const QString&) override {}
    bool isPresent(const QString&) const override { return false; }
    QList<HidDeviceInfo> devices() const override { return {}; }
};

class NoWarmUp final : public IWordProcessorWarmUp
{
public:
    void start() override {}
    void stop() override {}
};

// Each command is logged by its name, exam id and server (never the patient's data) and opens its window.
class LoggingWindowOpener final : public IWindowOpener
{
public:
    void OpenEditor(const QString& sessionProperties) override
    {
        AppLog().Write(CommandLogLine(QStringLiteral("OpenEditor"), sessionProperties));
        // The log line is written first, so a command that arrives while there is no main window
        // still leaves a trace, though nothing opens.
        if (TfrmMain* main = frmMain())
            main->OpenEditor(sessionProperties);
    }
    void OpenRecorder(const QString& sessionProperties) override
    {
        AppLog().Write(CommandLogLine(QStringLiteral("OpenRecorder"), sessionProperties));
        if (TfrmMain* main = frmMain())
            main->OpenRecorder(sessionProperties);
    }
};

#ifdef TERVIO_TEST_HOOKS
// Opens through the real opener, then keeps the main thread busy.
class BusyWindowOpener final : public IWindowOpener
{
public:
    // Takes ownership of inner, which must not be null: both methods call through it unchecked.
    BusyWindowOpener(std::unique_ptr<IWindowOpener> inner, int milliseconds)
        : m_inner(std::move(inner)), m_busy(milliseconds)
    {
    }
    void OpenEditor(const QString& sessionProperties) override
    {
        m_inner->OpenEditor(sessionProperties);
        // The sleep starts after the real opener has returned, so with 200 the thread is held for
        // the opening time plus 200 ms.
        std::this_thread::sleep_for(m_busy);
    }
    void OpenRecorder(const QString& sessionProperties) override
    {
        m_inner->OpenRecorder(sessionProperties);
        std::this_thread::sleep_for(m_busy);
    }

private:
    std::unique_ptr<IWindowOpener> m_inner;
    std::chrono::milliseconds m_busy;
};
#endif

} // namespace

void ApplyBenchmarkHooks(AgentServices& services)
{
#ifdef TERVIO_TEST_HOOKS
    // An unset or non-numeric variable reads as 0, so the test below leaves the opener alone for
    // those as well as for negative values. Each call adds a wrapper: two calls with 50 would
    // sleep 100 ms per window.
    const int busy = qEnvironmentVariableIntValue("TERVIO_BENCH_BUSY_MS");
    if (busy > 0 && services.opener)
        services.opener = std::make_unique<BusyWindowOpener>(std::move(services.opener), busy);
#else
    Q_UNUSED(services);
#endif
}

// Members already set keep their object, so a second call changes nothing.
void CompleteWithStandIns(AgentServices& services)
{
    if (!services.hotkeys)
        services.hotkeys = std::make_unique<NoHotkeys>();
    if (!services.sound)
        services.sound = std::make_unique<NoSoundLibrary>();
    if (!services.sessionWatch)
        services.sessionWatch = std::make_unique<NoSessionWatch>();
    if (!services.hid)
        services.hid = std::make_unique<NoHidDevices>();
    if (!services.warmUp)
        services.warmUp = std::make_unique<NoWarmUp>();
    // Unlike the inert classes above, the object given for an empty opener does real work: it logs
    // the command and opens the window through frmMain().
    if (!services.opener)
        services.opener = std::make_unique<LoggingWindowOpener>();
    if (!services.windowFocus)
        services.windowFocus = std::make_unique<NoWindowFocus>();
    if (!services.playerControl)
        services.playerControl = std::make_unique<NoPlayerControl>();
}

AgentServices DefaultAgentServices()
{
    AgentServices services;
    services.sessionWatch = std::make_unique<LogindSessionWatch>();
    services.windowFocus = std::make_unique<X11WindowFocus>();
    // No program can grab keys in a Wayland session; the desktop's portal binds them where it has one.
    const bool wayland =
        qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Either variable is enough to count as Wayland, so XDG_SESSION_TYPE=tty with
    // WAYLAND_DISPLAY=wayland-0 does. The portal is asked only then; a Wayland session without it
    // falls back to the X11 grabs.
    if (wayland && PortalHotkeys::Available())
        services.hotkeys = std::make_unique<PortalHotkeys>();
    else
        services.hotkeys = std::make_unique<X11Hotkeys>();
    services.hid = std::make_unique<HidrawDevices>();
#ifdef TERVIO_TEST_HOOKS
    // A null result keeps the HidrawDevices made above; otherwise the assignment destroys that
    // object, on which start() has not been called here.
    if (std::unique_ptr<StandInHidDevices> standIn = StandInHidDevices::FromEnvironment())
        services.hid = std::move(standIn);
#endif
    services.warmUp = std::make_unique<office::OfficeWarmUp>();
    services.sound = std::make_unique<PulseSoundLibrary>();
    services.playerControl = std::make_unique<TfPlayerControl>();
    // Only the opener is still empty at this point, so this call adds the LoggingWindowOpener.
    CompleteWithStandIns(services);
    return services;
}

} // namespace tervio
