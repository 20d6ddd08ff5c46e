/*
 * Turns every screen signal it listens to into a call of changed(), which restarts a zero-length
 * single-shot timer, so a burst of signals ends in one PlaceWindows() pass from the event loop.
 * m_primaryArea holds the primary work area as of the latest pass, for the next one to compare
 * with.
 */
#include "ScreenWatch.h"

#include "ScreenPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tervio {

ScreenWatch::ScreenWatch(QObject* parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(0);
    connect(&m_settle, &QTimer::timeout, this, &ScreenWatch::PlaceWindows);
    m_primaryArea = ScreenPlacement::PrimaryWorkArea();
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // A screen that arrives later has to be watched as well, or its own geometry changes would go
    // unnoticed.
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        changed();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &ScreenWatch::changed);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &ScreenWatch::changed);
}

void ScreenWatch::watch(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenWatch::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenWatch::changed);
}

void ScreenWatch::changed()
{
    m_settle.start();
}

void ScreenWatch::PlaceWindows()
{
    const QRect primaryArea = ScreenPlacement::PrimaryWorkArea();
    // The former area is kept aside before the member is overwritten: the loop needs both to tell
    // which windows stood on the old primary area.
    const QRect formerArea = m_primaryArea;
    m_primaryArea = primaryArea;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        const QRect frame = window->frameGeometry();
        const bool stray = !ScreenPlacement::OnOneScreen(frame);
        // If the primary work area shrinks from 1920 to 1280 wide, a PlacedWindow touching the
        // former area is placed anew, while one wholly on a second monitor is left alone.
        if (auto* placed = dynamic_cast<PlacedWindow*>(window)) {
            // A window the user took to another monitor stays there while that monitor does.
            if (stray || (primaryArea != formerArea && formerArea.intersects(frame)))
                placed->PlaceOnPrimaryScreen();
        } else if (stray) {
            window->move(ScreenPlacement::KeptInside(window->frameGeometry(), primaryArea));
        }
    }
}

} // namespace tervio
