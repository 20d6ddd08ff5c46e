// Which Qt platform the agent starts on, from the session's environment, and the log line that says so.

#include "DesktopSession.h"
#include "ProcessEnvironment.h"

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::Environment;

namespace {

// Each row hands over a session's variables and checks the type, the platform and the log line
// made from them. The environment is a parameter, so no row depends on the desktop the tests run
// on.
TEST(DesktopSession, PlatformChosenFromTheSession)
{
    struct Case
    {
        const char* what;
        QProcessEnvironment environment;
        QString sessionType;
        // What the agent itself asks for; it differs from logLineOn in the rows where the user's
        // or Qt's own choice stands.
        QString chosen;
        QString logLineOn; // the platform Qt then runs on
        QString logLine;
    };
    const Case cases[] = {
        {"a Wayland session with XWayland runs through it",
         Environment({{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), "wayland",
         "xcb", "xcb", "Escritorio: sesión wayland, plataforma xcb (XWayland)"},
        {"the session type is read without regard to case",
         Environment({{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":1"}}), "wayland", "xcb", "xcb",
         "Escritorio: sesión wayland, plataforma xcb (XWayland)"},
        {"no session type, but a Wayland display", Environment({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
         "wayland", "xcb", "xcb", "Escritorio: sesión wayland, plataforma xcb (XWayland)"},
        {"the user's own choice stands",
         Environment({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}), "wayland",
         "", "wayland", "Escritorio: sesión wayland, plataforma wayland (elegida con QT_QPA_PLATFORM)"},
        {"Wayland without XWayland: Qt's own platform, and what fails is said",
         Environment({{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}), "wayland", "", "wayland",
         "Escritorio: sesión wayland, plataforma wayland (sin XWayland: el informe no se puede mostrar dentro del "
         "editor, ni las teclas rápidas ni la colocación de ventanas funcionan)"},
        {"an X11 session is left alone", Environment({{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}), "x11", "",
         "xcb", "Escritorio: sesión x11, plataforma xcb"},
        {"a tty session type with a display counts by the display",
         Environment({{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":5"}}), "x11", "", "xcb",
         "Escritorio: sesión x11, plataforma xcb"},
        {"nothing at all", Environment({}), "desconocida", "", "offscreen",
         "Escritorio: sesión desconocida, plataforma offscreen"},
    };
    for (const Case& c : cases) {
        const DesktopSession session = DesktopSession::FromEnvironment(c.environment);
        EXPECT_EQ(session.sessionType, c.sessionType) << c.what;
        EXPECT_EQ(session.chosenPlatform, c.chosen) << c.what;
        // The running platform is passed in because the session cannot know it when nothing was
        // forced: the X11 row has no choice of its own, yet its line must say xcb.
        EXPECT_EQ(session.LogLine(c.logLineOn), c.logLine) << c.what;
    }
}

TEST(DesktopSession, ChoiceHoldsOnlyUntilTheApplicationExists)
{
    // The variable belongs to the whole process, so its value is kept here and put back for the
    // tests that follow.
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    // Restore brings back the state before Apply; removing the variable here makes that state "not
    // set", which is checked below.
    qunsetenv("QT_QPA_PLATFORM");
    const DesktopSession session =
        DesktopSession::FromEnvironment(Environment({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}));
    // Puts chosenPlatform into the process environment, where Qt looks for it when the application
    // object is created.
    session.Apply();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    session.Restore(); // the programs the agent starts see the user's environment
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    // A null array means the variable was not set at all; one that was set but empty is not null
    // and is put back.
    if (!saved.isNull())
        qputenv("QT_QPA_PLATFORM", saved);
}

} // namespace
