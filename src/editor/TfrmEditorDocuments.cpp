// Putting a document into the editor: a downloaded report, the server's template, the blank document, a
// file of the user's.
#include "EditorFiles.h"
#include "FileDownload.h"
#include "HttpClient.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TfProps.h"
#include "TfrmEditor.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace tervio {

namespace {

// Caption of the question boxes that confirmed() puts up.
const QString kAttention = QStringLiteral("Atención");
const QString kLoseDocument =
    QStringLiteral("El contenido actual será cambiado completamente.\r\r¿Está seguro(a) de querer perder el "
                   "documento actual?");
const QString kLoseLinkedDocument =
    QStringLiteral("El contenido actual será cambiado completamente.\r¿Está seguro(a) de querer perder el "
                   "documento actual?");

// True for a Yes answer alone. Callers negate it and return at once, so with any other result the
// current document is left as it was.
bool confirmed(const QString& question)
{
    return MessageBoxes::ask(question, MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::Yes, kAttention) ==
           MessageBoxes::Yes;
}

// Work files hold patient data: only the user reads them.
void makePrivate(const QString& file)
{
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

// A window without a document counts as saved, so replacing nothing raises no question about
// unsaved work.
bool TfrmEditor::documentSaved()
{
    IWordDocument* document = Document();
    return document == nullptr || document->Saved();
}

// Returns false exactly when a std::exception was caught while loading. It is logged and not
// passed on, and the template takes the place of the file, so a caller must not treat the window's
// content as its own file after false.
bool TfrmEditor::OpenDocument(const QString& fileName, bool replaceFields)
{
    bool loaded = false;
    try {
        show();
        LoadDocument(fileName, replaceFields);
        // Any non-empty value of the field switches protection on, "0" as well as "1". This runs
        // after LoadDocument, which therefore still tested the flag's earlier value.
        m_session.setProtect(!m_session.field(QStringLiteral("protect")).isEmpty());
        if (!m_session.protect())
            EnableDocumentMenus(true);
        loaded = true;
    } catch (const std::exception& e) {
        AppLog().Write(QString::fromUtf8(e.what()));
        m_session.setReportOnServer(false);
        ShowCurtain();
        // With ask false the condition in LoadTemplate stops at its first operand, so this
        // fallback replaces the content without a question.
        LoadTemplate(false);
        FitWindow();
        EnableDocumentMenus(false);
    }
    enablePlayerTopTimer();
    return loaded;
}

// A missing file or one without a document signature ends the load by a plain return, not an
// exception. For a real document the order matters: it is hosted first, then filled, and protected
// last because filling still has to change its text.
void TfrmEditor::LoadDocument(const QString& fileName, bool replaceFields)
{
    if (!QFileInfo::exists(fileName))
        return;
    if (!EditorFiles::FileHasDocumentSignature(fileName)) {
        MessageBoxes::showMessage(QStringLiteral("Error en formato de documento"));
        return;
    }
    HostDocument(fileName);
    IWordDocument* document = Document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    // Marks the document as having changes to lose. OpenExam sets the flag back to true for a
    // report that has just come from the server.
    document->setSaved(false);
    if (replaceFields)
        ReplaceFields();
    if (m_session.protect())
        ProtectHostedDocument();
}

// Gives the path of a checked template in the work folder, or an empty string for each failure it
// handles. LoadTemplate takes the empty string as the signal to use the built-in blank document.
QString TfrmEditor::DownloadTemplate()
{
    const QString name =
        EditorFiles::UniqueFileName(EditorFiles::WorkFolder(), QStringLiteral("inf"), QStringLiteral(".docx"));
    HttpClient* client = m_context.mainClient;
    // The program's shared client is preferred. Without one the editor creates its own on first
    // need and keeps it for later calls.
    if (!client) {
        if (!m_ownClient)
            m_ownClient = std::make_unique<HttpClient>();
        client = m_ownClient.get();
    }
    const DownloadResult reply = DownloadToFile(
        *client, EditorFiles::TemplateRequestUrl(m_session.server(), AntiCacheValue()), name, DownloadKind::Template);
    if (!reply.ok) {
        AppLog().Write(QStringLiteral("Plantilla no disponible: ") + reply.errorText);
        // Only an oversized template is reported to the user; other failed downloads are just
        // logged, since the blank document steps in.
        if (reply.tooLarge)
            MessageBoxes::showMessage(reply.errorText);
        return {};
    }
    // Permissions can only be set on a file that exists, so this has to follow the download.
    makePrivate(name);
    // Rejected downloads stay in the work folder; only a document is used.
    if (!EditorFiles::FileHasDocumentSignature(name))
        return {};
    return name;
}

// With ask true the question appears if the server's report is loaded or there are unsaved
// changes. A saved document that is not the server's report is replaced silently.
void TfrmEditor::LoadTemplate(bool ask)
{
    if (ask && (m_session.reportOnServer() || !documentSaved()) && !confirmed(kLoseDocument))
        return;
    ShowCurtain();
    // The guard lifts the curtain on every way out, also when HostDocument throws.
    const auto uncover = qScopeGuard([this] { HideCurtain(); });
    QString file = DownloadTemplate();
    if (file.isEmpty()) {
        file = EditorFiles::UniqueFileName(EditorFiles::WorkFolder(), QStringLiteral("inf"), QStringLiteral(".docx"));
        ResourceToFile(QStringLiteral("emptyfile"), file);
        makePrivate(file);
    }
    HostDocument(file);
    // Recorded only once hosting has succeeded; after an exception the session keeps the earlier
    // file name.
    m_session.setTemplateFile(file);
}

void TfrmEditor::LoadCustomTemplate()
{
    const QString file = dlgOpen1Execute();
    if (file.isEmpty())
        return;
    const bool replace = AutoReplaceEnabled();
    if (OpenDocument(file, replace)) {
        // The user's file starts out as unsaved, so a later replacement asks before dropping it.
        if (IWordDocument* document = Document())
            document->setSaved(false);
    }
}

// The two questions are independent. With the server's report loaded, a linked host and unsaved
// changes, the user has to say yes twice before the file dialog opens.
void TfrmEditor::mniCargarpatron1Click()
{
    if (!accepts(EditorSession::Request::CustomTemplate))
        return;
    if (m_session.reportOnServer() && !confirmed(kLoseDocument))
        return;
    if (m_host->IsLinked() && !documentSaved() && !confirmed(kLoseLinkedDocument))
        return;
    LoadCustomTemplate();
}

void TfrmEditor::mniNuevo1Click()
{
    if (!accepts(EditorSession::Request::BlankReport))
        return;
    // LoadTemplate can wait in a message box, and the window may be destroyed meanwhile. QPointer
    // turns null then, which the test after the call relies on.
    const QPointer<TfrmEditor> alive(this);
    LoadTemplate(true);
    // Also when the user kept the document: the server's report no longer counts as what the window holds.
    if (alive)
        m_session.setReportOnServer(false);
}

} // namespace tervio
