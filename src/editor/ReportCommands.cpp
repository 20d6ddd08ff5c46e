/*
 * Carries out the print, insert and sign commands on the view's document, each after asking the
 * session whether it may run. Uploads and dialogs can let events run, and the session may be
 * destroyed meanwhile; each command therefore holds a QPointer to it and checks that before going
 * on. The document is fetched from the view again after such a wait, not kept across it.
 */
#include "ReportCommands.h"

#include "EditorSession.h"
#include "FieldReplacement.h"
#include "IEditorView.h"
#include "IWordProcessor.h"
#include "MessageBoxes.h"
#include "ReportUpload.h"
#include "SignatureEntries.h"
#include "TLog.h"
#include "TfrmSigns.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>

namespace tervio::ReportCommands {

namespace {

using Request = EditorSession::Request;

constexpr double kSignatureWidth = 160.0; // points
constexpr int kSignatureGap = 16;         // points between the end of the text and the signature's top

bool accepted(EditorSession& session, Request request)
{
    return session.request(request) == EditorSession::Verdict::Accepted;
}

// Turns a null document into a WordError, so the commands can use the result without a check of
// their own.
IWordDocument& requireDocument(IEditorView& view)
{
    IWordDocument* document = view.document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    return *document;
}

// True when signing may go on: no placeholder is left in the document, or the user signs anyway.
bool confirmUnfilledFields(IWordDocument& document)
{
    // A placeholder used several times in the text is named once in the question.
    QStringList unfilled;
    for (const QString& found : document.FindAll(FieldReplacement::PlaceholderPattern())) {
        if (!unfilled.contains(found))
            unfilled.append(found);
    }
    if (unfilled.isEmpty())
        return true;
    // Any answer other than Yes stops the signing.
    return MessageBoxes::ask(SignatureEntries::UnfilledFieldsQuestion(unfilled), MessageBoxes::Yes | MessageBoxes::No,
                             MessageBoxes::No, QStringLiteral("Agregar firma"),
                             MessageBoxes::Kind::Question) == MessageBoxes::Yes;
}

} // namespace

void SaveAndPrint(EditorSession& session, IEditorView& view)
{
    if (!accepted(session, Request::Print))
        return;
    const QPointer<EditorSession> alive(&session);
    // The upload makes its own Save request to the session, so it can be refused even after Print
    // was accepted. The report is printed only when the upload returned true and the session still
    // exists.
    if (!ReportUpload::UploadReport(session, view) || !alive)
        return;
    try {
        requireDocument(view).PrintOut();
    } catch (const WordError& e) {
        // The report is on the server by now: say so, so nobody saves it again for nothing.
        MessageBoxes::showError(QStringLiteral("El informe se guardó, pero no se pudo imprimir:\r\n") + e.message());
    }
}

void InsertFile(EditorSession& session, IEditorView& view)
{
    if (!accepted(session, Request::Insert))
        return;
    const QPointer<EditorSession> alive(&session);
    const QString fileName = view.chooseDocumentFile();
    if (fileName.isEmpty() || !alive)
        return;
    // Outside the try block: an error while moving to the end or adding the break goes to the
    // caller, while a failed file insertion is shown here with the file's name.
    IWordSelection& selection = requireDocument(view).Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    selection.InsertBreak(wdLineBreak);
    try {
        selection.InsertFile(fileName);
    } catch (const WordError& e) {
        MessageBoxes::showMessage(QStringLiteral("No fue posible insertar el archivo ") + fileName +
                                  QStringLiteral("\r\n\r\n") + e.message());
    }
}

void Sign(EditorSession& session, IEditorView& view, TfrmSigns& signs)
{
    if (!accepted(session, Request::Sign))
        return;
    if (!confirmUnfilledFields(requireDocument(view)))
        return;
    // Taken only after the question about placeholders, so answering No never puts the session in
    // the Signing state.
    const EditorSession::Busy signing(session, EditorSession::State::Signing);
    const QPointer<EditorSession> alive(&session);

    const QString workFolder = view.workFolder();
    signs.ServerAddress = session.server();
    signs.ExamId = session.examId();
    signs.SessionId = session.sid();
    signs.TempDir = workFolder;
    // Set before the window runs and read after it, so a false left by an earlier signing cannot
    // stop this one.
    signs.SignatureValid = true;
    // The dialog is opened only when LoadSignatures returns false; when it returns true, the
    // selected row is used without asking.
    if (!signs.LoadSignatures() && signs.exec() != QDialog::Accepted)
        return;
    // Abandoned without a word: the signatures window has told the user why.
    if (!alive || !signs.SignatureValid)
        return;

    const QString entry = signs.Entry(signs.SelectedRow());
    const QString pictureFile = workFolder + QStringLiteral("sign.gif");
    // Set up before the file is written, so the picture is removed on every way out, including a
    // partial write or an office error.
    const auto removePicture = qScopeGuard([pictureFile] { QFile::remove(pictureFile); });
    // The picture as the server sent it; with none shown nothing is written and the insertion fails.
    if (!signs.PictureData().isEmpty()) {
        // The file object lives only in this block: its end closes the file and flushes the buffer
        // before the office is given the path.
        QFile picture(pictureFile);
        if (!picture.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            picture.write(signs.PictureData()) != signs.PictureData().size())
            throw WordError(QStringLiteral("No se pudo escribir la imagen de la firma: %1").arg(picture.errorString()));
    }

    IWordSelection& selection = requireDocument(view).Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    // Read after GoTo, as the position is that of the selection: text ending at 300 points puts
    // the picture's top at 316.
    const int top = static_cast<int>(selection.Information(wdVerticalPositionRelativeToPage)) + kSignatureGap;
    selection.AddFloatingPicture({pictureFile, QStringLiteral("firma-") + entry, kSignatureWidth, double(top)});
    // Reached only when the picture was placed, so an error above leaves the session's previous
    // signature. UploadReport sends this name as the "firma" field.
    session.setSignature(SignatureEntries::Name(entry));
    AppLog().Write(QStringLiteral("Firma colocada: %1").arg(SignatureEntries::Name(entry)));
}

} // namespace tervio::ReportCommands
