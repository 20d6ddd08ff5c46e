#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tervio {

// Which Qt platform the agent runs on. The office's window is embedded as an X11 child, and focus,
// placement and key grabs speak X11: in a Wayland session the agent runs through XWayland, unless
// the user chose a platform on purpose (QT_QPA_PLATFORM).
struct DesktopSession
{
    QString sessionType;    // "wayland", "x11" or "desconocida"
    QString chosenPlatform; // the platform to set before the application starts; empty: Qt's own choice
    bool userChoice = false;

    static DesktopSession FromEnvironment(const QProcessEnvironment& environment);

    // Sets QT_QPA_PLATFORM for the application about to start; Restore() takes it away again once the
    // application exists, so the programs the agent starts see the user's environment.
    void Apply() const;
    void Restore() const;

    // The log line, given the platform Qt ended up on.
    QString LogLine(const QString& runningPlatform) const;
};

} // namespace tervio
