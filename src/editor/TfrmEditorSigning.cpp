// Signing the report and appending other Word files to it.
#include "TfrmEditor.h"

#include "FieldReplacement.h"
#include "MessageBoxes.h"
#include "SignatureEntries.h"
#include "TfrmSigns.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>

namespace tervio {

namespace {

constexpr double kSignatureWidth = 160.0; // points
constexpr int kSignatureGap = 16;         // points between the end of the text and the signature's top

} // namespace

TfrmSigns& TfrmEditor::Signs()
{
    if (m_context.signs)
        return *m_context.signs;
    if (!m_ownSigns)
        m_ownSigns = std::make_unique<TfrmSigns>();
    return *m_ownSigns;
}

bool TfrmEditor::confirmUnfilledFields(IWordDocument& document)
{
    QStringList unfilled;
    for (const QString& found : document.FindAll(FieldReplacement::PlaceholderPattern())) {
        if (!unfilled.contains(found))
            unfilled.append(found);
    }
    if (unfilled.isEmpty())
        return true;
    return MessageBoxes::ask(SignatureEntries::UnfilledFieldsQuestion(unfilled), MessageBoxes::Yes | MessageBoxes::No,
                             MessageBoxes::No, QStringLiteral("Agregar firma"),
                             MessageBoxes::Kind::Question) == MessageBoxes::Yes;
}

void TfrmEditor::mniAgregarfirma1Click()
{
    // One signing at a time in the whole program: the signatures window is shared, and the office can hand
    // the shortcut over while it is up.
    for (const TfrmEditor* editor : OpenEditors()) {
        if (editor->m_signing > 0)
            return;
    }
    if (!confirmUnfilledFields(requireDocument()))
        return;
    const SigningScope signing(*this);
    const QPointer<TfrmEditor> alive(this);

    TfrmSigns& signs = Signs();
    signs.ServerAddress = Server;
    signs.ExamId = ExamId;
    signs.SessionId = Sid;
    signs.TempDir = tempDir();
    signs.SignatureValid = true;
    if (!signs.LoadSignatures() && signs.exec() != QDialog::Accepted)
        return;
    // Abandoned without a word: the signatures window has told the user why.
    if (!alive || !signs.SignatureValid)
        return;

    const QString entry = signs.Entry(signs.SelectedRow());
    const QString pictureFile = tempDir() + QStringLiteral("sign.gif");
    const auto removePicture = qScopeGuard([pictureFile] { QFile::remove(pictureFile); });
    // The picture as the server sent it; with none shown nothing is written and the insertion fails.
    if (!signs.PictureData().isEmpty()) {
        QFile picture(pictureFile);
        if (!picture.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            picture.write(signs.PictureData()) != signs.PictureData().size())
            throw WordError(QStringLiteral("No se pudo escribir la imagen de la firma: %1").arg(picture.errorString()));
    }

    IWordSelection& selection = requireDocument().Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    const int top = static_cast<int>(selection.Information(wdVerticalPositionRelativeToPage)) + kSignatureGap;
    selection.AddFloatingPicture({pictureFile, QStringLiteral("firma-") + entry, kSignatureWidth, double(top)});
    Firma = SignatureEntries::Name(entry);
}

void TfrmEditor::A1Click()
{
    const QString fileName = dlgOpen1Execute();
    if (fileName.isEmpty())
        return;
    IWordSelection& selection = requireDocument().Application().Selection();
    selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
    selection.InsertBreak(wdLineBreak);
    try {
        selection.InsertFile(fileName);
    } catch (const WordError& e) {
        MessageBoxes::showMessage(QStringLiteral("No fue posible insertar el archivo ") + fileName +
                                  QStringLiteral("\r\n\r\n") + e.message());
    }
}

} // namespace tervio
