#include "EditorOpener.h"

#include "MessageBoxes.h"
#include "NameValueList.h"
#include "TLog.h"
#include "TfrmEditor.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace tervio::EditorOpener {

namespace {

void bringBack(TfrmEditor& editor)
{
    if (editor.isMinimized())
        editor.showNormal();
    else if (editor.isVisible())
        editor.raise();
    editor.activateWindow();
    editor.Reactivate();
}

// The steps after the exam was opened: the template filled when there is no report, then the window shown,
// its document marked saved, its commands enabled and its activation timer started.
void finishOpening(const EditorContext& context, TfrmEditor& editor, TfrmEditor::OpenOutcome outcome)
{
    if (outcome == TfrmEditor::OpenOutcome::NoReport) {
        // Shown first, so the office draws into a mapped window; the curtain stays up until the exam's data
        // is in.
        editor.show();
        editor.LoadTemplate(false);
        editor.ShowCurtain();
        editor.ReplaceFields();
        editor.HideCurtain();
    }
    editor.show();
    editor.FitWindow();
    if (IWordDocument* document = editor.Document())
        document->setSaved(true);
    context.program.popToTop(&editor);
    editor.EnableDocumentMenus(true);
    editor.Reactivate();

    // What was opened, without the patient's data: the exam, the kind of document, its state.
    QString exam = editor.Session().examId();
    for (QChar& c : exam) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    IWordDocument* document = editor.Document();
    AppLog().Write(
        QStringLiteral("Editor del examen %1: %2, %3, %4 campos sin completar")
            .arg(exam,
                 outcome == TfrmEditor::OpenOutcome::ReportLoaded ? QStringLiteral("informe guardado")
                                                                  : QStringLiteral("plantilla"),
                 document && document->Saved() ? QStringLiteral("sin cambios") : QStringLiteral("con cambios"))
            .arg(editor.Session().missingFields().size()));
}

} // namespace

TfrmEditor* FindOpenEditor(const QString& text)
{
    const NameValueList props = NameValueList::fromText(text);
    const QString server = props.value(QStringLiteral("server"));
    const QString id = props.value(QStringLiteral("id"));
    if (server.isEmpty() || id.isEmpty())
        return nullptr;
    for (TfrmEditor* editor : TfrmEditor::OpenEditors()) {
        if (editor->Session().examId() == id && editor->Session().server() == server)
            return editor;
    }
    return nullptr;
}

TfrmEditor* OpenEditor(const EditorContext& context, const QString& commandText)
{
    if (!context.word || !context.word->IsInstalled())
        return nullptr;
    if (TfrmEditor* open = FindOpenEditor(commandText)) {
        bringBack(*open);
        return open;
    }

    auto* editor = new TfrmEditor(context);
    const QPointer<TfrmEditor> alive = editor; // the opening runs the event loop: the window may go meanwhile
    editor->PlaceOnPrimaryScreen();

    try {
        bool keep = false;
        {
            const EditorSession::Busy opening(editor->Session(), EditorSession::State::Opening);
            const TfrmEditor::OpenOutcome outcome = editor->OpenExam(NameValueList::fromText(commandText).lines());
            if (!alive)
                return nullptr;
            if (outcome != TfrmEditor::OpenOutcome::Cancelled && !editor->Session().destroyRequested())
                finishOpening(context, *editor, outcome);
            keep = alive && outcome != TfrmEditor::OpenOutcome::Cancelled && !editor->Session().destroyRequested();
        }
        if (!keep) {
            if (alive) {
                editor->hide();
                delete editor;
            }
            return nullptr;
        }
    } catch (const std::exception& e) {
        // Nothing has been typed in a window that has just been made: it goes, and the user is told why.
        const QString message = QString::fromUtf8(e.what());
        AppLog().Write(QStringLiteral("No se pudo abrir el informe: ") + message);
        if (alive) {
            editor->hide();
            delete editor;
        }
        MessageBoxes::showError(QStringLiteral("No se pudo abrir el informe.\r\n") + message);
        return nullptr;
    }
    return editor;
}

EditorWindow EditorOfWindow(quintptr window)
{
    if (window == 0)
        return {};
    for (TfrmEditor* editor : TfrmEditor::OpenEditors()) {
        if (editor->internalWinId() == window)
            return {true, editor->Player()};
    }
    return {};
}

int UnsavedEditorCount()
{
    const QList<TfrmEditor*> editors = TfrmEditor::OpenEditors();
    return static_cast<int>(
        std::count_if(editors.cbegin(), editors.cend(), [](TfrmEditor* editor) { return editor->NeedsSaving(); }));
}

} // namespace tervio::EditorOpener
