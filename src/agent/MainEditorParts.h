#pragma once

#include "DictationPlayerFactory.h"
#include "EditorContext.h"

namespace tervio {

class HttpClient;
class ISoundLibrary;

// The editors' pieces the main window owns: one dictation player factory over the program's sound for every
// editor, and the context each editor gets (the program's state, the word processor, the main HTTP client,
// the wait splash, the signatures window).
class MainEditorParts
{
public:
    MainEditorParts(ProgramState& program, ISoundLibrary& sound, HttpClient& mainClient);

    MainEditorParts(const MainEditorParts&) = delete;
    MainEditorParts& operator=(const MainEditorParts&) = delete;

    // The context of a new editor. The splash and the signatures window are made after the main window:
    // those of the moment.
    EditorContext context();

private:
    ProgramState& m_program;
    HttpClient& m_mainClient;
    DictationPlayerFactory m_players;
};

} // namespace tervio
