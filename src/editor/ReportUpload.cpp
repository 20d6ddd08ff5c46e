#include "ReportUpload.h"

#include "EditorFiles.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "ServerUrl.h"
#include "TfrmEditor.h"
#include "SystemRoutines.h"
#include "UploadFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>

namespace tervio::ReportUpload {

namespace {

const QString kOk = QStringLiteral("OK");

QString nameOf(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? line : line.left(eq);
}

} // namespace

QString UploadFileName(const QString& tempDir, const QString& table, const QString& examId, const QDate& date)
{
    const QString tableName = table.isEmpty() ? QStringLiteral("D_EXAMENES") : table;
    return tempDir + SafeFileNamePart(tableName + u'.' + examId + u'.' +
                                                    date.toString(QStringLiteral("yyyy.MM.dd")) +
                                                    QStringLiteral(".0.RTF.docx"));
}

void SetValue(QStringList& lines, const QString& name, const QString& value)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (nameOf(lines.at(i)).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (value.isEmpty())
            lines.removeAt(i);
        else
            lines[i] = name + u'=' + value;
        return;
    }
    if (!value.isEmpty())
        lines.append(name + u'=' + value);
}

bool UploadReport(TfrmEditor& editor)
{
    // A second save while one is on its way would write and delete the same file under it.
    if (editor.Uploading())
        return false;
    const TfrmEditor::UploadScope uploading(editor);
    const QPointer<TfrmEditor> alive(&editor);
    // Copies: the clean-up must not reach into an editor that went away while the server was awaited.
    const auto showWaiting = editor.Context().showWaiting;
    const auto closeWaiting = editor.Context().closeWaiting;

    // On the approved, normalised address, like every other request to the server.
    const QString url = ServerUrl::build(editor.Server, QStringLiteral("tools/ulfile.php"));
    const QString fileName =
        UploadFileName(editor.TempFolder(), NameValueList(editor.Props).value(QStringLiteral("tabla")),
                       editor.ExamId, QDate::currentDate());
    if (showWaiting)
        showWaiting(QStringLiteral("Espere..."));

    const auto cleanUp = qScopeGuard([&] {
        if (QFile::exists(fileName))
            QFile::remove(fileName);
        if (closeWaiting)
            closeWaiting();
    });

    IWordDocument* document = editor.Document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    if (!editor.ReportFile.isEmpty() && QFile::exists(editor.ReportFile))
        QFile::remove(editor.ReportFile);
    if (showWaiting)
        showWaiting(QStringLiteral("Enviando archivo..."));
    QCoreApplication::processEvents();

    document->SaveAs(fileName);
    // Marked saved before the wait for the server: typing during the upload clears it again, so text the
    // uploaded file lacks is never taken for saved. Until the server said "OK" it counts as changed.
    document->setSaved(true);
    auto keepChanged = qScopeGuard([document, alive] {
        try {
            if (alive)
                document->setSaved(false);
        } catch (const WordError&) {
            // the office is gone: its recovery reloads the document, marked changed
        }
    });

    const NameValueList props(editor.Props);
    SetValue(editor.Props, QStringLiteral("ID_M_USUARIO"), props.value(QStringLiteral("USUARIO")));
    SetValue(editor.Props, QStringLiteral("firma"), editor.Firma);
    SetValue(editor.Props, QStringLiteral("onsave"), QStringLiteral("camb_transcrito"));

    const QString reply =
        UploadFile(QStringLiteral("file"), fileName, url, editor.Props.join(QStringLiteral("\r\n")));
    if (!alive) {
        keepChanged.dismiss();
        return false;
    }
    if (reply != kOk) {
        keepChanged.dismiss();
        document->setSaved(false);
        MessageBoxes::showMessage(QStringLiteral("No se pudo enviar el archivo: \r\n") + reply);
        return false;
    }
    keepChanged.dismiss();
    editor.ReportFile = fileName;
    return true;
}

} // namespace tervio::ReportUpload
