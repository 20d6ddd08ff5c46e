// Opening an exam: its values, caption, the stored report and the dictation.
#include "TfrmEditor.h"

#include "EditorFiles.h"
#include "IDictationPlayerFactory.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TfrmDownload.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace tervio {

namespace {

const QString kExit = QStringLiteral("EXIT");

} // namespace

QString TfrmEditor::tempDir() const
{
    if (m_context.tempDir && !m_context.tempDir->isEmpty())
        return *m_context.tempDir;
    return GetTempDirectory();
}

TfrmEditor::OpenOutcome TfrmEditor::OpenExam()
{
    const NameValueList props(Props);
    ExamId = props.value(QStringLiteral("id"));
    Server = props.value(QStringLiteral("server"));
    Sid = props.value(QStringLiteral("sid"));
    ProtectDocument = !props.value(QStringLiteral("protect")).isEmpty();
    Tabla = props.value(QStringLiteral("tabla"));
    if (Tabla.isEmpty())
        Tabla = QStringLiteral("D_EXAMENES");
    if (!Props.join(QString()).isEmpty())
        setWindowTitle(EditorFiles::ExamCaption(props));

    OpenOutcome outcome = OpenOutcome::NoReport;
    ReportFile.clear();
    QString file = DownloadExamFile(Server, Tabla, QStringLiteral("docx"), QStringLiteral("RTF"), ExamId);
    AppLog().Write(file);
    if (file == kExit)
        return OpenOutcome::Cancelled;
    // An empty reply, an error page or a truncated body is no report: the template is used instead.
    if (QFileInfo::exists(file) && !EditorFiles::FileHasDocumentSignature(file))
        QFile::remove(file);
    if (!file.isEmpty()) {
        outcome = OpenOutcome::ReportLoaded;
        if (QFileInfo::exists(file)) {
            if (OpenDocument(file, false)) {
                if (ProtectDocument)
                    ProtectHostedDocument();
                if (IWordDocument* document = Document())
                    document->setSaved(true);
            }
        } else {
            file.clear();
            outcome = OpenOutcome::NoReport;
        }
        ReportFile = file;
    }

    AudioFile.clear();
    file = DownloadExamFile(Server, Tabla, QStringLiteral("mp3"), QStringLiteral("SND"), ExamId);
    if (file == kExit)
        return OpenOutcome::Cancelled;
    if (!file.isEmpty()) {
        AudioFile = file;
        if (QFileInfo::exists(file) && QFileInfo(file).size() < 2) {
            QFile::remove(file);
            AudioFile.clear();
        } else if (m_context.soundAvailable && *m_context.soundAvailable && m_context.players &&
                   QFileInfo::exists(file) && !Player) {
            Player = m_context.players->OpenPlayer(this, file);
        }
    }
    return outcome;
}

QString TfrmEditor::DownloadExamFile(const QString& server, const QString& table, const QString& extension,
                                     const QString& kind, const QString& identifier)
{
    QString result;
    QString target;
    {
        TfrmDownload download;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto cursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        try {
            download.DownloadUrl = EditorFiles::DownloadRequestUrl(server, Sid, identifier, table, kind);
            target = EditorFiles::ExamFileName(tempDir(), server, identifier, extension);
            download.TargetFile = target;
            download.Kind = kind == QLatin1String("SND") ? DownloadKind::Dictation : DownloadKind::Report;
            download.setWindowTitle(QStringLiteral("Descargando..."));
            const int answer = download.exec();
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
            if (!target.isEmpty())
                QFile::remove(target);
            result.clear();
        }
    }
    if (result == kExit) {
        QFile::remove(target);
        // The close is the program's own: ClosingAll holds for it and is given back its value afterwards.
        bool unused = false;
        bool& closingAll = m_context.closingAll ? *m_context.closingAll : unused;
        const bool before = closingAll;
        closingAll = true;
        closeNow();
        closingAll = before;
    }
    return result;
}

} // namespace tervio
