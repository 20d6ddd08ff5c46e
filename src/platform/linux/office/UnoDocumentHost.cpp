/*
 * Keeps one Word document open in an office frame inside a Qt widget and carries out IWordDocument
 * requests on it as remote calls. The references into the office sit in m_session, which is
 * replaced whole when the document closes or the office dies; the shortcut table passes on to the
 * next session. Loads go through loadIntoFrame, which swaps model and controller and then prepares
 * the view. Slow calls keep the Qt event loop running, so recovery and the periodic copy start
 * only while m_busy is zero. After a crash, recover() loads the file held by m_recovery and
 * reports through m_notice.
 */
#include "UnoDocumentHost.h"

#include "DocumentProtection.h"
#include "OfficeFrameHost.h"
#include "OfficeInterceptors.h"
#include "OfficeService.h"
#include "OfficeWatchdog.h"
#include "RecoveryCopy.h"
#include "TLog.h"
#include "UnoCalls.h"
#include "UnoConnection.h"
#include "UnoHostSession.h"
#include "UnoImportFilter.h"
#include "UnoPlaceholderText.h"
#include "UnoStrings.h"
#include "WordFileFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <com/sun/star/awt/Key.hpp>
#include <com/sun/star/awt/KeyEvent.hpp>
#include <com/sun/star/awt/KeyModifier.hpp>
#include <com/sun/star/awt/XKeyHandler.hpp>
#include <com/sun/star/awt/XUserInputInterception.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/frame/DispatchDescriptor.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController2.hpp>
#include <com/sun/star/frame/XDispatchProviderInterception.hpp>
#include <com/sun/star/frame/XDispatchProviderInterceptor.hpp>
#include <com/sun/star/frame/XFrame2.hpp>
#include <com/sun/star/frame/XInfobarProvider.hpp>
#include <com/sun/star/frame/XLayoutManager.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/graphic/XGraphicProvider.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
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
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/text/XTextViewCursor.hpp>
#include <com/sun/star/text/XTextViewCursorSupplier.hpp>
#include <com/sun/star/ui/XSidebarProvider.hpp>
#include <com/sun/star/util/URL.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>
#include <com/sun/star/util/XSearchDescriptor.hpp>
#include <com/sun/star/util/XSearchable.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/implbase1.hxx>
#include <mutex>

using namespace css;

namespace tervio::office {

namespace {

// Every occurrence of a text, in any case, replaced literally: no pattern, whole-word or style rules. The
// options are set once for every text replaced through it.
class LiteralReplacer
{
public:
    // Each option is set explicitly, so the result does not depend on the descriptor's defaults.
    // With case ignored, a search for "[Nombre]" also replaces "[NOMBRE]".
    explicit LiteralReplacer(const uno::Reference<util::XReplaceable>& replaceable)
        : m_replaceable(replaceable), m_descriptor(replaceable->createReplaceDescriptor())
    {
        const uno::Reference<beans::XPropertySet> options(m_descriptor, uno::UNO_QUERY_THROW);
        options->setPropertyValue("SearchCaseSensitive", uno::Any(false));
        options->setPropertyValue("SearchRegularExpression", uno::Any(false));
        options->setPropertyValue("SearchWords", uno::Any(false));
        options->setPropertyValue("SearchSimilarity", uno::Any(false));
        options->setPropertyValue("SearchStyles", uno::Any(false));
        options->setPropertyValue("SearchBackwards", uno::Any(false));
    }

    // Only the two strings change between calls; the descriptor and its options are reused, which
    // saves several remote calls for each text.
    void replace(const QString& findText, const QString& replaceWith)
    {
        m_descriptor->setSearchString(toOUString(findText));
        m_descriptor->setReplaceString(toOUString(replaceWith));
        m_replaceable->replaceAll(uno::Reference<util::XSearchDescriptor>(m_descriptor, uno::UNO_QUERY_THROW));
    }

private:
    uno::Reference<util::XReplaceable> m_replaceable;
    uno::Reference<util::XReplaceDescriptor> m_descriptor;
};

// The document is laid out and drawn once, when this goes, rather than after every edit made meanwhile.
class ControllersLocked
{
public:
    // The office counts these locks, so the one taken here must be matched by exactly one unlock,
    // done in the destructor.
    explicit ControllersLocked(const uno::Reference<frame::XModel>& model) : m_model(model)
    {
        m_model->lockControllers();
    }
    ~ControllersLocked()
    {
        // A destructor must not let an exception out, least of all while another one is already
        // unwinding the stack.
        try {
            m_model->unlockControllers();
        } catch (const uno::Exception&) { // the office went meanwhile: nothing of it is left locked
        }
    }
    // A copy would unlock a second time for a single lock.
    ControllersLocked(const ControllersLocked&) = delete;
    ControllersLocked& operator=(const ControllersLocked&) = delete;

private:
    uno::Reference<frame::XModel> m_model;
};

} // namespace

// The frame host is given a function and not a reference, because m_session is replaced on close
// and on a crash and a stored reference would dangle. The recovery timer is only set up here; a
// successful load starts it.
UnoDocumentHost::UnoDocumentHost(OfficeService& office, QWidget* parent)
    : m_office(office), m_session(std::make_unique<HostSession>()),
      m_frame(std::make_unique<OfficeFrameHost>(office, parent, [this]() -> HostSession& { return *m_session; })),
      m_recovery(std::make_unique<RecoveryCopy>(office))
{
    m_session->shortcuts = std::make_shared<ShortcutTable>();
    m_session->shortcuts->host = this;
    // The call is queued with the host as its context: it runs later from the host's own event
    // loop, not inside the office's key callback, and Qt drops it if the host is destroyed first.
    m_session->shortcuts->deliver = [](UnoDocumentHost* host, const QString& key) {
        QMetaObject::invokeMethod(
            host, [host, key] { host->runKeyHandler(key); }, Qt::QueuedConnection);
    };
    connect(&m_office, &OfficeService::lost, this, &UnoDocumentHost::onOfficeLost);
    connect(&m_office, &OfficeService::ready, this, &UnoDocumentHost::onOfficeReady);
    m_recoveryTimer.setInterval(kRecoveryInterval);
    connect(&m_recoveryTimer, &QTimer::timeout, this, &UnoDocumentHost::refreshRecoveryCopy);
}

// The host pointer is cleared under the table's mutex before anything else goes, because the key
// handler registered in the office shares the table and may outlive this object.
UnoDocumentHost::~UnoDocumentHost()
{
    {
        std::lock_guard lock(m_session->shortcuts->mutex);
        m_session->shortcuts->host = nullptr;
    }
    // Close() can throw, and an exception leaving a destructor would end the program, so the
    // failure is logged.
    try {
        Close();
    } catch (const WordError& e) {
        AppLog().Write(QStringLiteral("Al cerrar el documento: %1").arg(e.message()));
    }
}

QWidget* UnoDocumentHost::widget()
{
    return m_frame->widget();
}

bool UnoDocumentHost::IsLoaded() const
{
    return m_session->model.is();
}

IWordDocument* UnoDocumentHost::document()
{
    return IsLoaded() ? this : nullptr;
}

// Called first by the document operations. m_hadDocument separates the two reasons for a missing
// model: it stays true when the office died under an open document, and is false before the first
// load and after Close().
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

// Replaces both the handler and the whole list of keys. The table outlives single sessions, so the
// keys stay in force over later loads and office restarts without being set again.
void UnoDocumentHost::setWindowShortcuts(const QStringList& keys, std::function<void(const QString&)> handler)
{
    m_shortcutHandler = std::move(handler);
    QList<ShortcutKey> parsed;
    for (const QString& key : keys) {
        const ShortcutKey k = parseShortcut(key);
        // A key code of zero marks a text that gave no usable key; it is left out without an
        // error.
        if (k.keyCode != 0)
            parsed.append(k);
    }
    // Parsing is done before the lock is taken, so the key handler, which shares this table, is
    // held up only for the assignment.
    std::lock_guard lock(m_session->shortcuts->mutex);
    m_session->shortcuts->keys = parsed;
}

void UnoDocumentHost::runKeyHandler(const QString& key)
{
    if (m_shortcutHandler)
        m_shortcutHandler(key);
}

// Opens a file in place of the current document. The kind of file is checked before the wait for
// the office, so a file that is not a Word document is refused at once, even while the office is
// still starting.
void UnoDocumentHost::LoadFromFile(const QString& fileName)
{
    const WordFileKind kind = wordFileKind(fileName);
    if (kind == WordFileKind::NotWord)
        throw WordError(QStringLiteral("El archivo no es un documento de Word: %1").arg(fileName));
    if (!m_office.waitReady(kReadyLimit))
        throw WordError(QStringLiteral("El procesador de textos no está disponible. %1").arg(m_office.lastError()));
    BusyScope busy(*this);
    officeCall(QStringLiteral("abrir el documento"), kLoadLimit, [&] {
        // A frame belongs to the connection it was made on. After an office restart the old one is
        // useless, so the session is dropped and a new frame created; otherwise the existing frame
        // is used again.
        if (!m_session->frame.is() || m_session->connection != m_office.connection()) {
            dropSession();
            m_frame->create();
        }
        loadIntoFrame(fileName, false);
    });
    // Reached only after a successful load; when the load throws, the flags and the recovery copy
    // still describe the earlier document. A fresh load also ends the read-only state that
    // Protect() sets.
    m_readOnly = false;
    m_readOnlySaved = true;
    m_hadDocument = true;
    m_recovery->keep(fileName);
    m_recoveryTimer.start();
}

// Loads a file into the existing frame and makes it the session's document. The caller must have
// created the frame on the current connection. It throws when nothing new was loaded, and
// m_session->model is changed only after that check.
void UnoDocumentHost::loadIntoFrame(const QString& fileName, bool readOnly)
{
    // A crashed office leaves its lock file beside the document; it would make the next load ask.
    const QFileInfo info(fileName);
    // For /datos/informe.docx this removes /datos/.~lock.informe.docx#. When there is no such file
    // the call just returns false, which is ignored.
    QFile::remove(info.absolutePath() + QStringLiteral("/.~lock.") + info.fileName() + QLatin1Char('#'));

    const uno::Sequence<beans::PropertyValue> args = propertyValues(
        {propertyValue("FilterName", uno::Any(importFilter(m_session->connection->context, fileName))),
         propertyValue("ReadOnly", uno::Any(readOnly)),
         propertyValue("InteractionHandler",
                       uno::Any(makeAbortingInteractionHandler()))});
    const rtl::OUString url = fileUrl(fileName);
    const uno::Reference<frame::XComponentLoader> loader(m_session->frame, uno::UNO_QUERY_THROW);
    // The document shown now must not ask to be saved when it is replaced (its text lives in our files);
    // it keeps its flag when the new one cannot be loaded.
    const uno::Reference<util::XModifiable> previous(m_session->model, uno::UNO_QUERY);
    const bool previousModified = previous.is() && previous->isModified();
    if (previousModified)
        previous->setModified(false);
    // The lambda takes its references and arguments by value: if the call hangs past its deadline
    // the worker is detached, and it may still use them after this function has returned. The
    // event loop runs meanwhile, so the windows keep repainting.
    const uno::Reference<lang::XComponent> component =
        m_office.watchdog().runWaiting(QStringLiteral("abrir documento"), kLoadLimit, [loader, url, args] {
            // "_self" makes the office load into this same frame, replacing the document shown,
            // and not into a window of its own.
            return loader->loadComponentFromURL(url, "_self", 0, args);
        });
    // A file the office cannot read leaves the frame with the document it showed (and may hand that back).
    const bool sameAsBefore = component.is() && previous.is() &&
                              uno::Reference<uno::XInterface>(component, uno::UNO_QUERY) ==
                                  uno::Reference<uno::XInterface>(previous, uno::UNO_QUERY);
    // Both outcomes mean that the old document is still the one in the frame, so the modified flag
    // cleared above is put back before the error is thrown.
    if (!component.is() || sameAsBefore) {
        if (previousModified)
            previous->setModified(true);
        throw WordError(QStringLiteral("El procesador de textos no pudo abrir el documento %1").arg(fileName));
    }
    // The controller belongs to the new model and must be fetched again, since prepareView() works
    // on it.
    m_session->model.set(component, uno::UNO_QUERY_THROW);
    m_session->controller = m_session->model->getCurrentController();
    prepareView();
}

// Runs after each load, because every document brings a new controller with its own sidebar,
// infobars and key handlers. Parts that the office does not offer are skipped; only the frame's
// property set and its dispatch interception are required.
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
        // A document loaded again by Protect() is read-only, and the office's bar about it is
        // taken away here.
        const uno::Reference<frame::XInfobarProvider> infobars(m_session->controller, uno::UNO_QUERY);
        if (infobars.is() && infobars->hasInfobar("readonly"))
            infobars->removeInfobar("readonly");

        // The interceptor is registered on the frame, which stays the same over several loads, so
        // it is added once per session; a second registration would stack another one on top.
        if (!m_session->interceptor.is()) {
            m_session->interceptor = makeCommandInterceptor();
            const uno::Reference<frame::XDispatchProviderInterception> interception(m_session->frame,
                                                                                    uno::UNO_QUERY_THROW);
            interception->registerDispatchProviderInterceptor(m_session->interceptor);
        }
        // The key handler, unlike the interceptor, hangs on the controller, so a new one is added
        // for each loaded document. It is given the shared table, so later changes of the
        // shortcuts reach it.
        const uno::Reference<awt::XUserInputInterception> input(m_session->controller, uno::UNO_QUERY);
        if (input.is()) {
            m_session->keyHandler = makeKeyInterceptor(m_session->shortcuts);
            input->addKeyHandler(m_session->keyHandler);
        }
    });
}

// Can be called with nothing open. The timer and the two recovery flags are cleared first, so that
// a crash during the close does not bring the document back.
void UnoDocumentHost::Close()
{
    m_recoveryTimer.stop();
    m_hadDocument = false;
    m_recoveryPending = false;
    if (!m_session->frame.is()) {
        dropSession();
        return;
    }
    // The session is taken out of the host before the remote calls, so IsLoaded() is already false
    // while they run and the host is left empty even if they fail. The new session gets the same
    // shortcut table.
    const auto session = std::move(m_session);
    m_session = std::make_unique<HostSession>();
    m_session->shortcuts = session->shortcuts;
    try {
        m_office.watchdog().run(QStringLiteral("cerrar documento"), kQuickLimit, [&] {
            // Never the office's "save changes?" question: the editor decides what is kept.
            const uno::Reference<util::XModifiable> modifiable(session->model, uno::UNO_QUERY);
            if (modifiable.is())
                modifiable->setModified(false);
            OfficeFrameHost::close(*session);
        });
    } catch (const uno::Exception& e) {
        // The host has already let go of the document, so a failure here is only logged.
        AppLog().Write(QStringLiteral("Al cerrar el documento: %1").arg(toQString(e.Message)));
    }
}

// Forgets the references without any orderly close in the office; used when the office is gone or
// there is no frame to close. The shortcut table is carried over, as it belongs to the host and
// not to a connection.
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
    // Only noted here: the reload has to wait for the ready signal of the restarted office. With
    // no document open there is nothing to bring back.
    if (m_hadDocument)
        m_recoveryPending = true;
}

void UnoDocumentHost::onOfficeReady()
{
    // A load started now would get in the way of an operation still waiting in its own event loop,
    // so the pending flag is left set.
    if (m_recoveryPending && m_busy == 0)
        recover();
}

// Loads the recovery copy into a new frame and tells the user how it went, in both cases through
// the same notice. It does nothing without an earlier document, a kept copy or a widget to show it
// in.
void UnoDocumentHost::recover()
{
    // Cleared before the attempt, so a load that fails is not repeated for the same crash.
    m_recoveryPending = false;
    if (!m_hadDocument || m_recovery->file().isEmpty() || m_frame->widget() == nullptr)
        return;
    QString message;
    try {
        BusyScope busy(*this);
        officeCall(QStringLiteral("recuperar el documento"), kLoadLimit, [&] {
            // The old frame died with the office, so a new one must exist before anything can be
            // loaded into it. The copy is opened with the current m_readOnly, so a protected
            // document comes back read-only.
            m_frame->create();
            loadIntoFrame(m_recovery->file(), m_readOnly);
        });
        // What the office held after the copy was written is gone: the document must be saved again.
        if (m_readOnly)
            m_readOnlySaved = false;
        else
            setSaved(false);
        message = QStringLiteral("El procesador de textos se cerró inesperadamente y se inició de nuevo.\r\n"
                                 "Se recuperó el documento tal como estaba a las %1; lo escrito después de esa hora "
                                 "se perdió.\r\nRevise el documento antes de guardarlo.")
                      .arg(m_recovery->time().toString(QStringLiteral("HH:mm:ss")));
        AppLog().Write(QStringLiteral("Documento recuperado de la copia de las %1")
                           .arg(m_recovery->time().toString(QStringLiteral("HH:mm:ss"))));
    } catch (const WordError& e) {
        message = QStringLiteral("El procesador de textos se cerró inesperadamente y no se pudo recuperar el "
                                 "documento: %1")
                      .arg(e.message());
        AppLog().Write(message);
    }
    if (m_notice)
        m_notice(message);
}

// Called by the timer. A tick that falls in a slow operation is skipped and the next one tries
// again. A read-only document is skipped too: Protect() has already kept the copy it is shown
// from.
void UnoDocumentHost::refreshRecoveryCopy()
{
    if (IsLoaded() && m_busy == 0 && !m_readOnly)
        m_recovery->refresh(m_session->model);
}

// ---- the document ----

void UnoDocumentHost::activate()
{
    requireDocument();
    officeCall(QStringLiteral("activar el documento"), kQuickLimit, [&] {
        m_session->frame->activate();
        const uno::Reference<awt::XWindow> window = m_session->frame->getComponentWindow();
        if (window.is())
            window->setFocus();
    });
}

// For a read-only document the answer comes from m_readOnlySaved, without a call to the office;
// otherwise it is the opposite of the office's modified flag.
bool UnoDocumentHost::Saved()
{
    requireDocument();
    if (m_readOnly)
        return m_readOnlySaved;
    return officeCall(QStringLiteral("leer el estado del documento"), kQuickLimit, [&] {
        const uno::Reference<util::XModifiable> modifiable(m_session->model, uno::UNO_QUERY_THROW);
        return !modifiable->isModified();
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
    officeCall(QStringLiteral("marcar el estado del documento"), kQuickLimit, [&] {
        const uno::Reference<util::XModifiable> modifiable(m_session->model, uno::UNO_QUERY_THROW);
        modifiable->setModified(!saved);
    });
}

// Accepts only wdAllowOnlyComments. The protection is written into the model first, then the
// document is stored and loaded again read-only, so the stored file already carries it. On a
// document that is already read-only, only the first step is done.
void UnoDocumentHost::Protect(int type, const QString& password)
{
    requireDocument();
    if (type != wdAllowOnlyComments)
        throw WordError(QStringLiteral("Tipo de protección no disponible: %1").arg(type));
    BusyScope busy(*this);
    // The limit covers a save and a load in one call: 60 + 60 = 120 seconds.
    officeCall(QStringLiteral("proteger el documento"), kSaveLimit + kLoadLimit, [&] {
        writeCommentsOnlyProtection(m_office.watchdog(), m_session->model, password);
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
        // If this load throws, m_readOnly stays false and the recovery copy is not replaced.
        loadIntoFrame(copy, true);
        m_readOnly = true;
        m_readOnlySaved = wasSaved;
        // keep() copies the file, so it has to come before the removal. From here on a recovery
        // loads the protected version.
        m_recovery->keep(copy);
        QFile::remove(copy);
    });
}

// Replaces in two steps: the office's own replace-all, then a pass over the placeholders it left.
// An empty search text is ignored.
void UnoDocumentHost::ReplaceAll(const QString& findText, const QString& replaceWith)
{
    requireDocument();
    if (findText.isEmpty())
        return;
    officeCall(QStringLiteral("reemplazar en el documento"), kQuickLimit, [&] {
        LiteralReplacer(uno::Reference<util::XReplaceable>(m_session->model, uno::UNO_QUERY_THROW))
            .replace(findText, replaceWith);
        replaceLeftOverPlaceholders(m_session->model, findText, replaceWith);
    });
}

// Replaces many pairs in one office call when they cannot affect each other, and otherwise falls
// back to the base class. The fast way needs suitable pairs and a document without nested
// brackets; the second condition is tested in the office before anything is changed.
void UnoDocumentHost::ReplaceEach(const QList<std::pair<QString, QString>>& replacements)
{
    requireDocument();
    // One pass needs texts to find that cannot overlap or nest ("[" + name without brackets + "]") and
    // values that cannot make another one; anything else is replaced pair by pair, as Word would.
    const auto isPlaceholder = [](const QString& t) {
        // "[Nombre]" passes, and so does "[]"; "Nombre", a lone "[" and "[a[b]" do not. A text
        // containing \E is refused as well.
        return t.size() >= 2 && t.front() == u'[' && t.back() == u']' && !t.mid(1, t.size() - 2).contains(u'[') &&
               !t.mid(1, t.size() - 2).contains(u']') && !t.contains(QLatin1String("\\E"));
    };
    const bool onePass = std::all_of(replacements.cbegin(), replacements.cend(), [&](const auto& pair) {
        return isPlaceholder(pair.first) && !pair.second.contains(u'[') && !pair.second.contains(u']');
    });
    if (!onePass) {
        IWordDocument::ReplaceEach(replacements);
        return;
    }
    // The first of pairs finding the same text is the one that counts (the later ones find nothing left).
    QList<std::pair<QString, QString>> pairs;
    for (const auto& pair : replacements) {
        // Case is ignored here because the replacer ignores it too: with "[Nombre]" first and
        // "[NOMBRE]" second, the second pair is dropped.
        if (std::none_of(pairs.cbegin(), pairs.cend(),
                         [&](const auto& p) { return p.first.compare(pair.first, Qt::CaseInsensitive) == 0; }))
            pairs.append(pair);
    }
    // An empty list passes the test above, since all_of is true for no elements, and ends here
    // without a call to the office.
    if (pairs.isEmpty())
        return;
    const bool done = officeCall(QStringLiteral("reemplazar en el documento"), kQuickLimit, [&] {
        // It lives inside the lambda, so both returns unlock the views before the fallback below
        // starts its own replacing.
        const ControllersLocked locked(m_session->model);
        // A placeholder holding another could make a new one when replaced: then each goes through ReplaceAll.
        // One search of the office's own tells; the texts of what it finds need not be read back.
        const uno::Reference<util::XSearchable> searchable(m_session->model, uno::UNO_QUERY_THROW);
        const uno::Reference<util::XSearchDescriptor> search = searchable->createSearchDescriptor();
        // Finds a "[" followed by another "[" with no "]" between them: "[a [b]]" matches at "[a
        // [", while "[a] [b]" does not.
        search->setSearchString(toOUString(QStringLiteral("\\[[^\\]]*\\[")));
        const uno::Reference<beans::XPropertySet> searchOptions(search, uno::UNO_QUERY_THROW);
        searchOptions->setPropertyValue("SearchCaseSensitive", uno::Any(false));
        searchOptions->setPropertyValue("SearchRegularExpression", uno::Any(true));
        const uno::Reference<container::XIndexAccess> nested = searchable->findAll(search);
        // Nothing has been replaced yet, so the fallback starts from an untouched document.
        if (nested.is() && nested->getCount() > 0)
            return false;
        // A text the office does not find is left as it is by its replace-all.
        LiteralReplacer replacer(uno::Reference<util::XReplaceable>(m_session->model, uno::UNO_QUERY_THROW));
        for (const auto& [findText, replaceWith] : pairs)
            replacer.replace(findText, replaceWith);
        replaceLeftOverPlaceholders(m_session->model, pairs);
        return true;
    });
    if (!done)
        IWordDocument::ReplaceEach(replacements);
}

// Returns the matched texts, repeats included: first those found by the office's search, then
// those from headers and footers. Case counts here, unlike in the replacements.
QStringList UnoDocumentHost::FindAll(const QString& regularExpression)
{
    requireDocument();
    return officeCall(QStringLiteral("buscar en el documento"), kQuickLimit, [&] {
        const uno::Reference<util::XSearchable> searchable(m_session->model, uno::UNO_QUERY_THROW);
        const uno::Reference<util::XSearchDescriptor> descriptor = searchable->createSearchDescriptor();
        descriptor->setSearchString(toOUString(regularExpression));
        const uno::Reference<beans::XPropertySet> options(descriptor, uno::UNO_QUERY_THROW);
        options->setPropertyValue("SearchCaseSensitive", uno::Any(true));
        options->setPropertyValue("SearchRegularExpression", uno::Any(true));
        QStringList found;
        const uno::Reference<container::XIndexAccess> matches = searchable->findAll(descriptor);
        // The result is tested for null in the loop condition, so a search that returns no
        // collection gives an empty list.
        for (sal_Int32 i = 0; matches.is() && i < matches->getCount(); ++i) {
            const uno::Reference<text::XTextRange> range(matches->getByIndex(i), uno::UNO_QUERY);
            if (range.is())
                found << toQString(range->getString());
        }
        // This second search uses Qt's engine. Without the Unicode option \w would cover ASCII
        // letters only, and \w+ would split "Año" into "A" and "o".
        found << findInHeadersAndFooters(
            m_session->model, QRegularExpression(regularExpression, QRegularExpression::UseUnicodePropertiesOption));
        return found;
    });
}

// Prints the whole document in three steps: clear the selection, print, give the selection back.
// The short steps have their own quick limit, so an office that hangs there is noticed long before
// the 180 seconds allowed for printing.
void UnoDocumentHost::PrintOut()
{
    requireDocument();
    BusyScope busy(*this);
    officeCall(QStringLiteral("imprimir el documento"), kPrintLimit, [&] {
        const uno::Reference<view::XPrintable> printable(m_session->model, uno::UNO_QUERY_THROW);
        rtl::OUString printer;
        // The printer comes as a list of named values; the name stays empty if none of them holds
        // it, and that is taken as having no printer.
        for (const beans::PropertyValue& p : printable->getPrinter()) {
            if (p.Name == "Name")
                p.Value >>= printer;
        }
        if (printer.isEmpty())
            throw WordError(QStringLiteral("No hay ninguna impresora configurada en este equipo."));
        // With something selected (a placed signature, marked text) the office prints only that: the whole
        // document is printed with nothing selected, and the selection given back afterwards.
        const uno::Reference<view::XSelectionSupplier> selection(m_session->controller, uno::UNO_QUERY_THROW);
        const uno::Any selected = m_office.watchdog().run(QStringLiteral("deseleccionar"), kQuickLimit, [&] {
            const uno::Any before = selection->getSelection();
            const uno::Reference<text::XTextDocument> doc(m_session->model, uno::UNO_QUERY_THROW);
            // Selecting the empty range at the start of the text leaves only a cursor there, so no
            // text or object remains selected.
            selection->select(uno::Any(doc->getText()->getStart()));
            return before;
        });
        // With Wait the print call is synchronous. Without it the call could return early, and the
        // selection would be restored while the office was still preparing the pages.
        const uno::Sequence<beans::PropertyValue> args = propertyValues({propertyValue("Wait", uno::Any(true))});
        m_office.watchdog().runWaiting(QStringLiteral("imprimir"), kPrintLimit,
                                       [printable, args] { printable->print(args); });
        m_office.watchdog().run(QStringLiteral("seleccionar"), kQuickLimit, [&] { selection->select(selected); });
    });
}

// storeTo() throws on failure, so the recovery copy is replaced only by a file that was written.
// SaveCopy() leaves the recovery copy alone, because a copy does not become the document's new
// state.
void UnoDocumentHost::SaveAs(const QString& fileName)
{
    storeTo(fileName, kSaveLimit);
    m_recovery->keep(fileName);
}

void UnoDocumentHost::SaveCopy(const QString& fileName, std::chrono::milliseconds limit)
{
    storeTo(fileName, limit);
}

// Shared by SaveAs() and SaveCopy(). The output format follows from the file name, and an existing
// file is overwritten without asking. The same limit applies to the whole operation and to the
// store inside it.
void UnoDocumentHost::storeTo(const QString& fileName, std::chrono::milliseconds limit)
{
    requireDocument();
    BusyScope busy(*this);
    officeCall(QStringLiteral("guardar el documento"), limit, [&] {
        const uno::Reference<frame::XStorable> storable(m_session->model, uno::UNO_QUERY_THROW);
        const uno::Sequence<beans::PropertyValue> args =
            propertyValues({propertyValue("FilterName", uno::Any(toOUString(filterName(saveKindForName(fileName))))),
                            propertyValue("Overwrite", uno::Any(true))});
        const rtl::OUString url = fileUrl(fileName);
        // Captured by value for the same reason as in the load: a detached worker may outlive this
        // call.
        m_office.watchdog().runWaiting(QStringLiteral("guardar"), limit,
                                       [storable, url, args] { storable->storeToURL(url, args); });
    });
    // Covers a store that raised no error but left no file behind.
    if (!QFileInfo::exists(fileName))
        throw WordError(QStringLiteral("El procesador de textos no escribió el archivo %1").arg(fileName));
}

} // namespace tervio::office
