// The recorder, the player and the editor on two monitors (RandR monitors laid over the test's own
// 3840x1200 X screen, scripts/testenv with TERVIO_TESTENV_SCREEN), at the scale QT_SCALE_FACTOR gives (the
// test runs at 100 % and at 200 %): each window at its designed place on the primary monitor, at its designed
// size in logical pixels (twice as many screen pixels at 200 %), never across two monitors; back on the
// primary monitor when another one becomes primary or the monitor a window was taken to is unplugged.

#include "CannotRun.h"
#include "RecorderTestKit.h"
#include "ScreenWatch.h"
#include "TfPlayer.h"
#include "TfrmEditor.h"
#include "WaitFor.h"
#include "fake/FakeSoundLibrary.h"
#include "fake/FakeWordProcessor.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::WaitFor;

namespace {

int Scale()
{
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariableIntValue("QT_SCALE_FACTOR") : 1;
}

bool Xrandr(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xrandr"), arguments) == 0;
}

// One monitor of 1920x1200 screen pixels at x, in RandR's form (its size in millimetres is invented).
QStringList Monitor(const QString& name, int x, const QString& output)
{
    return {QStringLiteral("--setmonitor"), name, QStringLiteral("1920/508x1200/318+%1+0").arg(x), output};
}

// The primary monitor as Qt sees it: at its screen position, its size in logical pixels.
bool PrimaryIs(const QRect& expected)
{
    return QGuiApplication::primaryScreen() && QGuiApplication::primaryScreen()->geometry() == expected;
}

// The window's size on the screen, in screen pixels, as the X server has it.
QSize ScreenPixels(const QWidget& window)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window.winId())});
    info.waitForFinished(10'000);
    int width = 0;
    int height = 0;
    for (const QByteArray& line : info.readAllStandardOutput().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Width:"))
            width = trimmed.mid(6).trimmed().toInt();
        else if (trimmed.startsWith("Height:"))
            height = trimmed.mid(7).trimmed().toInt();
    }
    return {width, height};
}

class MonitorPlacement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()) {
            TERVIO_CANNOT_RUN("needs xrandr and xwininfo (packages x11-xserver-utils, x11-utils)");
        }
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        if (screen.width() * Scale() < 3840) {
            TERVIO_CANNOT_RUN("needs a 3840x1200 X screen (TERVIO_TESTENV_SCREEN=3840x1200 scripts/with-testenv)");
        }
    }
    void TearDown() override
    {
        for (const char* name : {"LEFT", "RIGHT", "LEFT2", "RIGHT2"})
            QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QString::fromLatin1(name)});
    }
};

TEST_F(MonitorPlacement, WindowsOnThePrimaryMonitorAtTheirDesignedPlaceAndSize)
{
    const int s = Scale();
    // The monitors' logical rectangles: Qt keeps a monitor's position and divides its size by the scale.
    const QRect left(0, 0, 1920 / s, 1200 / s);
    const QRect right(1920, 0, 1920 / s, 1200 / s);

    // The primary monitor on the right.
    ASSERT_TRUE(Xrandr(Monitor(QStringLiteral("*RIGHT"), 1920, QStringLiteral("screen"))));
    ASSERT_TRUE(Xrandr(Monitor(QStringLiteral("LEFT"), 0, QStringLiteral("none"))));
    ASSERT_TRUE(WaitFor([&] { return PrimaryIs(right) && QGuiApplication::screens().size() == 2; }, 10'000));

    ScreenWatch watch;
    test::RecorderBench bench;
    auto* recorder = new TfRecorder(bench.host);
    recorder->show();
    FakeSoundLibrary sound;
    TfPlayer::Environment environment;
    environment.sound = &sound;
    auto* player = new TfPlayer(std::move(environment));
    player->setObjectName(QStringLiteral("player"));
    player->PlaceOnPrimaryScreen();
    player->show();
    FakeWordProcessor word;
    ProgramState editors;
    EditorContext context(editors);
    context.word = &word;
    auto* editor = new TfrmEditor(context);
    editor->setObjectName(QStringLiteral("editor"));
    editor->PlaceOnPrimaryScreen();
    editor->show();

    struct Expected
    {
        QWidget* window;
        QRect frame; // logical pixels
    };
    const auto check = [&](const char* phase, const QList<Expected>& table) {
        for (const Expected& row : table) {
            const QString name = row.window->objectName();
            ASSERT_TRUE(WaitFor([&] { return row.window->frameGeometry().topLeft() == row.frame.topLeft(); }, 10'000))
                << phase << ": " << qPrintable(name) << " at " << row.window->frameGeometry().x() << ","
                << row.window->frameGeometry().y() << ", expected " << row.frame.x() << "," << row.frame.y();
            // The whole window, its frame included (the editor's border must not reach into the next monitor).
            EXPECT_TRUE(WaitFor([&] { return row.window->frameGeometry().size() == row.frame.size(); }, 10'000))
                << phase << ": " << qPrintable(name) << " " << row.window->frameGeometry().width() << "x"
                << row.window->frameGeometry().height();
            const QRect frame = row.window->frameGeometry();
            EXPECT_TRUE(ScreenPlacement::OnOneScreen(frame))
                << phase << ": " << qPrintable(name) << " " << frame.x() << "," << frame.y() << " " << frame.width()
                << "x" << frame.height();
        }
    };

    // The designed places on the right-hand primary monitor, as tables of logical rectangles.
    // The player's frame, as the window manager draws it around its designed size.
    ASSERT_TRUE(WaitFor([&] { return player->frameGeometry().size() != player->size(); }, 10'000));
    const QSize playerSize = player->frameGeometry().size();
    player->PlaceOnPrimaryScreen(); // as placed by the screen watch: the frame counts once it is known
    check("primary on the right",
          {{recorder, QRect(right.right() + 1 - 536, right.bottom() + 1 - 136, 536, 136)},
           {player, QRect(right.right() + 1 - playerSize.width() - 60, 0, playerSize.width(), playerSize.height())},
           {editor, QRect(right.topLeft(), QSize(right.width(), right.height()))}});
    // Designed sizes in logical pixels: at 200 % twice as many screen pixels.
    EXPECT_EQ(recorder->size(), QSize(536, 136));
    EXPECT_EQ(ScreenPixels(*recorder), QSize(536 * s, 136 * s));
    EXPECT_EQ(ScreenPixels(*player), player->size() * s);

    // The left monitor becomes the primary one: every window follows it.
    ASSERT_TRUE(Xrandr({QStringLiteral("--delmonitor"), QStringLiteral("LEFT")}));
    ASSERT_TRUE(Xrandr({QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")}));
    ASSERT_TRUE(Xrandr(Monitor(QStringLiteral("*LEFT2"), 0, QStringLiteral("screen"))));
    ASSERT_TRUE(Xrandr(Monitor(QStringLiteral("RIGHT2"), 1920, QStringLiteral("none"))));
    ASSERT_TRUE(WaitFor([&] { return PrimaryIs(left) && QGuiApplication::screens().size() == 2; }, 10'000));
    check("primary on the left",
          {{recorder, QRect(left.right() + 1 - 536, left.bottom() + 1 - 136, 536, 136)},
           {player, QRect(left.right() + 1 - playerSize.width() - 60, 0, playerSize.width(), playerSize.height())},
           {editor, QRect(left.topLeft(), QSize(left.width(), left.height()))}});

    // The user takes the recorder and another window of ours to the right-hand monitor; they stay there while
    // it is plugged in, and come back to the primary monitor when it is unplugged.
    QWidget other(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    other.setObjectName(QStringLiteral("other"));
    other.setFixedSize(300, 200);
    other.move(right.x() + 100, 150);
    other.show();
    recorder->move(right.x() + 50, 300);
    ASSERT_TRUE(WaitFor([&] { return recorder->x() == right.x() + 50 && other.x() == right.x() + 100; }, 10'000));
    ASSERT_TRUE(Xrandr({QStringLiteral("--delmonitor"), QStringLiteral("RIGHT2")}));
    ASSERT_TRUE(WaitFor([&] { return QGuiApplication::screens().size() == 1; }, 10'000));
    check("right-hand monitor unplugged", {{recorder, QRect(left.right() + 1 - 536, left.bottom() + 1 - 136, 536, 136)},
                                           {&other, QRect(left.right() + 1 - 300, 150, 300, 200)},
                                           {editor, QRect(left.topLeft(), QSize(left.width(), left.height()))}});
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), left);

    delete editor;
    delete player;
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
