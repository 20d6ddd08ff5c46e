#pragma once

#include "EditorContext.h"

#include <QString>
#include <QtGlobal>

class QWidget;

namespace tervio {

class TfrmEditor;

// The agent's side of the editor command: one editor per exam of a server.
namespace EditorOpener {

// The open editor of the exam that `text` (name=value lines) names by "server" and "id" (compared exactly);
// none when either is empty or no editor holds that exam.
TfrmEditor* FindOpenEditor(const QString& text);

// Brings back the editor already open for the exam, or creates one for the session properties in
// `commandText`, opens the exam in it and shows it. Returns the editor shown, or null when nothing is shown
// (no word processor, a cancelled download, an error that was reported to the user).
TfrmEditor* OpenEditor(const EditorContext& context, const QString& commandText);

// The open editor whose native window is `window`: whether there is one, and its dictation player (null
// when it has none).
struct EditorWindow
{
    bool found = false;
    QWidget* player = nullptr;
};
EditorWindow EditorOfWindow(quintptr window);

// How many open editors hold a report the server does not have as it stands.
int UnsavedEditorCount();

} // namespace EditorOpener
} // namespace tervio
