// Window focus on the X desktop of the test environment (Xvfb + openbox). The windows looked at belong to
// another program: this same binary started with --windows, which opens the windows described on its
// command line and prints "<id> <title>" for each. Exit code 77 (skipped) without a display.

#include "CannotRun.h"
#include "WaitFor.h"
#include "WebWindow.h"
#include "X11WindowFocus.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <xcb/xcb.h>

using namespace tervio;
using tervio::test::Pause;
using tervio::test::WaitFor;

namespace {

// True when the window manager manages `window` (it is on the manager's client list).
bool Managed(quint64 window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool found = false;
    if (xcb_connection_has_error(c) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        static const char name[] = "_NET_CLIENT_LIST";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* list = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
            if (list != nullptr && list->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
                const int count = xcb_get_property_value_length(list) / 4;
                found = std::find(ids, ids + count, xcb_window_t(window)) != ids + count;
            }
            free(list);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return found;
}

// ---- the other program ------------------------------------------------------------------------------------

// Arguments "kind:title": normal, minimised, tool (a utility window), owned (owned by the last normal
// window), hidden (shown, then hidden again). Windows open one after another, each on top of the last.
int RunWindowsHelper(const QStringList& specs)
{
    std::vector<std::unique_ptr<QWidget>> windows;
    QWidget* lastNormal = nullptr;
    for (const QString& spec : specs) {
        const QString kind = spec.section(u':', 0, 0);
        const QString title = spec.section(u':', 1);
        std::unique_ptr<QWidget> w;
        if (kind == QLatin1String("owned"))
            w = std::make_unique<QDialog>(lastNormal);
        else if (kind == QLatin1String("tool"))
            w = std::make_unique<QWidget>(nullptr, Qt::Tool);
        else
            w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->resize(320, 200);
        if (kind == QLatin1String("minimised"))
            w->showMinimized();
        else
            w->show();
        // Each window is managed before the next one opens, so they stack in the order they came.
        const quint64 id = w->winId();
        WaitFor([id] { return Managed(id); }, 10000);
        if (kind == QLatin1String("hidden")) {
            w->hide();
            WaitFor([id] { return !Managed(id); }, 10000);
        }
        if (kind == QLatin1String("normal"))
            lastNormal = w.get();
        std::printf("%llu %s\n", static_cast<unsigned long long>(w->winId()), qPrintable(title));
        windows.push_back(std::move(w));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}

// ---- the tests --------------------------------------------------------------------------------------------

class OtherProgram
{
public:
    explicit OtherProgram(const QStringList& specs)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(QStringList{QStringLiteral("--windows")} + specs);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QDeadlineTimer deadline(20'000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (!m_process.canReadLine()) {
                m_process.waitForReadyRead(100);
                continue;
            }
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            if (line == QLatin1String("ready")) {
                m_ready = true;
                break;
            }
            ids[line.section(u' ', 1)] = line.section(u' ', 0, 0).toULongLong();
        }
    }
    ~OtherProgram()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
        // The manager has dropped its windows before the next test lists any.
        WaitFor(
            [this] {
                return std::none_of(ids.begin(), ids.end(), [](const auto& window) { return Managed(window.second); });
            },
            10000);
    }
    bool ready() const { return m_ready; }
    std::map<QString, IWindowFocus::WindowId> ids;

private:
    QProcess m_process;
    bool m_ready = false;
};

QStringList Titles(const QList<TopLevelWindow>& windows)
{
    QStringList out;
    for (const TopLevelWindow& w : windows)
        out << w.title;
    return out;
}

class X11WindowFocusTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(focus.isAvailable()); }

    // Waits until the manager lists `count` windows and its order holds still for a moment (it manages a
    // new window first and raises and focuses it a little later).
    QStringList ListedAfterSettling(qsizetype count)
    {
        QStringList titles;
        QStringList previous;
        WaitFor([&] {
            previous = titles;
            Pause(100);
            titles = Titles(focus.ListTopLevelWindows());
            return titles.size() == count && titles == previous;
        });
        return titles;
    }

    X11WindowFocus focus;
};

TEST_F(X11WindowFocusTest, BrowserWindowFoundDespiteLowerCaseAndActivated)
{
    const QString web = QStringLiteral("Lista de trabajo - tervio - Navegador");
    OtherProgram other({QStringLiteral("normal:") + web, QStringLiteral("minimised:Documento minimizado"),
                        QStringLiteral("normal:Otro programa"), QStringLiteral("owned:Propiedades de tervio"),
                        QStringLiteral("tool:Herramientas tervio"), QStringLiteral("hidden:Ventana oculta tervio")});
    ASSERT_TRUE(other.ready());

    // Owned, tool and hidden windows are left out; the minimised one stays.
    const QStringList titles = ListedAfterSettling(3);
    ASSERT_EQ(titles.size(), 3) << qPrintable(titles.join(u'|'));
    EXPECT_TRUE(titles.contains(QStringLiteral("Documento minimizado")));
    EXPECT_LT(titles.indexOf(QStringLiteral("Otro programa")), titles.indexOf(web)) << "topmost first";

    ASSERT_NE(focus.ActiveWindow(), other.ids[web]);
    FocusWebWindow(focus);
    EXPECT_EQ(focus.ActiveWindow(), other.ids[web]);
}

TEST_F(X11WindowFocusTest, WithoutTheProductNameTheTopmostListedWindowComesForward)
{
    OtherProgram other(
        {QStringLiteral("normal:Primera"), QStringLiteral("normal:Segunda"), QStringLiteral("tool:Paleta")});
    ASSERT_TRUE(other.ready());
    ASSERT_EQ(ListedAfterSettling(2), (QStringList{QStringLiteral("Segunda"), QStringLiteral("Primera")}));

    FocusWebWindow(focus);
    EXPECT_EQ(focus.ActiveWindow(), other.ids[QStringLiteral("Segunda")]);
}

TEST_F(X11WindowFocusTest, MinimisedWindowIsRestoredAndActivated)
{
    const QString web = QStringLiteral("Informe TERVIO");
    OtherProgram other({QStringLiteral("minimised:") + web, QStringLiteral("normal:Otro")});
    ASSERT_TRUE(other.ready());
    ListedAfterSettling(2);
    const IWindowFocus::WindowId id = other.ids[web];

    EXPECT_TRUE(focus.ForceForegroundWindow(id));
    EXPECT_EQ(focus.ActiveWindow(), id);
    EXPECT_TRUE(focus.ForceForegroundWindow(id)) << "already in front";
    EXPECT_FALSE(focus.ForceForegroundWindow(0));
}

// Windows of an older kind of program, made with a plain X connection: only WM_NAME (Latin-1), and a title
// longer than any list keeps.
TEST_F(X11WindowFocusTest, OldStyleAndOverlongTitles)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QByteArray latin1 = QStringLiteral("Año de tervio").toLatin1();
    const QByteArray longTitle = "Ventana " + QByteArray(300, 'x');
    std::vector<xcb_window_t> windows;
    for (const QByteArray& title : {latin1, longTitle}) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.constData());
        xcb_map_window(c, w);
        xcb_flush(c);
        windows.push_back(w);
        ASSERT_TRUE(WaitFor([w] { return Managed(w); }, 10000));
    }

    const QString cut = QString::fromLatin1(longTitle.left(IWindowFocus::MaxTitleLength));
    const QStringList titles = ListedAfterSettling(2);
    EXPECT_EQ(titles, (QStringList{cut, QStringLiteral("Año de tervio")}));
    EXPECT_EQ(focus.FindWindowByTitle(QStringLiteral("Año de tervio")), windows[0]);
    EXPECT_EQ(focus.FindWindowByTitle(cut), windows[1]);
    EXPECT_EQ(focus.FindWindowByTitle(QString::fromLatin1(longTitle)), 0u);

    ASSERT_TRUE(focus.ForceForegroundWindow(windows[1]));
    FocusWebWindow(focus);
    EXPECT_EQ(focus.ActiveWindow(), windows[0]);
    xcb_disconnect(c);
    // The manager has dropped the windows that went with the connection before the next test lists any.
    EXPECT_TRUE(WaitFor([&] { return std::none_of(windows.begin(), windows.end(), Managed); }, 10000));
}

// Our own windows: one pushed above another without taking the focus from it, and left a normal window.
TEST_F(X11WindowFocusTest, PopToTopRaisesWithoutActivating)
{
    QWidget below;
    below.setWindowTitle(QStringLiteral("Grabadora"));
    below.resize(300, 200);
    below.show();
    ASSERT_TRUE(WaitFor([&] { return Managed(below.winId()); }, 10000));
    QWidget front;
    front.setWindowTitle(QStringLiteral("Editor"));
    front.resize(300, 200);
    front.show();
    ASSERT_EQ(ListedAfterSettling(2), (QStringList{QStringLiteral("Editor"), QStringLiteral("Grabadora")}));
    ASSERT_TRUE(focus.ForceForegroundWindow(front.winId()));

    focus.PopToTop(below.winId());
    EXPECT_TRUE(WaitFor([&] { return Titles(focus.ListTopLevelWindows()).constFirst() == QLatin1String("Grabadora"); }))
        << qPrintable(Titles(focus.ListTopLevelWindows()).join(u'|'));
    Pause(100);
    EXPECT_EQ(focus.ActiveWindow(), front.winId());

    // Left a normal window: the other one goes above it again.
    focus.PopToTop(front.winId());
    EXPECT_TRUE(WaitFor([&] { return Titles(focus.ListTopLevelWindows()).constFirst() == QLatin1String("Editor"); }));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no X display: skipped (run inside scripts/with-testenv)\n");
        return tervio::test::CannotRunExitCode();
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--windows") == 0)
        return RunWindowsHelper(QCoreApplication::arguments().mid(2));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
