#pragma once

#include <QByteArray>
#include <QString>

namespace tervio {

class NameValueList;

// Names, addresses and checks of the editor's files and requests, without a window.
namespace EditorFiles {

// The document signature test: a Word file begins with "PK" (.docx, a zip package) or the bytes D0 CF
// (.doc, a compound file). Fewer than two bytes never pass.
bool HasDocumentSignature(const QByteArray& head);
// The same test on a file's first two bytes; a file that cannot be read fails it.
bool FileHasDocumentSignature(const QString& fileName);

// folder + prefix + a new GUID (36 characters, without braces) + extension, naming no existing file.
QString UniqueFileName(const QString& folder, const QString& prefix, const QString& extension);
// The program folder's "tmp/" (created when missing, private to the user): templates and blank documents.
QString WorkFolder();

// Field 2 of the server address cut at "/" with its first ":" made "_": http://host:8080/ris/ -> host_8080.
QString HostTag(const QString& server);
// Where an exam's report or dictation is downloaded: tempDir + host tag + "_report" + id + "." + extension.
// Characters that could lead out of the folder ("/", "\", control characters) become "_".
QString ExamFileName(const QString& tempDir, const QString& server, const QString& examId, const QString& extension);

// The download request of an exam's report ("RTF") or dictation ("SND"), on the normalised server with
// each value percent-encoded; empty when the server is no valid base.
QString DownloadRequestUrl(const QString& server, const QString& sid, const QString& examId, const QString& table,
                           const QString& kind);
// The template request: the normalised server + "/tools/informe.php?id=" + anti-cache value.
QString TemplateRequestUrl(const QString& server, const QString& antiCache);

// The editor's caption: "NOMBRES APELLIDOS - FECHA. PROCEDIMIENTO(MODALIDAD) ".
QString ExamCaption(const NameValueList& props);

} // namespace EditorFiles
} // namespace tervio
