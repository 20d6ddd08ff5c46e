#include "MainEditorParts.h"

#include "OfficeWarmUp.h"
#include "LibreOfficeWordProcessor.h"
#include "TfrmMain.h"
#include "TfrmSplash.h"

namespace tervio {

EditorContext MainEditorContext(TfrmMain& main)
{
    EditorContext context;
    context.word = &office::ProgramWordProcessor();
    context.openWindows = &main.OpenWindows;
    context.focusWebWindow = [&main] { main.FocusWebWindow(); };
    context.popToTop = [&main](QWidget* window) { main.PopToTop(window); };
    context.tempDir = &main.TempDir;
    context.closingAll = &main.ClosingAll;
    context.soundAvailable = &main.SoundAvailable;
    context.mainClient = &main.IdHTTP1;
    // No dictation player yet: editors open as without sound.
    context.players = nullptr;
    context.showWaiting = [&main](const QString& title) {
        if (TfrmSplash* splash = frmSplash()) {
            splash->ShowWaiting(title);
            main.PopToTop(splash);
        }
    };
    context.closeWaiting = [] {
        if (TfrmSplash* splash = frmSplash())
            splash->hide();
    };
    context.uploadReport = [&main](TfrmEditor& editor) { return main.UploadReport(&editor); };
    return context;
}

} // namespace tervio
