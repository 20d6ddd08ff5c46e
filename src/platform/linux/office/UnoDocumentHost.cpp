#include "UnoDocumentHost.h"

#include "OfficeService.h"
#include "OfficeWatchdog.h"
#include "UnoConnection.h"
#include "UnoStrings.h"
#include "WordFileFormat.h"
#include "WordProtectionHash.h"

#include "TLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

#include <com/sun/star/awt/Key.hpp>
#include <com/sun/star/awt/KeyEvent.hpp>
#include <com/sun/star/awt/KeyModifier.hpp>
#include <com/sun/star/awt/PosSize.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XKeyHandler.hpp>
#include <com/sun/star/awt/XSystemChildFactory.hpp>
#include <com/sun/star/awt/XToolkit2.hpp>
#include <com/sun/star/awt/XUserInputInterception.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindowPeer.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/frame/DispatchDescriptor.hpp>
#include <com/sun/star/frame/Frame.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController2.hpp>
#include <com/sun/star/frame/XDispatchProviderInterception.hpp>
#include <com/sun/star/frame/XDispatchProviderInterceptor.hpp>
#include <com/sun/star/frame/XFrame2.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XInfobarProvider.hpp>
#include <com/sun/star/frame/XLayoutManager.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/graphic/XGraphicProvider.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/SystemDependent.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionContinuation.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/ControlCharacter.hpp>
#include <com/sun/star/text/HoriOrientation.hpp>
#include <com/sun/star/text/RelOrientation.hpp>
#include <com/sun/star/text/TextContentAnchorType.hpp>
#include <com/sun/star/text/VertOrientation.hpp>
#include <com/sun/star/text/WrapTextMode.hpp>
#include <com/sun/star/text/XPageCursor.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextViewCursor.hpp>
#include <com/sun/star/text/XTextViewCursorSupplier.hpp>
#include <com/sun/star/ui/XSidebarProvider.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/URL.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <com/sun/star/util/XSearchDescriptor.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/implbase1.hxx>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace css;

namespace tervio::office {

namespace {

using std::chrono::seconds;

// Short calls answer in milliseconds; slow ones get room for a large report on a busy machine.
constexpr auto kQuickLimit = seconds(15);
constexpr auto kLoadLimit = seconds(60);
constexpr auto kSaveLimit = seconds(60);
constexpr auto kPrintLimit = seconds(180);
constexpr auto kReadyLimit = seconds(60);

constexpr double kHundredthMmPerPoint = 2540.0 / 72.0;

const QString kLostText = QStringLiteral("El procesador de textos se cerró inesperadamente.");

beans::PropertyValue propertyValue(const char* name, const uno::Any& value)
{
    beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

uno::Sequence<beans::PropertyValue> propertyValues(std::initializer_list<beans::PropertyValue> values)
{
    return uno::Sequence<beans::PropertyValue>(values.begin(), static_cast<sal_Int32>(values.size()));
}

// Runs office calls under the watchdog (every remote call counts, an interface query included) and
// turns every failure into WordError with a plain text for the user.
template <typename F>
auto translated(OfficeWatchdog& watchdog, std::chrono::milliseconds limit, const QString& action, F&& fn)
    -> decltype(fn())
{
    try {
        return watchdog.run(action, limit, fn);
    } catch (const WordError&) {
        throw;
    } catch (const lang::DisposedException&) {
        throw WordError(kLostText + QStringLiteral(" No se pudo ") + action + QLatin1Char('.'));
    } catch (const uno::Exception& e) {
        const QString detail = toQString(e.Message).trimmed();
        throw WordError(QStringLiteral("No se pudo ") + action +
                        (detail.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + detail));
    } catch (const std::exception& e) {
        throw WordError(QStringLiteral("No se pudo ") + action + QStringLiteral(": ") +
                        QString::fromLocal8Bit(e.what()));
    }
}

// ---- key presses typed into the document that belong to the editor window ----

struct ShortcutKey
{
    sal_Int16 modifiers = 0;
    sal_Int16 keyCode = 0;
    QString name;
};

ShortcutKey parseShortcut(const QString& text)
{
    ShortcutKey key;
    key.name = text;
    for (const QString& part : text.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        if (p.compare(QLatin1String("Ctrl"), Qt::CaseInsensitive) == 0)
            key.modifiers |= awt::KeyModifier::MOD1;
        else if (p.compare(QLatin1String("Alt"), Qt::CaseInsensitive) == 0)
            key.modifiers |= awt::KeyModifier::MOD2;
        else if (p.compare(QLatin1String("Shift"), Qt::CaseInsensitive) == 0)
            key.modifiers |= awt::KeyModifier::SHIFT;
        else if (p.size() == 1 && p.at(0).isLetter())
            key.keyCode = static_cast<sal_Int16>(awt::Key::A + (p.at(0).toUpper().unicode() - u'A'));
        else if (p.size() == 1 && p.at(0).isDigit())
            key.keyCode = static_cast<sal_Int16>(awt::Key::NUM0 + (p.at(0).unicode() - u'0'));
        else if (p.size() >= 2 && (p.at(0) == QLatin1Char('F') || p.at(0) == QLatin1Char('f')) && p.mid(1).toInt() >= 1)
            key.keyCode = static_cast<sal_Int16>(awt::Key::F1 + p.mid(1).toInt() - 1);
    }
    return key;
}

// Keys of the office's own that would save, print, open, create or close behind the editor's back (the
// office is shared by every editor). They are swallowed; the commands are blocked as well (below).
const QList<ShortcutKey>& officeKeysSwallowed()
{
    static const QList<ShortcutKey> keys = [] {
        QList<ShortcutKey> list;
        for (const char* key : {"Ctrl+S", "Ctrl+Shift+S", "Ctrl+P", "Ctrl+Shift+P", "Ctrl+O", "Ctrl+N", "Ctrl+W",
                                "Ctrl+Q", "Ctrl+F4", "Alt+F4", "Ctrl+Shift+M", "Ctrl+Shift+O"})
            list.append(parseShortcut(QString::fromLatin1(key)));
        return list;
    }();
    return keys;
}

// Shared by the host and the key handler living on the office's bridge threads.
struct ShortcutTable
{
    std::mutex mutex;
    QList<ShortcutKey> keys;
    UnoDocumentHost* host = nullptr; // cleared when the host goes away
    std::function<void(UnoDocumentHost*, const QString&)> deliver;
};

class KeyInterceptor : public cppu::WeakImplHelper1<awt::XKeyHandler>
{
public:
    explicit KeyInterceptor(std::shared_ptr<ShortcutTable> table) : m_table(std::move(table)) {}

    sal_Bool SAL_CALL keyPressed(const awt::KeyEvent& event) override
    {
        const sal_Int16 mods =
            event.Modifiers & (awt::KeyModifier::MOD1 | awt::KeyModifier::MOD2 | awt::KeyModifier::SHIFT);
        std::lock_guard lock(m_table->mutex);
        for (const ShortcutKey& key : m_table->keys) {
            if (key.keyCode == event.KeyCode && key.modifiers == mods) {
                if (m_table->host)
                    m_table->deliver(m_table->host, key.name);
                return true;
            }
        }
        for (const ShortcutKey& key : officeKeysSwallowed()) {
            if (key.keyCode == event.KeyCode && key.modifiers == mods)
                return true;
        }
        return false;
    }
    sal_Bool SAL_CALL keyReleased(const awt::KeyEvent&) override { return false; }
    void SAL_CALL disposing(const lang::EventObject&) override {}

private:
    std::shared_ptr<ShortcutTable> m_table;
};

// Office commands that would act behind the editor's back: its own save, print, open, new document,
// close and quit (the office is shared by every editor), and leaving read-only mode (protection).
bool isBlockedCommand(const rtl::OUString& url)
{
    static const char* const blocked[] = {".uno:Save",     ".uno:SaveAs",       ".uno:SaveAll",    ".uno:SaveACopy",
                                          ".uno:Print",    ".uno:PrintDefault", ".uno:Quit",       ".uno:CloseDoc",
                                          ".uno:CloseWin", ".uno:Open",         ".uno:OpenRemote", ".uno:AddDirect",
                                          ".uno:NewDoc",   ".uno:EditDoc",      ".uno:Reload",     ".uno:ExportTo",
                                          ".uno:SendMail", ".uno:ExportToPDF",  ".uno:BackToDocs"};
    for (const char* command : blocked) {
        if (url.equalsAscii(command))
            return true;
    }
    return false;
}

class CommandInterceptor : public cppu::WeakImplHelper1<frame::XDispatchProviderInterceptor>
{
public:
    uno::Reference<frame::XDispatch> SAL_CALL queryDispatch(const util::URL& url, const rtl::OUString& target,
                                                            sal_Int32 flags) override
    {
        if (isBlockedCommand(url.Main))
            return {};
        uno::Reference<frame::XDispatchProvider> slave;
        {
            std::lock_guard lock(m_mutex);
            slave = m_slave;
        }
        return slave.is() ? slave->queryDispatch(url, target, flags) : uno::Reference<frame::XDispatch>();
    }
    uno::Sequence<uno::Reference<frame::XDispatch>>
        SAL_CALL queryDispatches(const uno::Sequence<frame::DispatchDescriptor>& requests) override
    {
        uno::Sequence<uno::Reference<frame::XDispatch>> result(requests.getLength());
        auto* out = result.getArray();
        for (sal_Int32 i = 0; i < requests.getLength(); ++i)
            out[i] = queryDispatch(requests[i].FeatureURL, requests[i].FrameName, requests[i].SearchFlags);
        return result;
    }
    uno::Reference<frame::XDispatchProvider> SAL_CALL getSlaveDispatchProvider() override
    {
        std::lock_guard lock(m_mutex);
        return m_slave;
    }
    void SAL_CALL setSlaveDispatchProvider(const uno::Reference<frame::XDispatchProvider>& slave) override
    {
        std::lock_guard lock(m_mutex);
        m_slave = slave;
    }
    uno::Reference<frame::XDispatchProvider> SAL_CALL getMasterDispatchProvider() override
    {
        std::lock_guard lock(m_mutex);
        return m_master;
    }
    void SAL_CALL setMasterDispatchProvider(const uno::Reference<frame::XDispatchProvider>& master) override
    {
        std::lock_guard lock(m_mutex);
        m_master = master;
    }

private:
    std::mutex m_mutex;
    uno::Reference<frame::XDispatchProvider> m_slave;
    uno::Reference<frame::XDispatchProvider> m_master;
};

// Answers every question the office would ask while loading (repair a damaged file, a password, ...)
// with "abort", or "no" where abort is not offered: the load then fails at once and the editor reports
// it, instead of a dialog waiting unseen.
class AbortingInteractionHandler : public cppu::WeakImplHelper1<task::XInteractionHandler>
{
public:
    void SAL_CALL handle(const uno::Reference<task::XInteractionRequest>& request) override
    {
        const uno::Sequence<uno::Reference<task::XInteractionContinuation>> continuations = request->getContinuations();
        for (const auto& continuation : continuations) {
            if (uno::Reference<task::XInteractionAbort>(continuation, uno::UNO_QUERY).is()) {
                continuation->select();
                return;
            }
        }
        for (const auto& continuation : continuations) {
            if (uno::Reference<task::XInteractionDisapprove>(continuation, uno::UNO_QUERY).is()) {
                continuation->select();
                return;
            }
        }
    }
};

} // namespace

// The native widget the office draws into. Never re-parented: its X11 window must outlive the
// office's child window.
class HostWidget : public QWidget
{
public:
    HostWidget(QWidget* parent, std::function<void()> onResize) : QWidget(parent), m_onResize(std::move(onResize))
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// The UNO side of one hosted document. Dropped as a whole when the office goes away.
struct HostSession
{
    std::shared_ptr<UnoConnection> connection;
    uno::Reference<awt::XWindow> window;
    uno::Reference<frame::XFrame2> frame;
    uno::Reference<frame::XModel> model;
    uno::Reference<frame::XController> controller;
    uno::Reference<awt::XKeyHandler> keyHandler;
    uno::Reference<frame::XDispatchProviderInterceptor> interceptor;
    std::shared_ptr<ShortcutTable> shortcuts;
};

// Marks the host busy while a call into the office runs, and runs a recovery that arrived meanwhile
// once the call is over.
class BusyScope
{
public:
    explicit BusyScope(UnoDocumentHost& host) : m_host(host) { ++m_host.m_busy; }
    ~BusyScope()
    {
        if (--m_host.m_busy == 0 && m_host.m_recoveryPending) {
            QPointer<UnoDocumentHost> host(&m_host);
            QTimer::singleShot(0, &m_host, [host] {
                UnoDocumentHost* h = host.data();
                if (h != nullptr && h->m_recoveryPending && h->m_busy == 0)
                    h->recover();
            });
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    UnoDocumentHost& m_host;
};

UnoDocumentHost::UnoDocumentHost(OfficeService& office, QWidget* parent)
    : m_office(office), m_widget(new HostWidget(parent, [this] { resizeOfficeWindow(); })),
      m_session(std::make_unique<HostSession>())
{
    m_session->shortcuts = std::make_shared<ShortcutTable>();
    m_session->shortcuts->host = this;
    m_session->shortcuts->deliver = [](UnoDocumentHost* host, const QString& key) {
        QMetaObject::invokeMethod(
            host, [host, key] { host->runKeyHandler(key); }, Qt::QueuedConnection);
    };
    connect(&m_office, &OfficeService::lost, this, &UnoDocumentHost::onOfficeLost);
    connect(&m_office, &OfficeService::ready, this, &UnoDocumentHost::onOfficeReady);
    connect(&m_office, &OfficeService::officeWindowsChanged, this, &UnoDocumentHost::onOfficeWindows);
    m_recoveryTimer.setInterval(kRecoveryInterval);
    connect(&m_recoveryTimer, &QTimer::timeout, this, &UnoDocumentHost::refreshRecoveryCopy);
}

UnoDocumentHost::~UnoDocumentHost()
{
    {
        std::lock_guard lock(m_session->shortcuts->mutex);
        m_session->shortcuts->host = nullptr;
    }
    try {
        Close();
    } catch (const WordError& e) {
        AppLog().Write(QStringLiteral("Al cerrar el documento: %1").arg(e.message()));
    }
    if (!m_recoveryFile.isEmpty())
        QFile::remove(m_recoveryFile);
}

QWidget* UnoDocumentHost::widget()
{
    return m_widget;
}

bool UnoDocumentHost::IsLoaded() const
{
    return m_session->model.is();
}

IWordDocument* UnoDocumentHost::document()
{
    return IsLoaded() ? this : nullptr;
}

void UnoDocumentHost::requireDocument() const
{
    if (!m_session->model.is()) {
        if (m_hadDocument)
            throw WordError(kLostText + QStringLiteral(" El documento se está recuperando."));
        throw WordError(QStringLiteral("No hay un documento abierto."));
    }
}

void UnoDocumentHost::setRecoveryNotice(std::function<void(const QString&)> notice)
{
    m_notice = std::move(notice);
}

void UnoDocumentHost::setWindowShortcuts(const QStringList& keys, std::function<void(const QString&)> handler)
{
    m_shortcutHandler = std::move(handler);
    QList<ShortcutKey> parsed;
    for (const QString& key : keys) {
        const ShortcutKey k = parseShortcut(key);
        if (k.keyCode != 0)
            parsed.append(k);
    }
    std::lock_guard lock(m_session->shortcuts->mutex);
    m_session->shortcuts->keys = parsed;
}

void UnoDocumentHost::runKeyHandler(const QString& key)
{
    if (m_shortcutHandler)
        m_shortcutHandler(key);
}

void UnoDocumentHost::onOfficeWindows(int open)
{
    // An always-on-top window would hide the office's dialogs (they would wait unseen for an answer):
    // while one is open, the window holding the document stays on top no longer. Only the X11 state
    // changes; the native window (and the office's child in it) stays.
    const QWidget* widget = m_widget.data();
    QWindow* top = widget != nullptr ? widget->window()->windowHandle() : nullptr;
    if (top == nullptr)
        return;
    if (open > 0 && !m_onTopDropped && (top->flags() & Qt::WindowStaysOnTopHint)) {
        m_onTopDropped = true;
        top->setFlag(Qt::WindowStaysOnTopHint, false);
    } else if (open == 0 && m_onTopDropped) {
        m_onTopDropped = false;
        top->setFlag(Qt::WindowStaysOnTopHint, true);
    }
}

void UnoDocumentHost::resizeOfficeWindow()
{
    const QWidget* widget = m_widget.data();
    if (!m_session->window.is() || widget == nullptr)
        return;
    const QSize size = widget->size() * widget->devicePixelRatioF();
    const sal_Int32 w = size.width();
    const sal_Int32 h = size.height();
    try {
        m_office.watchdog().run(QStringLiteral("ajustar tamaño"), kQuickLimit,
                                [&] { m_session->window->setPosSize(0, 0, w, h, awt::PosSize::POSSIZE); });
    } catch (const uno::Exception&) {
        // The office is going away; the restart draws the document again at the right size.
    }
}

void UnoDocumentHost::createFrame()
{
    const auto connection = m_office.connection();
    const auto xid = static_cast<sal_Int64>(m_widget->winId());
    const uno::Reference<awt::XToolkit2> toolkit = awt::Toolkit::create(connection->context);
    const uno::Reference<awt::XSystemChildFactory> factory(toolkit, uno::UNO_QUERY_THROW);
    const uno::Reference<awt::XWindowPeer> peer =
        factory->createSystemChild(uno::Any(xid), uno::Sequence<sal_Int8>(), lang::SystemDependent::SYSTEM_XWINDOW);
    if (!peer.is())
        throw WordError(QStringLiteral("No se pudo mostrar el documento dentro de la ventana."));
    const uno::Reference<awt::XWindow> window(peer, uno::UNO_QUERY_THROW);
    const uno::Reference<frame::XFrame2> frame = frame::Frame::create(connection->context);
    frame->initialize(window);
    connection->desktop->getFrames()->append(uno::Reference<frame::XFrame>(frame, uno::UNO_QUERY_THROW));
    m_session->connection = connection;
    m_session->window = window;
    m_session->frame = frame;
    resizeOfficeWindow();
    window->setVisible(true);
}

void UnoDocumentHost::LoadFromFile(const QString& fileName)
{
    const WordFileKind kind = wordFileKind(fileName);
    if (kind == WordFileKind::NotWord)
        throw WordError(QStringLiteral("El archivo no es un documento de Word: %1").arg(fileName));
    if (!m_office.waitReady(kReadyLimit))
        throw WordError(QStringLiteral("El procesador de textos no está disponible. %1").arg(m_office.lastError()));
    BusyScope busy(*this);
    translated(m_office.watchdog(), kLoadLimit, QStringLiteral("abrir el documento"), [&] {
        if (!m_session->frame.is() || m_session->connection != m_office.connection()) {
            dropSession();
            createFrame();
        }
        loadIntoFrame(fileName, false);
    });
    m_readOnly = false;
    m_readOnlySaved = true;
    m_hadDocument = true;
    setRecoveryCopy(fileName);
    m_recoveryTimer.start();
}

void UnoDocumentHost::loadIntoFrame(const QString& fileName, bool readOnly)
{
    // A crashed office leaves its lock file beside the document; it would make the next load ask.
    const QFileInfo info(fileName);
    QFile::remove(info.absolutePath() + QStringLiteral("/.~lock.") + info.fileName() + QLatin1Char('#'));

    const uno::Sequence<beans::PropertyValue> args = propertyValues(
        {propertyValue("FilterName", uno::Any(toOUString(filterName(wordFileKind(fileName))))),
         propertyValue("ReadOnly", uno::Any(readOnly)),
         propertyValue("InteractionHandler",
                       uno::Any(uno::Reference<task::XInteractionHandler>(new AbortingInteractionHandler)))});
    const rtl::OUString url = fileUrl(fileName);
    const uno::Reference<frame::XComponentLoader> loader(m_session->frame, uno::UNO_QUERY_THROW);
    // The document shown now must not ask to be saved when it is replaced (its text lives in our files);
    // it keeps its flag when the new one cannot be loaded.
    const uno::Reference<util::XModifiable> previous(m_session->model, uno::UNO_QUERY);
    const bool previousModified = previous.is() && previous->isModified();
    if (previousModified)
        previous->setModified(false);
    const uno::Reference<lang::XComponent> component =
        m_office.watchdog().runWaiting(QStringLiteral("abrir documento"), kLoadLimit, [loader, url, args] {
            return loader->loadComponentFromURL(url, "_self", 0, args);
        });
    // A file the office cannot read leaves the frame with the document it showed (and may hand that back).
    const bool sameAsBefore = component.is() && previous.is() &&
                              uno::Reference<uno::XInterface>(component, uno::UNO_QUERY) ==
                                  uno::Reference<uno::XInterface>(previous, uno::UNO_QUERY);
    if (!component.is() || sameAsBefore) {
        if (previousModified)
            previous->setModified(true);
        throw WordError(QStringLiteral("El procesador de textos no pudo abrir el documento %1").arg(fileName));
    }
    m_session->model.set(component, uno::UNO_QUERY_THROW);
    m_session->controller = m_session->model->getCurrentController();
    prepareView();
}

void UnoDocumentHost::prepareView()
{
    m_office.watchdog().run(QStringLiteral("preparar la vista"), kQuickLimit, [&] {
        // The editor's menu is the one the user sees; the formatting bar stays for writing the report.
        const uno::Reference<beans::XPropertySet> frameProps(m_session->frame, uno::UNO_QUERY_THROW);
        const uno::Reference<frame::XLayoutManager> layout(frameProps->getPropertyValue("LayoutManager"),
                                                           uno::UNO_QUERY);
        if (layout.is()) {
            for (const char* element : {"private:resource/menubar/menubar", "private:resource/toolbar/standardbar",
                                        "private:resource/statusbar/statusbar", "private:resource/toolbar/findbar"})
                layout->hideElement(rtl::OUString::createFromAscii(element));
            layout->showElement("private:resource/toolbar/textobjectbar");
        }
        const uno::Reference<frame::XController2> controller2(m_session->controller, uno::UNO_QUERY);
        if (controller2.is()) {
            const uno::Reference<ui::XSidebarProvider> sidebar = controller2->getSidebar();
            if (sidebar.is())
                sidebar->setVisible(false);
        }
        const uno::Reference<frame::XInfobarProvider> infobars(m_session->controller, uno::UNO_QUERY);
        if (infobars.is() && infobars->hasInfobar("readonly"))
            infobars->removeInfobar("readonly");

        if (!m_session->interceptor.is()) {
            m_session->interceptor.set(new CommandInterceptor);
            const uno::Reference<frame::XDispatchProviderInterception> interception(m_session->frame,
                                                                                    uno::UNO_QUERY_THROW);
            interception->registerDispatchProviderInterceptor(m_session->interceptor);
        }
        const uno::Reference<awt::XUserInputInterception> input(m_session->controller, uno::UNO_QUERY);
        if (input.is()) {
            m_session->keyHandler.set(new KeyInterceptor(m_session->shortcuts));
            input->addKeyHandler(m_session->keyHandler);
        }
    });
}

void UnoDocumentHost::Close()
{
    m_recoveryTimer.stop();
    m_hadDocument = false;
    m_recoveryPending = false;
    if (!m_session->frame.is()) {
        dropSession();
        return;
    }
    const auto session = std::move(m_session);
    m_session = std::make_unique<HostSession>();
    m_session->shortcuts = session->shortcuts;
    try {
        m_office.watchdog().run(QStringLiteral("cerrar documento"), kQuickLimit, [&] {
            // Never the office's "save changes?" question: the editor decides what is kept.
            const uno::Reference<util::XModifiable> modifiable(session->model, uno::UNO_QUERY);
            if (modifiable.is())
                modifiable->setModified(false);
            const uno::Reference<util::XCloseable> closeable(session->frame, uno::UNO_QUERY);
            try {
                if (closeable.is())
                    closeable->close(true);
                else
                    session->frame->dispose();
            } catch (const util::CloseVetoException&) {
                session->frame->dispose();
            }
            if (session->window.is())
                session->window->dispose();
        });
    } catch (const uno::Exception& e) {
        AppLog().Write(QStringLiteral("Al cerrar el documento: %1").arg(toQString(e.Message)));
    }
}

void UnoDocumentHost::dropSession()
{
    auto shortcuts = m_session->shortcuts;
    m_session = std::make_unique<HostSession>();
    m_session->shortcuts = std::move(shortcuts);
}

// ---- office crash: restart (by the service) and reload of the last saved copy ----

void UnoDocumentHost::onOfficeLost()
{
    // Every reference into the dead office is useless now; the X server removed its child window.
    dropSession();
    if (m_hadDocument)
        m_recoveryPending = true;
}

void UnoDocumentHost::onOfficeReady()
{
    if (m_recoveryPending && m_busy == 0)
        recover();
}

void UnoDocumentHost::recover()
{
    m_recoveryPending = false;
    if (!m_hadDocument || m_recoveryFile.isEmpty() || !m_widget)
        return;
    QString message;
    try {
        BusyScope busy(*this);
        translated(m_office.watchdog(), kLoadLimit, QStringLiteral("recuperar el documento"), [&] {
            createFrame();
            loadIntoFrame(m_recoveryFile, m_readOnly);
        });
        // What the office held after the copy was written is gone: the document must be saved again.
        if (m_readOnly)
            m_readOnlySaved = false;
        else
            setSaved(false);
        message = QStringLiteral("El procesador de textos se cerró inesperadamente y se inició de nuevo.\r\n"
                                 "Se recuperó el documento tal como estaba a las %1; lo escrito después de esa hora "
                                 "se perdió.\r\nRevise el documento antes de guardarlo.")
                      .arg(m_recoveryTime.toString(QStringLiteral("HH:mm:ss")));
        AppLog().Write(QStringLiteral("Documento recuperado de la copia de las %1")
                           .arg(m_recoveryTime.toString(QStringLiteral("HH:mm:ss"))));
    } catch (const WordError& e) {
        message = QStringLiteral("El procesador de textos se cerró inesperadamente y no se pudo recuperar el "
                                 "documento: %1")
                      .arg(e.message());
        AppLog().Write(message);
    }
    if (m_notice)
        m_notice(message);
}

void UnoDocumentHost::setRecoveryCopy(const QString& source)
{
    const QString folder = m_office.workFolder();
    if (folder.isEmpty())
        return;
    if (m_recoveryFile.isEmpty()) {
        m_recoveryFile =
            folder + QStringLiteral("recover-%1.docx").arg(QRandomGenerator::global()->generate64(), 0, 16);
    }
    // The copy keeps the source's own format; the extension does not matter to the load (first bytes do).
    if (QFileInfo(source).absoluteFilePath() != QFileInfo(m_recoveryFile).absoluteFilePath()) {
        QFile::remove(m_recoveryFile);
        if (!QFile::copy(source, m_recoveryFile)) {
            AppLog().Write(QStringLiteral("No se pudo guardar la copia de recuperación %1").arg(m_recoveryFile));
            return;
        }
    }
    m_recoveryTime = QDateTime::currentDateTime();
}

void UnoDocumentHost::refreshRecoveryCopy()
{
    if (!IsLoaded() || m_busy > 0 || m_recoveryFile.isEmpty())
        return;
    if (m_readOnly)
        return;
    try {
        const bool stored = m_office.watchdog().run(QStringLiteral("copia de recuperación"), kSaveLimit, [&] {
            const uno::Reference<util::XModifiable> modifiable(m_session->model, uno::UNO_QUERY_THROW);
            if (!modifiable->isModified())
                return false;
            const uno::Reference<frame::XStorable> storable(m_session->model, uno::UNO_QUERY_THROW);
            storable->storeToURL(
                fileUrl(m_recoveryFile),
                propertyValues({propertyValue("FilterName", uno::Any(toOUString(filterName(WordFileKind::Docx)))),
                                propertyValue("Overwrite", uno::Any(true))}));
            return true;
        });
        if (stored)
            m_recoveryTime = QDateTime::currentDateTime();
    } catch (const uno::Exception& e) {
        AppLog().Write(QStringLiteral("No se pudo guardar la copia de recuperación: %1").arg(toQString(e.Message)));
    }
}

// ---- the document ----

void UnoDocumentHost::activate()
{
    requireDocument();
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("activar el documento"), [&] {
        m_office.watchdog().run(QStringLiteral("activar"), kQuickLimit, [&] {
            m_session->frame->activate();
            const uno::Reference<awt::XWindow> window = m_session->frame->getComponentWindow();
            if (window.is())
                window->setFocus();
        });
    });
}

bool UnoDocumentHost::Saved()
{
    requireDocument();
    if (m_readOnly)
        return m_readOnlySaved;
    return translated(m_office.watchdog(), kQuickLimit, QStringLiteral("leer el estado del documento"), [&] {
        const uno::Reference<util::XModifiable> modifiable(m_session->model, uno::UNO_QUERY_THROW);
        return !m_office.watchdog().run(QStringLiteral("Saved"), kQuickLimit,
                                        [&] { return bool(modifiable->isModified()); });
    });
}

void UnoDocumentHost::setSaved(bool saved)
{
    requireDocument();
    // A read-only document keeps its flag on our side: the office ignores changes to it.
    if (m_readOnly) {
        m_readOnlySaved = saved;
        return;
    }
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("marcar el estado del documento"), [&] {
        const uno::Reference<util::XModifiable> modifiable(m_session->model, uno::UNO_QUERY_THROW);
        m_office.watchdog().run(QStringLiteral("Saved"), kQuickLimit, [&] { modifiable->setModified(!saved); });
    });
}

void UnoDocumentHost::Protect(int type, const QString& password)
{
    requireDocument();
    if (type != wdAllowOnlyComments)
        throw WordError(QStringLiteral("Tipo de protección no disponible: %1").arg(type));
    BusyScope busy(*this);
    translated(m_office.watchdog(), kSaveLimit + kLoadLimit, QStringLiteral("proteger el documento"), [&] {
        // Word's own flag, written by the .docx export into settings.xml as <w:documentProtection>.
        uno::Sequence<beans::PropertyValue> protection;
        QByteArray salt(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
        if (password.isEmpty()) {
            protection = propertyValues({propertyValue("edit", uno::Any(rtl::OUString("comments"))),
                                         propertyValue("enforcement", uno::Any(rtl::OUString("1")))});
        } else {
            const QByteArray hash = wordProtectionHash(password, salt);
            protection = propertyValues(
                {propertyValue("edit", uno::Any(rtl::OUString("comments"))),
                 propertyValue("enforcement", uno::Any(rtl::OUString("1"))),
                 propertyValue("cryptProviderType", uno::Any(rtl::OUString("rsaAES"))),
                 propertyValue("cryptAlgorithmClass", uno::Any(rtl::OUString("hash"))),
                 propertyValue("cryptAlgorithmType", uno::Any(rtl::OUString("typeAny"))),
                 propertyValue("cryptAlgorithmSid", uno::Any(rtl::OUString("14"))),
                 propertyValue("cryptSpinCount", uno::Any(toOUString(QString::number(kWordProtectionSpinCount)))),
                 propertyValue("hash", uno::Any(toOUString(QString::fromLatin1(hash.toBase64())))),
                 propertyValue("salt", uno::Any(toOUString(QString::fromLatin1(salt.toBase64()))))});
        }
        const uno::Reference<beans::XPropertySet> props(m_session->model, uno::UNO_QUERY_THROW);
        m_office.watchdog().run(QStringLiteral("proteger"), kQuickLimit, [&] {
            uno::Sequence<beans::PropertyValue> bag;
            props->getPropertyValue("InteropGrabBag") >>= bag;
            std::vector<beans::PropertyValue> entries;
            for (const beans::PropertyValue& entry : std::as_const(bag)) {
                if (entry.Name != "DocumentProtection")
                    entries.push_back(entry);
            }
            entries.push_back(propertyValue("DocumentProtection", uno::Any(protection)));
            props->setPropertyValue("InteropGrabBag", uno::Any(uno::Sequence<beans::PropertyValue>(
                                                          entries.data(), static_cast<sal_Int32>(entries.size()))));
        });
        if (m_readOnly)
            return;
        // The office has no comments-only mode: the document is opened again read-only, from a copy
        // that carries everything (the protection flag included), keeping its saved flag.
        const bool wasSaved = Saved();
        const QString copy = m_office.workFolder() + QStringLiteral("protected-%1-%2.docx")
                                                         .arg(QRandomGenerator::global()->generate64(), 0, 16)
                                                         .arg(++m_protectCopies);
        const uno::Reference<frame::XStorable> storable(m_session->model, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> args =
            propertyValues({propertyValue("FilterName", uno::Any(toOUString(filterName(WordFileKind::Docx)))),
                            propertyValue("Overwrite", uno::Any(true))});
        const rtl::OUString url = fileUrl(copy);
        m_office.watchdog().runWaiting(QStringLiteral("proteger (copia)"), kSaveLimit,
                                       [storable, url, args] { storable->storeToURL(url, args); });
        loadIntoFrame(copy, true);
        m_readOnly = true;
        m_readOnlySaved = wasSaved;
        setRecoveryCopy(copy);
        QFile::remove(copy);
    });
}

void UnoDocumentHost::ReplaceAll(const QString& findText, const QString& replaceWith)
{
    requireDocument();
    if (findText.isEmpty())
        return;
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("reemplazar en el documento"), [&] {
        const uno::Reference<util::XReplaceable> replaceable(m_session->model, uno::UNO_QUERY_THROW);
        m_office.watchdog().run(QStringLiteral("reemplazar"), kQuickLimit, [&] {
            const uno::Reference<util::XReplaceDescriptor> descriptor = replaceable->createReplaceDescriptor();
            descriptor->setSearchString(toOUString(findText));
            descriptor->setReplaceString(toOUString(replaceWith));
            const uno::Reference<beans::XPropertySet> options(descriptor, uno::UNO_QUERY_THROW);
            options->setPropertyValue("SearchCaseSensitive", uno::Any(false));
            options->setPropertyValue("SearchRegularExpression", uno::Any(false));
            options->setPropertyValue("SearchWords", uno::Any(false));
            options->setPropertyValue("SearchSimilarity", uno::Any(false));
            options->setPropertyValue("SearchStyles", uno::Any(false));
            options->setPropertyValue("SearchBackwards", uno::Any(false));
            replaceable->replaceAll(uno::Reference<util::XSearchDescriptor>(descriptor, uno::UNO_QUERY_THROW));
        });
    });
}

void UnoDocumentHost::PrintOut()
{
    requireDocument();
    BusyScope busy(*this);
    translated(m_office.watchdog(), kPrintLimit, QStringLiteral("imprimir el documento"), [&] {
        const uno::Reference<view::XPrintable> printable(m_session->model, uno::UNO_QUERY_THROW);
        rtl::OUString printer;
        for (const beans::PropertyValue& p : printable->getPrinter()) {
            if (p.Name == "Name")
                p.Value >>= printer;
        }
        if (printer.isEmpty())
            throw WordError(QStringLiteral("No hay ninguna impresora configurada en este equipo."));
        const uno::Sequence<beans::PropertyValue> args = propertyValues({propertyValue("Wait", uno::Any(true))});
        m_office.watchdog().runWaiting(QStringLiteral("imprimir"), kPrintLimit,
                                       [printable, args] { printable->print(args); });
    });
}

void UnoDocumentHost::SaveAs(const QString& fileName)
{
    requireDocument();
    BusyScope busy(*this);
    translated(m_office.watchdog(), kSaveLimit, QStringLiteral("guardar el documento"), [&] {
        const uno::Reference<frame::XStorable> storable(m_session->model, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> args =
            propertyValues({propertyValue("FilterName", uno::Any(toOUString(filterName(saveKindForName(fileName))))),
                            propertyValue("Overwrite", uno::Any(true))});
        const rtl::OUString url = fileUrl(fileName);
        m_office.watchdog().runWaiting(QStringLiteral("guardar"), kSaveLimit,
                                       [storable, url, args] { storable->storeToURL(url, args); });
    });
    if (!QFileInfo::exists(fileName))
        throw WordError(QStringLiteral("El procesador de textos no escribió el archivo %1").arg(fileName));
    setRecoveryCopy(fileName);
}

// ---- the selection ----

namespace {

uno::Reference<text::XTextViewCursor> viewCursorOf(const uno::Reference<frame::XController>& controller)
{
    // With a picture selected (as after AddFloatingPicture) the view cursor cannot move; Word's
    // Selection can, from the picture's anchor. Text selections come as a list of ranges.
    const uno::Reference<view::XSelectionSupplier> selection(controller, uno::UNO_QUERY_THROW);
    const uno::Reference<container::XIndexAccess> ranges(selection->getSelection(), uno::UNO_QUERY);
    if (!ranges.is()) {
        const uno::Reference<text::XTextContent> content(selection->getSelection(), uno::UNO_QUERY);
        uno::Reference<text::XTextRange> anchor = content.is() ? content->getAnchor() : nullptr;
        if (!anchor.is())
            anchor = uno::Reference<text::XTextDocument>(controller->getModel(), uno::UNO_QUERY_THROW)
                         ->getText()
                         ->getStart();
        selection->select(uno::Any(anchor));
    }
    const uno::Reference<text::XTextViewCursorSupplier> supplier(controller, uno::UNO_QUERY_THROW);
    return supplier->getViewCursor();
}

} // namespace

void UnoDocumentHost::EndOf(int unit, int extend)
{
    requireDocument();
    if (unit != wdStory)
        throw WordError(QStringLiteral("Unidad no disponible para EndOf: %1").arg(unit));
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("mover el cursor"), [&] {
        m_office.watchdog().run(QStringLiteral("EndOf"), kQuickLimit,
                                [&] { viewCursorOf(m_session->controller)->gotoEnd(extend != wdMove); });
    });
}

void UnoDocumentHost::GoTo(int what, const QString& name)
{
    requireDocument();
    if (what != wdGoToBookmark || name != kEndOfDocBookmark)
        throw WordError(QStringLiteral("Destino no disponible para GoTo: %1").arg(name));
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("mover el cursor"), [&] {
        m_office.watchdog().run(QStringLiteral("GoTo"), kQuickLimit, [&] {
            const uno::Reference<text::XTextDocument> doc(m_session->model, uno::UNO_QUERY_THROW);
            viewCursorOf(m_session->controller)->gotoRange(doc->getText()->getEnd(), false);
        });
    });
}

void UnoDocumentHost::InsertBreak(int type)
{
    requireDocument();
    if (type != wdLineBreak)
        throw WordError(QStringLiteral("Tipo de salto no disponible: %1").arg(type));
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("insertar el salto de línea"), [&] {
        m_office.watchdog().run(QStringLiteral("InsertBreak"), kQuickLimit, [&] {
            const uno::Reference<text::XTextViewCursor> cursor = viewCursorOf(m_session->controller);
            cursor->collapseToEnd();
            cursor->getText()->insertControlCharacter(cursor->getEnd(), text::ControlCharacter::LINE_BREAK, false);
        });
    });
}

void UnoDocumentHost::InsertFile(const QString& fileName)
{
    requireDocument();
    if (!QFileInfo::exists(fileName))
        throw WordError(QStringLiteral("El archivo no existe."));
    const WordFileKind kind = wordFileKind(fileName);
    if (kind == WordFileKind::NotWord)
        throw WordError(QStringLiteral("El archivo no es un documento de Word (.docx o .doc)."));
    BusyScope busy(*this);
    translated(m_office.watchdog(), 2 * kLoadLimit, QStringLiteral("insertar el archivo"), [&] {
        const rtl::OUString url = fileUrl(fileName);
        const rtl::OUString filter = toOUString(filterName(kind));
        // The insert call itself never reports a damaged file (it inserts nothing): open it first,
        // hidden, to find out.
        const uno::Reference<frame::XComponentLoader> loader(m_session->connection->desktop, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> probeArgs =
            propertyValues({propertyValue("Hidden", uno::Any(true)), propertyValue("ReadOnly", uno::Any(true)),
                            propertyValue("FilterName", uno::Any(filter))});
        const bool readable = m_office.watchdog().runWaiting(QStringLiteral("comprobar archivo"), kLoadLimit, [=] {
            const uno::Reference<lang::XComponent> probe = loader->loadComponentFromURL(url, "_blank", 0, probeArgs);
            if (!probe.is())
                return false;
            const uno::Reference<util::XCloseable> closeable(probe, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                probe->dispose();
            return true;
        });
        if (!readable)
            throw WordError(QStringLiteral("El archivo está dañado o no se puede leer."));
        const uno::Reference<text::XTextViewCursor> view = viewCursorOf(m_session->controller);
        const uno::Reference<text::XTextCursor> cursor = view->getText()->createTextCursorByRange(view->getEnd());
        const uno::Reference<document::XDocumentInsertable> insertable(cursor, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> args =
            propertyValues({propertyValue("FilterName", uno::Any(filter))});
        m_office.watchdog().runWaiting(QStringLiteral("insertar archivo"), kLoadLimit,
                                       [insertable, url, args] { insertable->insertDocumentFromURL(url, args); });
    });
}

double UnoDocumentHost::Information(int type)
{
    requireDocument();
    if (type != wdVerticalPositionRelativeToPage)
        throw WordError(QStringLiteral("Información no disponible: %1").arg(type));
    return translated(m_office.watchdog(), kQuickLimit, QStringLiteral("leer la posición del cursor"), [&] {
        return m_office.watchdog().run(QStringLiteral("Information"), kQuickLimit, [&] {
            // The view cursor's position counts from the top of the first page's text area with the
            // pages stacked; its distance from the first line of its own page plus where that page's
            // text area begins gives the distance from the page's top edge.
            const uno::Reference<text::XTextViewCursor> cursor = viewCursorOf(m_session->controller);
            const sal_Int32 y = cursor->getPosition().Y;
            const uno::Reference<text::XTextRange> here = cursor->getStart();
            const uno::Reference<beans::XPropertySet> cursorProps(cursor, uno::UNO_QUERY_THROW);
            rtl::OUString styleName;
            cursorProps->getPropertyValue("PageStyleName") >>= styleName;
            const uno::Reference<text::XPageCursor> page(cursor, uno::UNO_QUERY_THROW);
            page->jumpToStartOfPage();
            const sal_Int32 pageStartY = cursor->getPosition().Y;
            cursor->gotoRange(here, false);

            const uno::Reference<style::XStyleFamiliesSupplier> families(m_session->model, uno::UNO_QUERY_THROW);
            const uno::Reference<container::XNameAccess> pageStyles(
                families->getStyleFamilies()->getByName("PageStyles"), uno::UNO_QUERY_THROW);
            const uno::Reference<beans::XPropertySet> style(pageStyles->getByName(styleName), uno::UNO_QUERY_THROW);
            sal_Int32 top = 0;
            style->getPropertyValue("TopMargin") >>= top;
            bool headerOn = false;
            style->getPropertyValue("HeaderIsOn") >>= headerOn;
            if (headerOn) {
                sal_Int32 headerHeight = 0;
                style->getPropertyValue("HeaderHeight") >>= headerHeight;
                top += headerHeight;
            }
            return (top + y - pageStartY) / kHundredthMmPerPoint;
        });
    });
}

void UnoDocumentHost::AddFloatingPicture(const FloatingPicture& picture)
{
    requireDocument();
    if (!QFileInfo::exists(picture.fileName))
        throw WordError(QStringLiteral("No se encontró la imagen %1").arg(picture.fileName));
    translated(m_office.watchdog(), kQuickLimit, QStringLiteral("insertar la imagen"), [&] {
        m_office.watchdog().run(QStringLiteral("AddPicture"), kQuickLimit, [&] {
            const uno::Reference<graphic::XGraphicProvider> provider =
                graphic::GraphicProvider::create(m_session->connection->context);
            const uno::Reference<graphic::XGraphic> graphic =
                provider->queryGraphic(propertyValues({propertyValue("URL", uno::Any(fileUrl(picture.fileName)))}));
            if (!graphic.is())
                throw WordError(QStringLiteral("La imagen no se puede leer: %1").arg(picture.fileName));
            const uno::Reference<beans::XPropertySet> graphicProps(graphic, uno::UNO_QUERY_THROW);
            awt::Size size;
            graphicProps->getPropertyValue("Size100thMM") >>= size;
            if (size.Width <= 0 || size.Height <= 0)
                graphicProps->getPropertyValue("SizePixel") >>= size;
            if (size.Width <= 0 || size.Height <= 0)
                throw WordError(QStringLiteral("La imagen está vacía: %1").arg(picture.fileName));

            // The height follows the width (the aspect ratio is kept).
            const auto width = static_cast<sal_Int32>(std::lround(picture.width * kHundredthMmPerPoint));
            const auto height = static_cast<sal_Int32>(std::lround(double(width) * size.Height / size.Width));
            const uno::Reference<lang::XMultiServiceFactory> factory(m_session->model, uno::UNO_QUERY_THROW);
            const uno::Reference<text::XTextContent> shape(
                factory->createInstance("com.sun.star.text.TextGraphicObject"), uno::UNO_QUERY_THROW);
            const uno::Reference<beans::XPropertySet> props(shape, uno::UNO_QUERY_THROW);
            props->setPropertyValue("Graphic", uno::Any(graphic));
            props->setPropertyValue("AnchorType", uno::Any(text::TextContentAnchorType_AT_CHARACTER));
            props->setPropertyValue("Size", uno::Any(awt::Size(width, height)));
            // In front of the text, which flows on both sides as if it were not there.
            props->setPropertyValue("Surround", uno::Any(text::WrapTextMode_THROUGH));
            props->setPropertyValue("Opaque", uno::Any(true));
            props->setPropertyValue("HoriOrient", uno::Any(text::HoriOrientation::CENTER));
            props->setPropertyValue("HoriOrientRelation", uno::Any(text::RelOrientation::PAGE_FRAME));
            props->setPropertyValue("VertOrient", uno::Any(text::VertOrientation::NONE));
            props->setPropertyValue("VertOrientRelation", uno::Any(text::RelOrientation::PAGE_FRAME));
            props->setPropertyValue("VertOrientPosition",
                                    uno::Any(static_cast<sal_Int32>(std::lround(picture.top * kHundredthMmPerPoint))));
            props->setPropertyValue("Description", uno::Any(toOUString(picture.alternativeText)));

            const uno::Reference<text::XTextViewCursor> cursor = viewCursorOf(m_session->controller);
            cursor->collapseToEnd();
            cursor->getText()->insertTextContent(cursor->getEnd(), shape, false);
            // A new object goes above every other one (Word's zorder "bring in front of text").
            const uno::Reference<view::XSelectionSupplier> selection(m_session->controller, uno::UNO_QUERY_THROW);
            selection->select(uno::Any(shape));
        });
    });
}

} // namespace tervio::office
