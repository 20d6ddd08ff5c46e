#pragma once

#include "IClosableWindow.h"

#include <QString>

#include <functional>

class QWidget;

namespace tervio {

class HttpClient;
class IDictationPlayerFactory;
class IWordProcessor;
class TfrmSigns;

// What an editor needs from the rest of the program (the main window's fields and routines). Members
// left empty fall back to a plain behaviour: no player, no splash, the system's temporary folder.
struct EditorContext
{
    IWordProcessor* word = nullptr;
    // The program's list of windows asked before it ends; the editor adds and removes itself.
    OpenWindowList* openWindows = nullptr;
    // Brings the web application's browser window back (when the editor closes).
    std::function<void()> focusWebWindow;
    // Puts a window above the others without activating it.
    std::function<void(QWidget*)> popToTop;

    // TempDir, with its trailing "/": where the exam's report and dictation are downloaded.
    const QString* tempDir = nullptr;
    // ClosingAll: set while the program closes its windows (a cancelled download closes the editor).
    bool* closingAll = nullptr;
    // SoundAvailable: the dictation player opens only when sound works.
    const bool* soundAvailable = nullptr;
    // The main window's HTTP client: the template request carries the cookies of the properties request.
    HttpClient* mainClient = nullptr;
    // Opens the exam's dictation player; none until a player exists.
    IDictationPlayerFactory* players = nullptr;
    // The wait splash: shown with a title (and raised), then closed.
    std::function<void(const QString& title)> showWaiting;
    std::function<void()> closeWaiting;
    // The program's signatures window, which every editor re-uses; the editor makes its own when empty.
    TfrmSigns* signs = nullptr;
};

} // namespace tervio
