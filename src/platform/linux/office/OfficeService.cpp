#include "OfficeService.h"

#include "OfficeProfile.h"
#include "OfficeWatchdog.h"
#include "UnoConnection.h"
#include "UnoStrings.h"
#include "WordFileFormat.h"

#include "SystemRoutines.h"
#include "TLog.h"
#include "WorkFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUrl>

#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XDialog.hpp>
#include <com/sun/star/awt/XExtendedToolkit.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XTopWindowListener.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridgeFactory2.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/connection/XConnector.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#ifndef TERVIO_LIBREOFFICE_PROGRAM_DIR
#define TERVIO_LIBREOFFICE_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

using namespace css;

namespace tervio::office {

rtl::OUString fileUrl(const QString& path)
{
    return toOUString(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
}

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(40);
constexpr auto kConnectRetry = std::chrono::milliseconds(20);
// Consecutive starts that never reached a connection before the office is given up.
constexpr int kMaxFailedStarts = 3;
// Exit code of a first start in a new profile: the office wants to be started again.
constexpr int kRestartExitCode = 81;

const QString kProgramFolder = QStringLiteral(TERVIO_LIBREOFFICE_PROGRAM_DIR);

// Our side of the bridge: the UNO runtime of this process, bootstrapped once from the office's type
// and service registries.
uno::Reference<uno::XComponentContext> localContext()
{
    static std::mutex mutex;
    static uno::Reference<uno::XComponentContext> context;
    std::lock_guard lock(mutex);
    if (context.is())
        return context;
    // Written fresh in the private folder before each bootstrap: a file left there earlier is never read
    // as it was. A failed write throws, and nothing is bootstrapped.
    const QString ini = WorkFolders::officeBootstrapFile();
    const QString base = QUrl::fromLocalFile(kProgramFolder).toString(QUrl::FullyEncoded);
    WorkFolders::writePrivateFile(ini, QStringLiteral("[Bootstrap]\n"
                                                      "URE_INTERNAL_LIB_DIR=%1\n"
                                                      "UNO_TYPES=%1/types.rdb %1/types/offapi.rdb\n"
                                                      "UNO_SERVICES=%1/services.rdb\n")
                                           .arg(base)
                                           .toUtf8());
    context = cppu::defaultBootstrap_InitialComponentContext(fileUrl(ini));
    return context;
}

} // namespace

// Lets the bridge's threads reach the service only while it exists.
struct ServiceHandle
{
    std::mutex mutex;
    OfficeService* service = nullptr;
};

namespace {

// Tells the service when the bridge goes away (the office died or was killed). Called on a bridge
// thread; the service may be gone by then.
class BridgeListener : public cppu::WeakImplHelper1<lang::XEventListener>
{
public:
    BridgeListener(std::shared_ptr<ServiceHandle> handle, std::function<void(OfficeService*)> onDisposed)
        : m_handle(std::move(handle)), m_onDisposed(std::move(onDisposed))
    {
    }
    void SAL_CALL disposing(const lang::EventObject&) override
    {
        std::lock_guard lock(m_handle->mutex);
        if (m_handle->service)
            m_onDisposed(m_handle->service);
    }

private:
    std::shared_ptr<ServiceHandle> m_handle;
    std::function<void(OfficeService*)> m_onDisposed;
};

// Tells the service how many dialogs of the office are showing: the windows that hold documents must
// then let them come to the front. Called on bridge threads; each dialog is reported once even when the
// office repeats an event.
class DialogWatcher : public cppu::WeakImplHelper1<awt::XTopWindowListener>
{
public:
    DialogWatcher(std::shared_ptr<ServiceHandle> handle, std::function<void(OfficeService*, int)> onChange)
        : m_handle(std::move(handle)), m_onChange(std::move(onChange))
    {
    }
    void SAL_CALL windowOpened(const lang::EventObject& event) override { update(event, true); }
    void SAL_CALL windowClosed(const lang::EventObject& event) override { update(event, false); }
    void SAL_CALL windowClosing(const lang::EventObject&) override {}
    void SAL_CALL windowMinimized(const lang::EventObject&) override {}
    void SAL_CALL windowNormalized(const lang::EventObject&) override {}
    void SAL_CALL windowActivated(const lang::EventObject&) override {}
    void SAL_CALL windowDeactivated(const lang::EventObject&) override {}
    void SAL_CALL disposing(const lang::EventObject&) override {}

private:
    void update(const lang::EventObject& event, bool opened)
    {
        // Document windows are top windows too; only dialogs and message boxes wait for the user.
        const uno::Reference<awt::XDialog> dialog(event.Source, uno::UNO_QUERY);
        if (!dialog.is())
            return;
        const uno::Reference<uno::XInterface> key(event.Source, uno::UNO_QUERY);
        int open = 0;
        {
            std::lock_guard lock(m_mutex);
            const auto it = std::find(m_open.begin(), m_open.end(), key);
            if (opened && it == m_open.end())
                m_open.push_back(key);
            else if (!opened && it != m_open.end())
                m_open.erase(it);
            else
                return;
            open = static_cast<int>(m_open.size());
        }
        std::lock_guard lock(m_handle->mutex);
        if (m_handle->service)
            m_onChange(m_handle->service, open);
    }

    std::mutex m_mutex;
    std::vector<uno::Reference<uno::XInterface>> m_open;
    std::shared_ptr<ServiceHandle> m_handle;
    std::function<void(OfficeService*, int)> m_onChange;
};

bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

OfficeService::OfficeService(QObject* parent) : QObject(parent)
{
    // A write to the pipe of a dead office must fail, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    m_watchdog = std::make_unique<OfficeWatchdog>([this](const QString& what) {
        AppLog().Write(
            QStringLiteral("El procesador de textos no respondió (%1): se cierra y se inicia de nuevo").arg(what));
        killOffice();
    });
    m_handle = std::make_shared<ServiceHandle>();
    m_handle->service = this;
}

OfficeService::~OfficeService()
{
    stop();
    std::lock_guard lock(m_handle->mutex);
    m_handle->service = nullptr;
}

QString OfficeService::officeBinary()
{
    const QString found = OfficeProgramPath();
    if (found.isEmpty())
        return {};
    // soffice is a script in front of soffice.bin; we need the real process to watch and to end it.
    const QFileInfo info(QFileInfo(found).canonicalFilePath());
    if (info.fileName() == QLatin1String("soffice.bin"))
        return info.filePath();
    const QString beside = info.absolutePath() + QStringLiteral("/soffice.bin");
    return QFileInfo(beside).isExecutable() ? beside : info.filePath();
}

QString OfficeService::workFolder() const
{
    return m_profile ? m_profile->folder() + QStringLiteral("work/") : QString();
}

QString OfficeService::officeTempFolder() const
{
    return m_profile ? m_profile->folder() + QStringLiteral("tmp") : QString();
}

void OfficeService::start()
{
    if (m_state == State::Starting || m_state == State::Ready)
        return;
    m_program = officeBinary();
    if (m_program.isEmpty()) {
        m_lastError = QStringLiteral("No se encontró el procesador de textos (LibreOffice) en este equipo.");
        emit failed(m_lastError);
        return;
    }
    try {
        if (!m_profile) {
            removeStaleProfiles(WorkFolders::privateTemp());
            m_profile = std::make_unique<OfficeProfile>(WorkFolders::officeProfile(QCoreApplication::applicationPid()),
                                                        QFileInfo(m_program).absolutePath());
        }
        m_profile->remove();
        WorkFolders::ensurePrivateFolder(m_profile->folder());
    } catch (const WorkFolderError& error) {
        m_lastError = QString::fromLocal8Bit(error.what());
        emit failed(m_lastError);
        return;
    }
    if (!m_profile->create() || !QDir().mkpath(workFolder()) || !QDir().mkpath(officeTempFolder())) {
        m_lastError = QStringLiteral("No se pudo crear la carpeta de trabajo del procesador de textos: %1")
                          .arg(m_profile->folder());
        emit failed(m_lastError);
        return;
    }
    m_profile->seedExtensions(extensionsCache());
    m_restartsWithoutReady = 0;
    m_state = State::Starting;
    launch();
}

QString OfficeService::extensionsCache()
{
    try {
        return WorkFolders::officeExtensionsCache();
    } catch (const WorkFolderError&) {
        return {}; // no cache: the office registers its extensions itself
    }
}

void OfficeService::launch()
{
    ++m_attempt;
    m_earlyExits = 0;
    m_pipeName = QStringLiteral("tervio-%1-%2-%3").arg(getuid()).arg(QCoreApplication::applicationPid()).arg(m_attempt);
    startProcess();
    if (m_state == State::Starting)
        connectInBackground(m_attempt, m_pipeName);
}

void OfficeService::startProcess()
{
    auto* process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gen"));
    // The office is ours: the desktop session must not save, restore or question it.
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // The office's own temporary copies of the reports go into our private folder, not the shared /tmp.
    env.insert(QStringLiteral("TMPDIR"), officeTempFolder());
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProgram(m_program);
    // The office is ours: it ends with this process even when this one is killed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->setArguments({QStringLiteral("--invisible"), QStringLiteral("--nologo"), QStringLiteral("--norestore"),
                           QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                           QStringLiteral("--accept=pipe,name=%1;urp;StarOffice.ComponentContext").arg(m_pipeName),
                           QStringLiteral("-env:UserInstallation=%1").arg(m_profile->userInstallationUrl())});
    connect(process, &QProcess::finished, this, &OfficeService::onProcessFinished);
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_process = process;
    process->start();
    if (!process->waitForStarted(10000)) {
        m_lastError = QStringLiteral("No se pudo iniciar el procesador de textos: %1").arg(process->errorString());
        AppLog().Write(m_lastError);
        m_state = State::Stopped;
        m_pid = 0;
        emit failed(m_lastError);
        return;
    }
    m_pid = process->processId();
}

void OfficeService::connectInBackground(int attempt, const QString& pipeName)
{
    joinConnector();
    m_cancelConnect = false;
    uno::Reference<uno::XComponentContext> local;
    try {
        local = localContext();
    } catch (const uno::Exception& e) {
        onConnectFailed(attempt, QStringLiteral("No se pudo preparar la conexión con el procesador de textos: %1")
                                     .arg(toQString(e.Message)));
        return;
    } catch (const WorkFolderError& e) {
        onConnectFailed(attempt, QStringLiteral("No se pudo preparar la conexión con el procesador de textos: %1")
                                     .arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    m_connector = std::thread([this, attempt, pipeName, local] {
        const auto post = [this](auto fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); };
        const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
        try {
            const uno::Reference<connection::XConnector> connector = connection::Connector::create(local);
            uno::Reference<connection::XConnection> link;
            while (!link.is()) {
                if (m_cancelConnect)
                    return;
                if (std::chrono::steady_clock::now() > deadline) {
                    post([this, attempt] {
                        onConnectFailed(attempt, QStringLiteral("El procesador de textos no respondió al iniciarse."));
                    });
                    return;
                }
                try {
                    link = connector->connect(toOUString(QStringLiteral("pipe,name=") + pipeName));
                } catch (const connection::NoConnectException&) {
                    std::this_thread::sleep_for(kConnectRetry);
                }
            }
            const uno::Reference<bridge::XBridgeFactory2> factory = bridge::BridgeFactory::create(local);
            const uno::Reference<bridge::XBridge> bridge = factory->createBridge("", "urp", link, nullptr);
            const uno::Reference<uno::XComponentContext> remote(bridge->getInstance("StarOffice.ComponentContext"),
                                                                uno::UNO_QUERY_THROW);
            auto connected = std::make_shared<UnoConnection>();
            connected->context = remote;
            connected->desktop = frame::Desktop::create(remote);
            connected->bridge = bridge;
            post([this, attempt, connected] { onConnected(attempt, connected); });
        } catch (const uno::Exception& e) {
            const QString message = toQString(e.Message);
            post([this, attempt, message] {
                onConnectFailed(attempt,
                                QStringLiteral("No se pudo conectar con el procesador de textos: %1").arg(message));
            });
        }
    });
}

void OfficeService::onConnected(int attempt, std::shared_ptr<UnoConnection> connected)
{
    joinConnector();
    if (attempt != m_attempt || m_state != State::Starting) {
        try {
            uno::Reference<lang::XComponent>(connected->bridge, uno::UNO_QUERY_THROW)->dispose();
        } catch (const uno::Exception&) {
        }
        return;
    }
    connected->generation = ++m_generation;
    const int generation = connected->generation;
    try {
        // Remote calls: a hung office must not hold the program here either.
        m_watchdog->run(QStringLiteral("conectar"), std::chrono::seconds(15), [&] {
            uno::Reference<lang::XComponent>(connected->bridge, uno::UNO_QUERY_THROW)
                ->addEventListener(uno::Reference<lang::XEventListener>(
                    new BridgeListener(m_handle, [generation](OfficeService* service) {
                        QMetaObject::invokeMethod(
                            service, [service, generation] { service->onBridgeDisposed(generation); },
                            Qt::QueuedConnection);
                    })));
            const uno::Reference<awt::XExtendedToolkit> toolkit(awt::Toolkit::create(connected->context),
                                                                uno::UNO_QUERY_THROW);
            // Marked deprecated in the API, and still the one way to hear of the office's dialogs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            toolkit->addTopWindowListener(uno::Reference<awt::XTopWindowListener>(
                new DialogWatcher(m_handle, [generation](OfficeService* service, int open) {
                    QMetaObject::invokeMethod(
                        service, [service, generation, open] { service->onOfficeDialogs(generation, open); },
                        Qt::QueuedConnection);
                })));
#pragma GCC diagnostic pop
            connected->toolkit = toolkit;
        });
    } catch (const uno::Exception& e) {
        markLost(toQString(e.Message));
        return;
    }
    m_openOfficeWindows = 0;
    m_connection = std::move(connected);
    m_state = State::Ready;
    m_profile->keepExtensions(extensionsCache());
    m_restartsWithoutReady = 0;
    m_lastError.clear();
    emit ready();
    warmUp();
}

void OfficeService::warmUp()
{
    joinWarmUp();
    const QString folder = workFolder();
    if (!m_connection || folder.isEmpty())
        return;
    // The first document an office loads costs it several times a later one (the import filter, the text
    // layout and the fonts are set up then): a Word file is made and loaded hidden, on a thread of its own,
    // so the first report opened does not pay for it. Nothing shows and nothing takes the focus.
    const QString file = folder + QStringLiteral("warm-up.docx");
    const rtl::OUString url = fileUrl(file);
    const rtl::OUString filter = toOUString(filterName(WordFileKind::Docx));
    m_warming = true;
    m_warmUp = std::thread([this, desktop = m_connection->desktop, file, url, filter] {
        const auto hidden = [](bool readOnly) {
            uno::Sequence<beans::PropertyValue> args(2);
            args.getArray()[0].Name = "Hidden";
            args.getArray()[0].Value <<= true;
            args.getArray()[1].Name = "ReadOnly";
            args.getArray()[1].Value <<= readOnly;
            return args;
        };
        const auto close = [](const uno::Reference<lang::XComponent>& document) {
            const uno::Reference<util::XCloseable> closeable(document, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else if (document.is())
                document->dispose();
        };
        try {
            const uno::Reference<lang::XComponent> made =
                desktop->loadComponentFromURL("private:factory/swriter", "_blank", 0, hidden(false));
            uno::Reference<text::XTextDocument>(made, uno::UNO_QUERY_THROW)->getText()->setString("Informe");
            uno::Sequence<beans::PropertyValue> store(2);
            store.getArray()[0].Name = "FilterName";
            store.getArray()[0].Value <<= filter;
            store.getArray()[1].Name = "Overwrite";
            store.getArray()[1].Value <<= true;
            uno::Reference<frame::XStorable>(made, uno::UNO_QUERY_THROW)->storeToURL(url, store);
            close(made);
            close(desktop->loadComponentFromURL(url, "_blank", 0, hidden(true)));
        } catch (const uno::Exception& e) {
            // An office gone or stopping meanwhile; the first report only loads slower.
            const QString message =
                QStringLiteral("Preparación del procesador de textos: %1").arg(toQString(e.Message));
            QMetaObject::invokeMethod(
                this, [message] { AppLog().Write(message); }, Qt::QueuedConnection);
        }
        QFile::remove(file);
        m_warming = false;
    });
}

void OfficeService::joinWarmUp()
{
    if (m_warmUp.joinable())
        m_warmUp.join();
}

void OfficeService::onConnectFailed(int attempt, const QString& message)
{
    if (attempt != m_attempt || m_state != State::Starting)
        return;
    m_lastError = message;
    AppLog().Write(message);
    markLost(message);
}

void OfficeService::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_state == State::Stopped || m_state == State::Stopping)
        return;
    if (m_state == State::Starting && status == QProcess::NormalExit && exitCode == kRestartExitCode) {
        // First start in the new profile: the office asks to be started once more (same pipe).
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_state == State::Starting)
                    startProcess();
            },
            Qt::QueuedConnection);
        return;
    }
    markLost(status == QProcess::CrashExit
                 ? QStringLiteral("el procesador de textos terminó de forma anormal")
                 : QStringLiteral("el procesador de textos terminó (código %1)").arg(exitCode));
}

void OfficeService::onBridgeDisposed(int generation)
{
    if (m_state == State::Ready && generation == m_generation)
        markLost(QStringLiteral("se perdió la conexión con el procesador de textos"));
}

void OfficeService::onOfficeDialogs(int generation, int open)
{
    if (generation != m_generation || open == m_openOfficeWindows)
        return;
    m_openOfficeWindows = open;
    emit officeWindowsChanged(m_openOfficeWindows);
}

void OfficeService::bringDialogsToFront()
{
    if (m_state != State::Ready || !m_connection)
        return;
    const uno::Reference<awt::XExtendedToolkit> toolkit(m_connection->toolkit, uno::UNO_QUERY);
    if (!toolkit.is())
        return;
    try {
        m_watchdog->run(QStringLiteral("mostrar los diálogos"), std::chrono::seconds(5), [&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            for (sal_Int32 i = 0, count = toolkit->getTopWindowCount(); i < count; ++i) {
                const uno::Reference<awt::XTopWindow> window = toolkit->getTopWindow(i);
                if (window.is() && uno::Reference<awt::XDialog>(window, uno::UNO_QUERY).is())
                    window->toFront();
            }
#pragma GCC diagnostic pop
        });
    } catch (const uno::Exception&) {
        // The office is going away; its dialogs with it.
    }
}

void OfficeService::markLost(const QString& reason)
{
    if (m_state != State::Ready && m_state != State::Starting)
        return;
    const bool wasReady = m_state == State::Ready;
    m_state = State::Starting; // keeps re-entrant calls out while the old office goes away
    AppLog().Write(QStringLiteral("Procesador de textos: %1").arg(reason));
    m_cancelConnect = true;
    disposeConnection();
    endProcess(std::chrono::milliseconds(0));
    joinConnector();
    if (m_openOfficeWindows > 0) {
        m_openOfficeWindows = 0;
        emit officeWindowsChanged(0);
    }
    if (wasReady)
        emit lost(reason);
    if (m_state != State::Starting)
        return; // a handler of lost() stopped the service
    if (++m_restartsWithoutReady > kMaxFailedStarts) {
        m_state = State::Stopped;
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("El procesador de textos no pudo iniciarse: %1").arg(reason);
        emit failed(m_lastError);
        return;
    }
    launch();
}

void OfficeService::disposeConnection()
{
    if (!m_connection)
        return;
    const auto old = std::move(m_connection);
    m_connection.reset();
    try {
        uno::Reference<lang::XComponent>(old->bridge, uno::UNO_QUERY_THROW)->dispose();
    } catch (const uno::Exception&) {
    }
}

void OfficeService::endProcess(std::chrono::milliseconds grace)
{
    if (!m_process)
        return;
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        if (grace.count() == 0 || !process->waitForFinished(static_cast<int>(grace.count()))) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    m_pid = 0;
    delete process;
}

void OfficeService::joinConnector()
{
    if (m_connector.joinable() && m_connector.get_id() != std::this_thread::get_id())
        m_connector.join();
}

void OfficeService::killOffice()
{
    const qint64 pid = m_pid.load();
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool OfficeService::waitReady(std::chrono::milliseconds limit)
{
    if (m_state == State::Stopped)
        start();
    return OfficeWatchdog::waitWithEvents([this] { return m_state == State::Ready || m_state == State::Stopped; },
                                          limit) &&
           m_state == State::Ready;
}

void OfficeService::stop()
{
    if (m_state == State::Stopped) {
        // An office that died and could not be started again may have left its warm-up's thread behind.
        joinWarmUp();
        if (m_profile)
            m_profile->remove();
        return;
    }
    m_state = State::Stopping;
    m_cancelConnect = true;
    // A hidden load under way would hold the office's end back: the office is ended at once then.
    const bool warming = m_warming.load();
    if (m_connection && !warming) {
        const auto desktop = m_connection->desktop;
        try {
            m_watchdog->run(QStringLiteral("terminar"), std::chrono::seconds(5), [&] { desktop->terminate(); });
        } catch (const uno::Exception&) {
        }
    }
    // Kill before joining: a connector blocked on a hung office only returns once the pipe closes.
    endProcess(std::chrono::milliseconds(warming ? 0 : 3000));
    joinConnector();
    joinWarmUp();
    disposeConnection();
    if (m_profile)
        m_profile->remove();
    m_state = State::Stopped;
}

void OfficeService::removeStaleProfiles(const QString& tempFolder)
{
    // Profiles of earlier runs that ended without cleaning up (their process is gone).
    const QString prefix = WorkFolders::officeProfilePrefix();
    const QDir temp(tempFolder);
    for (const QString& name : temp.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = name.mid(prefix.size()).toLongLong(&ok);
        if (ok && pid != QCoreApplication::applicationPid() && !processAlive(pid))
            QDir(temp.filePath(name)).removeRecursively();
    }
}

} // namespace tervio::office
