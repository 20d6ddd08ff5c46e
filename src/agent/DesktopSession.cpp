/*
 * Reads the session type from the environment and decides whether Qt must be told to use xcb.
 * FromEnvironment fills the structure; Apply has to run before the application object exists,
 * because Qt reads the variable while creating it, and Restore after that. LogLine then compares
 * the decision with the platform that is really running.
 */
#include "DesktopSession.h"

namespace tervio {

namespace {

const char* const PlatformVariable = "QT_QPA_PLATFORM";

} // namespace

DesktopSession DesktopSession::FromEnvironment(const QProcessEnvironment& environment)
{
    DesktopSession session;
    const QString declared = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    const bool hasX = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    const bool hasWayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    // Other declared values, such as "tty", are ignored in favour of the display variables.
    // WAYLAND_DISPLAY is tested before DISPLAY because a session with XWayland sets both.
    if (declared == QLatin1String("wayland") || declared == QLatin1String("x11"))
        session.sessionType = declared;
    else if (hasWayland)
        session.sessionType = QStringLiteral("wayland");
    else if (hasX)
        session.sessionType = QStringLiteral("x11");
    else
        session.sessionType = QStringLiteral("desconocida");

    // A variable that is set but empty does not count as a choice.
    session.userChoice = !environment.value(QString::fromLatin1(PlatformVariable)).isEmpty();
    // Without XWayland (no DISPLAY) there is nothing to choose: Qt's own platform, and the log says so.
    if (!session.userChoice && session.sessionType == QLatin1String("wayland") && hasX)
        session.chosenPlatform = QStringLiteral("xcb");
    return session;
}

void DesktopSession::Apply() const
{
    if (!chosenPlatform.isEmpty())
        qputenv(PlatformVariable, chosenPlatform.toLatin1());
}

void DesktopSession::Restore() const
{
    // Unsetting loses no user value: chosenPlatform is filled only when the variable was unset or
    // empty.
    if (!chosenPlatform.isEmpty())
        qunsetenv(PlatformVariable);
}

QString DesktopSession::LogLine(const QString& runningPlatform) const
{
    QString line =
        QStringLiteral("Escritorio: sesión ") + sessionType + QStringLiteral(", plataforma ") + runningPlatform;
    if (userChoice)
        line += QStringLiteral(" (elegida con QT_QPA_PLATFORM)");
    else if (!chosenPlatform.isEmpty())
        line += QStringLiteral(" (XWayland)");
    else if (sessionType == QLatin1String("wayland") && runningPlatform != QLatin1String("xcb"))
        line += QStringLiteral(" (sin XWayland: el informe no se puede mostrar dentro del editor, ni las teclas "
                               "rápidas ni la colocación de ventanas funcionan)");
    return line;
}

} // namespace tervio
