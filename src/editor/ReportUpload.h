#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace tervio {

class EditorSession;
class IEditorView;

// Saving a report: the hosted document written to a .docx in the temporary folder and sent to the web
// server with the editor's session properties; the local file never stays behind.
namespace ReportUpload {

// tempDir + table + "." + examId + "." + date as yyyy.mm.dd + ".0.RTF.docx"; table "D_EXAMENES" when empty.
// Characters that could lead out of the folder ("/", "\", control characters) become "_".
QString UploadFileName(const QString& tempDir, const QString& table, const QString& examId, const QDate& date);

// Sets name=value in a list of name=value lines: the first line of that name (letter case ignored) is
// replaced, or a line is added at the end; an empty value removes that line.
void SetValue(QStringList& lines, const QString& name, const QString& value);

// Uploads the view's document with the session's fields (the wait splash meanwhile); true when the server
// answered exactly "OK", and the report counts as stored then. Any other reply is shown to the user and
// leaves the document marked changed. Refused (false) while the session refuses a save. An office error
// propagates after the clean-up.
bool UploadReport(EditorSession& session, IEditorView& view);

} // namespace ReportUpload
} // namespace tervio
