/*
 * Runs the agent's main window against fake hardware, sound, session and window services, with
 * message boxes recorded. A test hands its fakes to the window, calls FormCreate, and then drives
 * it by HTTP requests to its local port, by session events or by the tray's close command. The
 * fakes note start and stop steps in one shared journal, which is cleared before each test. The
 * log folder, by contrast, serves the whole suite, so its text grows from test to test. Commands
 * that open a window also need a scripted web server, and an event loop kept running until their
 * effect shows.
 */
#include "MessageBoxes.h"
#include "RecordedBoxes.h"
#include "ScriptedHttpServer.h"
#include "TLog.h"
#include "TfrmMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tervio;
using tervio::test::RecordedBoxes;
using tervio::test::ScriptedHttpServer;

namespace {

// Shared by the fakes so that the order of calls across different services can be compared as one
// string.
std::string journal;

struct FakeHotkeys : IHotkeys
{
    // The comma operator has the lowest precedence: the text is appended first, and the value
    // after the comma is what is returned. The other fakes use the same form.
    bool registerAll(PressHandler, StatusHandler) override { return journal += "hotkeys+;", true; }
    void unregisterAll() override { journal += "hotkeys-;"; }
    QStringList refused() const override { return {}; }
    QString unavailableReason() const override { return {}; }
};
// A test sets works and problem before FormCreate to choose what the start finds: sound that does
// not initialise, a tempo library with a problem, or both.
struct FakeSound : ISoundLibrary
{
    bool works = true;
    std::optional<Problem> problem;
    bool init() override { return journal += "sound;", works; }
    std::optional<Problem> tempoLibraryProblem() override { return journal += "tempo;", problem; }
    Opened openStream(const QString&) override { return {}; }
};
struct FakeSessionWatch : ISessionWatch
{
    // Kept so that a test can call it and play the part of the system reporting a session change.
    Handler handler;
    bool registerNotifications(Handler h) override { return journal += "session+;", handler = std::move(h), true; }
    void unregisterNotifications() override { journal += "session-;"; }
};
// A pedal service without any device: start and stop are journalled, and the other calls answer
// that nothing is there.
struct FakeHid : IHidDevices
{
    void start(ChangeHandler, DataHandler) override { journal += "pedal+;"; }
    void stop() override { journal += "pedal-;"; }
    std::optional<HidDeviceInfo> checkOut() override { return std::nullopt; }
    bool startReading(const QString&, QString*) override { return false; }
    bool writeReport(const QString&, quint8, const QByteArray&, QString*) override { return false; }
    void checkIn(const QString&) override {}
    bool isPresent(const QString&) const override { return false; }
    QList<HidDeviceInfo> devices() const override { return {}; }
};
struct FakeWarmUp : IWordProcessorWarmUp
{
    void start() override { journal += "office+;"; }
    void stop() override { journal += "office-;"; }
};
// Opens nothing. The prefix tells which kind of window was asked for, and the rest is the exact
// property text it would have received.
struct FakeOpener : IWindowOpener
{
    QStringList opened;
    void OpenEditor(const QString& p) override { opened << "editor:" + p; }
    void OpenRecorder(const QString& p) override { opened << "recorder:" + p; }
};

// Port 0 lets the system pick an unused port. The probe stops listening when it goes out of scope,
// which leaves the number for the agent to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs this thread's event loop until the condition holds or the time is up. The condition is
// evaluated many times, and once more for the result, so it must have no side effects.
bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// One GET to the agent's server, answered or not.
QByteArray agentGet(quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refused connection gives the same empty result as a server that sends nothing, so an empty
    // result is how the tests see that the agent is not serving.
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray received;
    // Ends when the peer closes, which the Connection: close header asks for, or after two seconds
    // of silence. It waits on this socket alone and does not run the event loop; work queued for
    // this thread goes on in waitUntil.
    while (socket.waitForReadyRead(2000))
        received += socket.readAll();
    return received;
}

// The program's folder of this test program: the log goes there.
QTemporaryDir& home()
{
    // Made on first use and removed when the program ends. All tests get the same folder, so
    // whatever one leaves there the next one finds.
    static QTemporaryDir dir;
    return dir;
}

// Joins all the log files below the folder, with the lines of earlier tests among them. A test
// that looks for a repeated message has to compare counts, not mere presence.
QString logText()
{
    QString text;
    QDirIterator files(home().path() + "/log", {"*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

// Creates the services and keeps plain pointers to those a test wants to set up or inspect after
// the window has taken them.
struct Fakes
{
    FakeHotkeys* hotkeys = new FakeHotkeys;
    FakeSound* sound = new FakeSound;
    FakeSessionWatch* session = new FakeSessionWatch;
    FakeOpener* opener = new FakeOpener;

    // Hands ownership to the returned services, so it may be called once only: a second call would
    // give the same objects a second owner. Afterwards the plain pointers are good only while the
    // new owner keeps the fakes alive.
    AgentServices services()
    {
        AgentServices s;
        s.hotkeys.reset(hotkeys);
        s.sound.reset(sound);
        s.sessionWatch.reset(session);
        // No pointer is kept to these two; what they do is seen through the journal.
        s.hid = std::make_unique<FakeHid>();
        s.warmUp = std::make_unique<FakeWarmUp>();
        s.opener.reset(opener);
        return s;
    }
};

class AgentMainWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Before the first log line: the log lives in the program's folder.
        qputenv("TERVIO_HOME", home().path().toLocal8Bit());
        // The user's private folders, below the test's own.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            // XDG_STATE_HOME, for example, becomes the folder xdg_state_home, a name the expected
            // paths in the tests rely on.
            const QString folder = home().path() + '/' + QString(name).toLower();
            QDir().mkpath(folder);
            // The owner alone gets access, whatever the umask. A folder that others can write to
            // makes FormCreate give up, as one of the tests shows.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, folder.toLocal8Bit());
        }
    }
    void SetUp() override { journal.clear(); }
    // The file lies in the shared folder, so a server allowed by one test would otherwise be
    // allowed in the next.
    void TearDown() override { QFile::remove(home().filePath("servidores.ini")); }

    // The user's servidores.ini allowing `server` alone, for this test.
    static bool allowOnly(const QString& server)
    {
        // Opening with WriteOnly alone truncates the file, so no earlier entry stays beside the
        // new one.
        QFile ini(home().filePath("servidores.ini"));
        return ini.open(QIODevice::WriteOnly) && ini.write("[permitidos]\r\n1=" + server.toLatin1() + "\r\n") > 0;
    }
};

} // namespace

TEST_F(AgentMainWindow, StartsInOrderAndStopsInOrder)
{
    RecordedBoxes boxes;
    Fakes fakes;
    const quint16 port = freePort();
    {
        // The window has a block of its own so that its destructor, which does the stopping, runs
        // before the checks at the end.
        TfrmMain window(fakes.services(), port);
        // Asked to show with its icon; the embedding in a real tray host is the agent_tray test's.
        EXPECT_TRUE(window.CoolTrayIcon1.isVisible());
        EXPECT_FALSE(window.CoolTrayIcon1.icon().isNull());
        ASSERT_EQ(window.FormCreate(), TfrmMain::StartResult::Run);
        // The exact string fixes the order: a step that is added, dropped or moved fails here.
        EXPECT_EQ(journal, "pedal+;hotkeys+;sound;tempo;session+;office+;");
        EXPECT_FALSE(window.pedal().debug());
        EXPECT_EQ(window.C1->text(), "Cerrar " + window.program().userName());
        EXPECT_FALSE(window.program().userName().isEmpty());
        EXPECT_EQ(window.program().tempDir(), home().path() + "/xdg_runtime_dir/tervio-desktop/");
        EXPECT_EQ(window.program().stateDir(), home().path() + "/xdg_state_home/tervio-desktop/");
        EXPECT_TRUE(window.program().soundAvailable());
        EXPECT_TRUE(window.SessionNotifyRegistered);
        EXPECT_FALSE(window.program().closingAll());
        // The window itself stays hidden after the start; only the tray icon is to be seen.
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(boxes.shown.isEmpty());
        EXPECT_TRUE(agentGet(port, "/init?callback=cb").endsWith("var PRANOVDesktop=true;cb();"));
        // Leaves only the stop steps for the comparison after the block.
        journal.clear();
    }
    // Not the start in reverse: the warm-up was started last and is stopped last too. Sound and
    // tempo have no entry because their fake records only the start.
    EXPECT_EQ(journal, "session-;hotkeys-;pedal-;office-;");
    EXPECT_TRUE(agentGet(port, "/init").isEmpty()) << "the server stopped with the window";
}

TEST_F(AgentMainWindow, WithoutAPrivatePlaceForItsFilesTheProgramStops)
{
    RecordedBoxes boxes;
    Fakes fakes;
    const QString state = home().path() + "/xdg_state_home";
    // Write permission for others on the parent folder is enough for the refusal, even though the
    // owner keeps full access.
    QFile::setPermissions(state, QFile::permissions(state) | QFile::WriteOther);
    TfrmMain window(fakes.services(), freePort());
    EXPECT_EQ(window.FormCreate(), TfrmMain::StartResult::Quit);
    // Put back before the first ASSERT, which would leave the function at once and pass the open
    // folder on to the later tests.
    QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes.shown[0].text, "No se pudo preparar la carpeta privada para los dictados sin enviar: Otros usuarios "
                                   "pueden escribir en la carpeta " + state);
    // The start ended before the server was switched on.
    EXPECT_FALSE(window.IdHTTPServer1->isActive());
}

TEST_F(AgentMainWindow, SoundAndTempoLibraryProblemsAreShown)
{
    RecordedBoxes boxes;
    Fakes fakes;
    fakes.sound->works = false;
    fakes.sound->problem = ISoundLibrary::Problem{
        "Se cargó una versión incompatible de la biblioteca de tempo SoundTouch (1.9.2; se necesita la 2.3.2)",
        "Biblioteca de tempo incompatible"};
    TfrmMain window(fakes.services(), freePort());
    EXPECT_EQ(window.FormCreate(), TfrmMain::StartResult::Run);
    EXPECT_FALSE(window.program().soundAvailable());
    // Two separate boxes in the order of the start steps, sound before tempo. Neither problem ends
    // the start, so the result above is still Run.
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Plain);
    EXPECT_EQ(boxes.shown[0].text, "No se pudo inicializar el sonido");
    EXPECT_EQ(boxes.shown[1].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes.shown[1].title, "Biblioteca de tempo incompatible");
    // The remaining steps still ran.
    EXPECT_TRUE(window.IdHTTPServer1->isActive());
}

TEST_F(AgentMainWindow, ATakenPortShowsTheMessageAndEndsTheStart)
{
    RecordedBoxes boxes;
    Fakes fakes;
    // Declared before the window and never closed, so it holds the port for the whole life of the
    // window.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    TfrmMain window(fakes.services(), holder.serverPort());
    // Unlike a sound problem, a port that cannot be opened ends the start, as the agent is reached
    // through it.
    EXPECT_EQ(window.FormCreate(), TfrmMain::StartResult::Quit);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Plain);
    EXPECT_EQ(boxes.shown[0].text,
              QString::fromUtf8("No fué posible abrir el puerto\r\rEsto puede deberse a que ya estáAbierta una sesión con "
                                "Tervio.\rTervio funciona para una sola sesión de usuario.\r\rVerifique que no haya otro "
                                "usuario que tenga abierto Tervio y vuelva a intentar"));
    EXPECT_FALSE(window.IdHTTPServer1->isActive());
}

TEST_F(AgentMainWindow, SessionEventsSwitchTheServerAndAreLogged)
{
    RecordedBoxes boxes;
    Fakes fakes;
    const quint16 port = freePort();
    TfrmMain window(fakes.services(), port);
    ASSERT_EQ(window.FormCreate(), TfrmMain::StartResult::Run);
    // Session events reach the window only through this handler, so without it the rest of the
    // test has nothing to call.
    ASSERT_TRUE(fakes.session->handler);

    // Losing the console closes the port, so that requests go unanswered until the console is
    // connected again.
    fakes.session->handler(SessionEvent::ConsoleDisconnect);
    EXPECT_FALSE(window.IdHTTPServer1->isActive());
    EXPECT_TRUE(agentGet(port, "/init").isEmpty());
    // Sent while the server is off; of this event the test checks only the log line.
    fakes.session->handler(SessionEvent::SessionLock);
    fakes.session->handler(SessionEvent::ConsoleConnect);
    EXPECT_TRUE(window.IdHTTPServer1->isActive());
    // An event without a name of its own is logged as well, as WTS_Unknown.
    fakes.session->handler(SessionEvent::Unknown);

    const QString log = logText();
    const QString user = window.program().userName();
    EXPECT_TRUE(log.contains(" -> WTS_CONSOLE_DISCONNECT " + user + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" -> WTS_SESSION_LOCK " + user + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" -> WTS_CONSOLE_CONNECT " + user + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" -> WTS_Unknown " + user + "\r\n")) << log.toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(AgentMainWindow, CommandsArrivingDuringACommandWaitAndTheLatestRunsAfterwards)
{
    RecordedBoxes boxes;
    // The web server: the first properties request is answered late, while newer commands come in.
    ScriptedHttpServer web;
    const QString server = web.base();
    QStringList asked;
    // Notes the order in which properties are requested and holds back the reply for id 1 by 400
    // ms, the time in which the next two commands arrive.
    web.reply = [&](const ScriptedHttpServer::Request& request) {
        const QString id = QUrlQuery(request.url).queryItemValue(QStringLiteral("id"));
        asked << id;
        ScriptedHttpServer::Reply answer{200, "id=" + id.toLatin1() + "\r\nserver=" + server.toLatin1()};
        answer.delayMs = id == QLatin1String("1") ? 400 : 0;
        return answer;
    };
    // The server has to be on the user's list beforehand; the test expects no box, so nothing may
    // have to be asked.
    ASSERT_TRUE(allowOnly(server));

    Fakes fakes;
    const quint16 port = freePort();
    TfrmMain window(fakes.services(), port);
    ASSERT_EQ(window.FormCreate(), TfrmMain::StartResult::Run);
    const QByteArray query = "&sid=s&tabla=T&server=" + server.toLatin1();
    agentGet(port, "/editor?id=1" + query);
    // Commands 2 and 3 are sent only once the request for 1 has reached the web server, so that
    // command 1 is certain to have begun.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    agentGet(port, "/editor?id=2" + query);
    agentGet(port, "/recorder?id=3" + query);
    ASSERT_TRUE(waitUntil([&] { return fakes.opener->opened.size() == 2; }));
    // Command 2 was replaced by 3 while it waited, and was dropped before its properties were even
    // requested.
    EXPECT_EQ(asked, (QStringList{"1", "3"}));
    // A window gets the reply's lines followed by tabla from the command: "id=1", the server line,
    // then "tabla=T".
    EXPECT_EQ(fakes.opener->opened, (QStringList{"editor:id=1\r\nserver=" + server + "\r\ntabla=T",
                                                 "recorder:id=3\r\nserver=" + server + "\r\ntabla=T"}));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(AgentMainWindow, AWindowOpensOnlyOnTheApprovedServerWhateverServerThePropertiesReplyNames)
{
    RecordedBoxes boxes;
    ScriptedHttpServer web;   // the approved server
    ScriptedHttpServer other; // where a hostile reply would send the window's requests and uploads
    const int webPort = QUrl(web.base()).port();
    const int otherPort = QUrl(other.base()).port();
    const QString server = QStringLiteral("http://localhost:%1/").arg(webPort);
    // The reply below reads this by reference, so each row changes what the same web server
    // answers.
    QString named;
    web.reply = [&](const ScriptedHttpServer::Request& request) {
        QByteArray body = "id=" + QUrlQuery(request.url).queryItemValue("id").toLatin1() + "\r\nsid=s";
        if (!named.isEmpty())
            body += "\r\nserver=" + named.toUtf8();
        return ScriptedHttpServer::Reply{200, body};
    };
    ASSERT_TRUE(allowOnly(server));
    Fakes fakes;
    const quint16 port = freePort();
    TfrmMain window(fakes.services(), port);
    ASSERT_EQ(window.FormCreate(), TfrmMain::StartResult::Run);

    const struct
    {
        QString named;
        bool opens;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/").arg(webPort), false},   // another host, the same machine
        {QStringLiteral("http://localhost:%1/").arg(otherPort), false}, // another port
        {QStringLiteral("https://localhost:%1/").arg(webPort), false},  // another scheme
        {QStringLiteral("http://localhost:%1/otra/").arg(webPort), false},
        {QStringLiteral("http://localhost:%1@127.0.0.1:%2/").arg(webPort).arg(otherPort), false},
        {QStringLiteral("http://localhost:%1/../").arg(webPort), false},
        {QString::fromUtf8("http://lоcalhost:%1/").arg(webPort), false}, // a Cyrillic "о"
        {QStringLiteral("HTTP://LocalHost:%1/").arg(webPort), true},
        {QStringLiteral("http://localhost:%1").arg(webPort), true},
        {server, true},
        {QString(), true}, // no server line: as it always was
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        named = c.named;
        // Both the opener's list and the log keep growing, so the outcome of a row is measured
        // against these two counts.
        const qsizetype opened = fakes.opener->opened.size();
        const qsizetype dropped = logText().count(" nombra otro servidor ");
        agentGet(port, "/editor?sid=s&tabla=T&id=" + QByteArray::number(++id) + "&server=" +
                           QUrl::toPercentEncoding(server));
        // Either outcome ends the wait, so a dropped command is noticed by its log line and does
        // not cost the full five seconds.
        ASSERT_TRUE(waitUntil([&] {
            return fakes.opener->opened.size() > opened || logText().count(" nombra otro servidor ") > dropped;
        }));
        if (!c.opens) {
            EXPECT_EQ(fakes.opener->opened.size(), opened);
            EXPECT_TRUE(logText().contains("Comando descartado: la respuesta de " + server + " nombra otro servidor \"" +
                                           c.named + "\""));
            continue;
        }
        ASSERT_EQ(fakes.opener->opened.size(), opened + 1);
        const QString properties = c.named.isEmpty() ? QString() : "\r\nserver=" + server;
        EXPECT_EQ(fakes.opener->opened.last(), "editor:id=" + QString::number(id) + "\r\nsid=s" + properties + "\r\ntabla=T");
    }
    // Nothing but the properties requests reached any server; the user is told nothing, as for a refused one.
    EXPECT_TRUE(other.requests.isEmpty());
    // One request for each row, dropped or opened: the check comes after the reply, and a dropped
    // command is not tried again.
    EXPECT_EQ(web.requests.size(), std::size(cases));
    for (const ScriptedHttpServer::Request& request : web.requests)
        EXPECT_EQ(request.path(), "/tools/props.php");
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(AgentMainWindow, ClosingFromTheTrayAsksTheOpenWindows)
{
    // Stands for an editor or recorder window. It enters itself in the program's list, and
    // destroyNow only takes it out again, since the objects are locals of the test and must not be
    // deleted.
    struct Window : IClosableWindow
    {
        bool agrees;
        OpenWindowList& list;
        Window(bool a, OpenWindowList& l) : agrees(a), list(l) { list.add(this); }
        bool closeQuery() override { return agrees; }
        void destroyNow() override { list.remove(this); }
    };
    RecordedBoxes boxes;
    Fakes fakes;
    TfrmMain window(fakes.services(), freePort());
    ASSERT_EQ(window.FormCreate(), TfrmMain::StartResult::Run);
    Window first(true, window.program().openWindows()), refusing(false, window.program().openWindows()),
        last(true, window.program().openWindows());

    window.C1Click();
    EXPECT_TRUE(window.IdHTTPServer1->isActive()) << "a refusal keeps the program running";
    EXPECT_FALSE(window.program().closingAll());
    // The last window is gone and the first remains: closing goes from the newest window back, and
    // the first refusal stops it. Windows already closed by then are not brought back.
    EXPECT_EQ(window.program().openWindows().windows(), (QList<IClosableWindow*>{&first, &refusing}));

    // The same command once more, now with everybody agreeing: the list empties, and only then is
    // the server stopped and closingAll set.
    refusing.agrees = true;
    bool quitRequested = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitRequested = true; });
    window.C1Click();
    EXPECT_TRUE(window.program().openWindows().windows().isEmpty());
    EXPECT_TRUE(window.program().closingAll());
    EXPECT_FALSE(window.IdHTTPServer1->isActive());
}
