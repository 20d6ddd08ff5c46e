#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

class QScreen;

namespace tervio {

// Keeps the program's windows on the monitors when they change: a monitor unplugged, another made the
// primary one, a resolution or panel change. The recorder, the player and the editor go back to their
// places on the primary monitor when it changed, and so does any window left across two monitors or off
// them; other windows are only moved back inside the primary monitor's work area.
class ScreenWatch : public QObject
{
    Q_OBJECT

public:
    explicit ScreenWatch(QObject* parent = nullptr);

    // Once the changes of one moment have settled (a monitor going sends several signals).
    void PlaceWindows();

private:
    void watch(QScreen* screen);
    void changed();

    QTimer m_settle;
    QRect m_primaryArea;
};

} // namespace tervio
