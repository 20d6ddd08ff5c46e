#pragma once

#include "IClosableWindow.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace tervio {

// What the program's windows share: the work folders, the user, whether sound works, whether the program
// is closing its windows, the recorder the hotkeys and the pedal drive, the windows the closing walk asks
// and the routines that move the keyboard between our windows and the browser. The composition root makes
// one before any window, and it outlives them all; a test makes its own. Main thread only.
class ProgramState
{
public:
    // The private temporary folder, with its trailing "/": where reports and dictations are downloaded.
    // Empty until the program has made it; windows then use the system's temporary folder.
    const QString& tempDir() const { return m_tempDir; }
    // Unsent dictations and takes being recorded, kept over a reboot (trailing "/"); empty likewise.
    const QString& stateDir() const { return m_stateDir; }
    void setWorkFolders(const QString& tempDir, const QString& stateDir)
    {
        m_tempDir = tempDir;
        m_stateDir = stateDir;
    }

    // The login name: whose choices the dictation players keep.
    const QString& userName() const { return m_userName; }
    void setUserName(const QString& name) { m_userName = name; }

    // The dictation player opens only when sound works.
    bool soundAvailable() const { return m_soundAvailable; }
    void setSoundAvailable(bool available) { m_soundAvailable = available; }

    // Set while the program closes its windows: only then may a player close, and a cancelled download
    // closes its editor without a question.
    bool closingAll() const { return m_closingAll; }
    void setClosingAll(bool closing) { m_closingAll = closing; }

    // The recorder the hotkeys and the pedal drive; none once it is gone.
    QWidget* currentRecorder() const { return m_currentRecorder.data(); }
    void setCurrentRecorder(QWidget* recorder) { m_currentRecorder = recorder; }

    // Editors and recorders add themselves here; the closing walk asks them.
    OpenWindowList& openWindows() { return m_openWindows; }
    const OpenWindowList& openWindows() const { return m_openWindows; }

    // Keyboard focus between our windows and the browser, given by the composition root. A routine not
    // given does nothing (false).
    struct FocusRoutines
    {
        // Brings the web application's browser window back (an editor or a recorder closes).
        std::function<void()> focusWebWindow;
        // Puts a window above the others without activating it or keeping it on top.
        std::function<void(QWidget*)> popToTop;
        // Restores and activates a window; true when it now is the active window.
        std::function<bool(QWidget*)> forceForegroundWindow;
    };
    void setFocusRoutines(FocusRoutines routines) { m_focus = std::move(routines); }
    const FocusRoutines& focusRoutines() const { return m_focus; }
    void focusWebWindow() const
    {
        if (m_focus.focusWebWindow)
            m_focus.focusWebWindow();
    }
    void popToTop(QWidget* window) const
    {
        if (m_focus.popToTop)
            m_focus.popToTop(window);
    }
    bool forceForegroundWindow(QWidget* window) const
    {
        return m_focus.forceForegroundWindow && m_focus.forceForegroundWindow(window);
    }

private:
    QString m_tempDir;
    QString m_stateDir;
    QString m_userName;
    bool m_soundAvailable = false;
    bool m_closingAll = false;
    QPointer<QWidget> m_currentRecorder;
    OpenWindowList m_openWindows;
    FocusRoutines m_focus;
};

} // namespace tervio
