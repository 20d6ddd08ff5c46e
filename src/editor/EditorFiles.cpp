/*
 * Builds the file names, request addresses and caption the editor uses, and tests whether a file
 * starts like a Word document. The functions keep no state and work from their arguments, except
 * that WorkFolder starts from the program folder. ExamFileName relies on HostTag to keep equal
 * exam ids from different servers apart.
 */
#include "EditorFiles.h"

#include "FieldRoutines.h"
#include "NameValueList.h"
#include "ServerUrl.h"
#include "SystemRoutines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace tervio::EditorFiles {

bool HasDocumentSignature(const QByteArray& head)
{
    return head.size() >= 2 && (head.startsWith("PK") || head.startsWith("\xD0\xCF"));
}

bool FileHasDocumentSignature(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than two bytes gives a shorter array, which fails the test.
    return HasDocumentSignature(file.read(2));
}

QString UniqueFileName(const QString& folder, const QString& prefix, const QString& extension)
{
    QString name;
    do {
        name = folder + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + extension;
    } while (QFileInfo::exists(name));
    return name;
}

QString WorkFolder()
{
    const QString folder = ProgramFolder() + QStringLiteral("tmp/");
    // Permissions are set only right after this call has made the folder; one that already exists
    // keeps its own.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString HostTag(const QString& server)
{
    QString tag = FieldAt(server, QStringLiteral("/"), 2);
    const qsizetype colon = tag.indexOf(u':');
    if (colon >= 0)
        tag[colon] = u'_';
    return tag;
}

QString ExamFileName(const QString& tempDir, const QString& server, const QString& examId, const QString& extension)
{
    return tempDir + SafeFileNamePart(HostTag(server) + QStringLiteral("_report") + examId + u'.' + extension);
}

QString DownloadRequestUrl(const QString& server, const QString& sid, const QString& examId, const QString& table,
                           const QString& kind)
{
    return ServerUrl::build(server, QStringLiteral("tools/dlfile.php"),
                            {{QStringLiteral("sid"), sid},
                             {QStringLiteral("idx"), examId},
                             {QStringLiteral("tabla"), table},
                             {QStringLiteral("tipo"), kind}});
}

QString TemplateRequestUrl(const QString& server, const QString& antiCache)
{
    // The web server expects this request behind a doubled slash.
    return ServerUrl::build(server, QStringLiteral("/tools/informe.php"), {{QStringLiteral("id"), antiCache}});
}

QString ExamCaption(const NameValueList& props)
{
    const auto v = [&](const char* name) { return props.value(QString::fromLatin1(name)); };
    return v("NOMBRES") + u' ' + v("APELLIDOS") + QStringLiteral(" - ") + v("FECHA") + QStringLiteral(". ") +
           v("PROCEDIMIENTO") + u'(' + v("MODALIDAD") + QStringLiteral(") ");
}

} // namespace tervio::EditorFiles
