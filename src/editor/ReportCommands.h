#pragma once

namespace tervio {

class EditorSession;
class IEditorView;
class TfrmSigns;

// The report's commands over its session and the view's document. Each runs only when the session accepts
// it; an office error propagates to the caller, which shows it.
namespace ReportCommands {

// Uploads the report, then prints it; a print that fails after the upload says the report was saved.
void SaveAndPrint(EditorSession& session, IEditorView& view);
// Appends a Word file the user chooses to the end of the document, after a line break.
void InsertFile(EditorSession& session, IEditorView& view);
// Places the signature chosen in `signs` at the end of the document and keeps its name as the session's
// signature. Asks first when placeholders are left in the document; gives up without a word when the
// signatures window says why, or when the window went meanwhile.
void Sign(EditorSession& session, IEditorView& view, TfrmSigns& signs);

} // namespace ReportCommands
} // namespace tervio
