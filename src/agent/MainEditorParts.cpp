/*
 * Gathers into one EditorContext what an editor borrows: pointers to the shared player factory and
 * HTTP client, and callbacks for the wait splash. The context points into this object, which
 * therefore has to outlive its use.
 */
#include "MainEditorParts.h"

#include "LibreOfficeWordProcessor.h"
#include "OfficeWarmUp.h"
#include "TfrmSigns.h"
#include "TfrmSplash.h"

namespace tervio {

MainEditorParts::MainEditorParts(ProgramState& program, ISoundLibrary& sound, HttpClient& mainClient)
    : m_program(program), m_mainClient(mainClient), m_players(sound, program, PlayerSettings::DefaultFile())
{
}

EditorContext MainEditorParts::context()
{
    EditorContext context(m_program);
    context.word = &office::ProgramWordProcessor();
    context.mainClient = &m_mainClient;
    context.players = &m_players;
    context.showWaiting = [this](const QString& title) {
        // Asked again at each call, so a context made before the splash still finds it; with no
        // splash, nothing happens.
        if (TfrmSplash* splash = frmSplash()) {
            splash->ShowWaiting(title);
            m_program.popToTop(splash);
        }
    };
    context.closeWaiting = [] {
        if (TfrmSplash* splash = frmSplash())
            splash->hide();
    };
    context.signs = frmSigns();
    return context;
}

} // namespace tervio
