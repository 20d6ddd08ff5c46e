/*
 * Saves copies of open editors' unsaved reports when the session ends, and later tells which of
 * them are news to the user. keepUnsaved writes the copies against one shared deadline; takeNew
 * compares their file times with that of a marker file in the same folder and then renews the
 * marker. The folder and its file times are the only state that passes between the two steps.
 */
#include "KeptReports.h"

#include "IWordProcessor.h"
#include "TLog.h"
#include "TfrmEditor.h"
#include "WorkFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace tervio::KeptReports {

namespace {

// Touched each time the user was told: copies written after it are news.
constexpr auto kToldMarker = ".avisados";

QString fileNameFor(const QString& examId, const QDateTime& now)
{
    QString exam = examId;
    // Anything but ASCII letters, digits, "_" and "-" becomes "_", so the id cannot add a path
    // separator or a dot: "12/A" gives "12_A".
    exam.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return QStringLiteral("informe %1 %2.docx")
        .arg(exam.isEmpty() ? QStringLiteral("sin examen") : exam.left(64),
             now.toString(QStringLiteral("yyyy-MM-dd HHmmss")));
}

} // namespace

QString folder()
{
    return WorkFolders::ensurePrivateFolder(WorkFolders::unsentState() + QStringLiteral("informes sin guardar"));
}

QStringList keepUnsaved(const QString& folder, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for all the editors, on a clock that changes to the system time do not move:
    // with a limit of 5000 ms, a first copy that takes 3000 leaves 2000 for the rest.
    const Clock::time_point deadline = Clock::now() + limit;
    const QDateTime now = QDateTime::currentDateTime();
    QStringList kept;
    for (TfrmEditor* editor : TfrmEditor::OpenEditors()) {
        IWordDocument* document = editor->Document();
        if (!document || !editor->NeedsSaving())
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        QString file = QDir(folder).filePath(fileNameFor(editor->Session().examId(), now));
        // All copies carry the same time, so two editors on one exam would collide; the second
        // gets " (2)" before the extension.
        for (int n = 2; QFileInfo::exists(file) || kept.contains(file); ++n)
            file = QDir(folder).filePath(fileNameFor(editor->Session().examId(), now)
                                             .replace(QStringLiteral(".docx"), QStringLiteral(" (%1).docx").arg(n)));
        try {
            // Thrown into the catch below, so a report that got no time is logged like a failed
            // copy and the loop goes on.
            if (left.count() <= 0)
                throw WordError(QStringLiteral("no quedó tiempo"));
            document->SaveCopy(file, left);
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
            kept.append(file);
            AppLog().Write(QStringLiteral("Fin de la sesión: informe sin guardar conservado en %1").arg(file));
        } catch (const WordError& error) {
            AppLog().Write(
                QStringLiteral("Fin de la sesión: no se pudo conservar el informe sin guardar del examen %1: %2")
                    .arg(editor->Session().examId(), QString::fromUtf8(error.what())));
        }
    }
    return kept;
}

QStringList takeNew(const QString& folder)
{
    const QDir dir(folder);
    const QString marker = dir.filePath(QString::fromLatin1(kToldMarker));
    // Without a marker this time is invalid, and every copy counts as new.
    const QDateTime told = QFileInfo(marker).lastModified();
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.docx")}, QDir::Files, QDir::Time | QDir::Reversed);
    QStringList fresh;
    for (const QFileInfo& file : files) {
        if (!told.isValid() || file.lastModified() > told)
            fresh.append(file.fileName());
    }
    if (!fresh.isEmpty()) {
        // Only the marker's modification time matters, so it is set explicitly. If that fails, the
        // same copies are announced again next time.
        QFile touch(marker);
        if (!touch.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !touch.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime))
            AppLog().Write(QStringLiteral("Informes sin guardar: no se pudo anotar el aviso en %1").arg(marker));
    }
    return fresh;
}

QString notice(const QString& folder, const QStringList& files)
{
    // Both texts go in with one arg call, so a "%2" inside the folder's path is not taken for the
    // second place.
    return QStringLiteral("Al terminar la sesión anterior había informes sin guardar. Se conservó una copia de "
                          "cada uno en la carpeta %1:\n\n%2")
        .arg(QDir::toNativeSeparators(folder), files.join(u'\n'));
}

} // namespace tervio::KeptReports
