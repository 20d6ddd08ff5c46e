#include "ReportUpload.h"

#include "EditorSession.h"
#include "IEditorView.h"
#include "IWordProcessor.h"
#include "MessageBoxes.h"
#include "ServerUrl.h"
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
    return tempDir + SafeFileNamePart(tableName + u'.' + examId + u'.' + date.toString(QStringLiteral("yyyy.MM.dd")) +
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

namespace {

bool writeFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool UploadReport(EditorSession& session, IEditorView& view)
{
    // A second save while one is on its way would write and delete the same file under it.
    if (session.request(EditorSession::Request::Save) != EditorSession::Verdict::Accepted)
        return false;
    const EditorSession::Busy uploading(session, EditorSession::State::Uploading);
    // The window and its session may go while the server is awaited: nothing of theirs is touched then, and
    // the splash is closed through copies.
    const QPointer<EditorSession> alive(&session);
    const IEditorView::WaitSplash splash = view.waitSplash();

    // On the approved, normalised address, like every other request to the server.
    const QString url = ServerUrl::build(session.server(), QStringLiteral("tools/ulfile.php"));
    const QString fileName = UploadFileName(view.workFolder(), session.field(QStringLiteral("tabla")), session.examId(),
                                            QDate::currentDate());
    if (splash.show)
        splash.show(QStringLiteral("Espere..."));

    const auto cleanUp = qScopeGuard([&] {
        if (QFile::exists(fileName))
            QFile::remove(fileName);
        if (splash.close)
            splash.close();
    });

    IWordDocument* document = view.document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    // The server is about to hold newer text than the copy downloaded when the exam was opened.
    session.removeDownloadedCopy();
    if (splash.show)
        splash.show(QStringLiteral("Enviando archivo..."));
    QCoreApplication::processEvents();

    // Unchanged since the last successful upload: those bytes go again, the office need not store anything.
    const QByteArray stored = document->Saved() ? session.storedReport() : QByteArray();
    QByteArray bytes;
    if (!stored.isEmpty() && writeFile(fileName, stored)) {
        bytes = stored;
    } else {
        document->SaveAs(fileName);
        bytes = readFile(fileName);
    }
    session.setStoredReport({});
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

    session.setField(QStringLiteral("ID_M_USUARIO"), session.field(QStringLiteral("USUARIO")));
    session.setField(QStringLiteral("firma"), session.signature());
    session.setField(QStringLiteral("onsave"), QStringLiteral("camb_transcrito"));

    const QString reply =
        UploadFile(QStringLiteral("file"), fileName, url, session.fields().join(QStringLiteral("\r\n")));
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
    session.setReportOnServer(true);
    session.setStoredReport(bytes);
    return true;
}

} // namespace tervio::ReportUpload
