// Opening an exam: its values, caption, the stored report and the dictation.
#include "EditorFiles.h"
#include "IDictationPlayerFactory.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TfrmDownload.h"
#include "TfrmEditor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace tervio {

namespace {

// Returned by DownloadExamFile in place of a path when the download dialog was not accepted. It
// keeps a cancelled download apart from an empty result, which means there is no file.
const QString kExit = QStringLiteral("EXIT");

} // namespace

// The program's own setting wins; the system's temporary folder is the fallback.
QString TfrmEditor::tempDir() const
{
    if (!m_context.program.tempDir().isEmpty())
        return m_context.program.tempDir();
    return GetTempDirectory();
}

// Works in a fixed order: exam values, report, dictation. Cancelling either download ends the
// opening with Cancelled, while a missing dictation leaves the outcome of the report step
// unchanged.
TfrmEditor::OpenOutcome TfrmEditor::OpenExam(const QStringList& fields)
{
    m_session.setFields(fields);
    m_session.readExam();
    // A list holding nothing but empty strings also joins to an empty text, so the window keeps
    // its title in that case.
    if (!m_session.fields().join(QString()).isEmpty())
        setWindowTitle(EditorFiles::ExamCaption(NameValueList(m_session.fields())));
    const QString server = m_session.server();
    const QString table = m_session.table();
    const QString examId = m_session.examId();

    OpenOutcome outcome = OpenOutcome::NoReport;
    m_session.setReportOnServer(false);
    // "docx" only names the local file, while "RTF" is the kind sent in the request.
    QString file = DownloadExamFile(server, table, QStringLiteral("docx"), QStringLiteral("RTF"), examId);
    AppLog().Write(file);
    // DownloadExamFile has already called closeNow() at this point, so nothing more is done with
    // the window.
    if (file == kExit)
        return OpenOutcome::Cancelled;
    // An empty reply, an error page or a truncated body is no report: the template is used instead.
    if (QFileInfo::exists(file) && !EditorFiles::FileHasDocumentSignature(file))
        QFile::remove(file);
    if (!file.isEmpty()) {
        outcome = OpenOutcome::ReportLoaded;
        // The path can outlive its file. An error page saved as docx is deleted by the signature
        // check above, so this test fails, the path is cleared, and the session records no report
        // on the server.
        if (QFileInfo::exists(file)) {
            if (OpenDocument(file, false)) {
                // OpenDocument reads the protect field only after LoadDocument has made its own
                // check, so protection that was switched on there is applied here.
                if (m_session.protect())
                    ProtectHostedDocument();
                // LoadDocument marked the document as changed; a stored report just opened holds
                // no edits of the user, so the mark is taken back.
                if (IWordDocument* document = Document())
                    document->setSaved(true);
            }
        } else {
            file.clear();
            outcome = OpenOutcome::NoReport;
        }
        m_session.setDownloadedCopy(file);
        m_session.setReportOnServer(!file.isEmpty());
    }

    // Drops the path of an earlier exam's dictation before the new request.
    m_session.setAudioFile({});
    file = DownloadExamFile(server, table, QStringLiteral("mp3"), QStringLiteral("SND"), examId);
    if (file == kExit)
        return OpenOutcome::Cancelled;
    if (!file.isEmpty()) {
        m_session.setAudioFile(file);
        // A file of 0 or 1 byte counts as no dictation and is deleted, and its path is forgotten.
        if (QFileInfo::exists(file) && QFileInfo(file).size() < 2) {
            QFile::remove(file);
            m_session.setAudioFile({});
        } else if (m_context.program.soundAvailable() && m_context.players && QFileInfo::exists(file) && !m_player) {
            // The player may call back after the editor is gone; the guarded pointer makes that
            // call do nothing.
            const QPointer<TfrmEditor> alive(this);
            m_player = m_context.players->OpenPlayer(this, file, [alive] {
                if (alive)
                    alive->GiveKeyboardToDocument();
            });
        }
    }
    return outcome;
}

// Has three results: the path of an existing file, an empty string when nothing was stored or an
// error occurred, and kExit when the dialog was not accepted.
QString TfrmEditor::DownloadExamFile(const QString& server, const QString& table, const QString& extension,
                                     const QString& kind, const QString& identifier)
{
    QString result;
    // Declared outside the try block so that both the handler and the cancel branch can delete a
    // partly written file.
    QString target;
    {
        // The inner block ends the dialog's life, and restores the cursor, before closeNow() can
        // close the editor below.
        TfrmDownload download;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto cursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        try {
            download.DownloadUrl = EditorFiles::DownloadRequestUrl(server, m_session.sid(), identifier, table, kind);
            target = EditorFiles::ExamFileName(tempDir(), server, identifier, extension);
            download.TargetFile = target;
            download.Kind = kind == QLatin1String("SND") ? DownloadKind::Dictation : DownloadKind::Report;
            download.setWindowTitle(QStringLiteral("Descargando..."));
            const int answer = download.exec();
            // An accepted dialog without a file on disk leaves the result empty, which OpenExam
            // reads as nothing stored.
            if (answer == QDialog::Accepted && QFileInfo::exists(target))
                result = target;
            else if (answer != QDialog::Accepted)
                result = kExit;
            if (result == kExit)
                AppLog().Write(QStringLiteral("Descarga interrumpida (%1)").arg(kind));
            if (download.tooLarge())
                MessageBoxes::showMessage(download.errorText());
        } catch (const std::exception& e) {
            AppLog().Write(QStringLiteral("Descarga (%1): %2").arg(kind, QString::fromLocal8Bit(e.what())));
            // The target is still empty if the exception came before its name was built.
            if (!target.isEmpty())
                QFile::remove(target);
            result.clear();
        }
    }
    if (result == kExit) {
        QFile::remove(target);
        // The close is the program's own: ClosingAll holds for it and is given back its value afterwards.
        ProgramState& program = m_context.program;
        const bool before = program.closingAll();
        // Has to be set before closeNow(), and the earlier value is put back instead of a plain
        // false, in case the program was already closing.
        program.setClosingAll(true);
        closeNow();
        program.setClosingAll(before);
    }
    return result;
}

} // namespace tervio
