#include "MainEditorParts.h"

#include "DictationPlayerFactory.h"
#include "OfficeWarmUp.h"
#include "LibreOfficeWordProcessor.h"
#include "TfrmMain.h"
#include "TfrmSigns.h"
#include "TfrmSplash.h"

namespace tervio {

namespace {

// One factory for every editor, owned by the main window.
IDictationPlayerFactory* DictationPlayers(TfrmMain& main)
{
    auto* players = main.findChild<DictationPlayerFactory*>(QString(), Qt::FindDirectChildrenOnly);
    if (!players)
        players = new DictationPlayerFactory(
            *main.services().sound, &main.ClosingAll, [&main](QWidget* window) { main.PopToTop(window); },
            PlayerSettings::DefaultFile(), main.UserName, &main);
    return players;
}

} // namespace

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
    context.players = DictationPlayers(main);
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
    context.signs = frmSigns();
    return context;
}

} // namespace tervio
