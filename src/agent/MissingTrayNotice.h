#pragma once

#include <QObject>
#include <QTimer>

namespace tervio {

// A desktop that shows no tray icon (GNOME without its AppIndicator extension, a bare Wayland compositor)
// leaves the user no way to the tray menu. Once per run the user is told so in a desktop notification,
// with the commands that do the menu's work. A session's panel may start after the agent: the host gets
// a few seconds to appear first.
class MissingTrayNotice : public QObject
{
    Q_OBJECT

public:
    static constexpr int GraceMs = 5000;
    static constexpr int PollMs = 250;

    explicit MissingTrayNotice(QObject* parent = nullptr);
    void start();

    static QString Summary();
    static QString Body();

private:
    void check();

    QTimer m_poll;
    int m_waitedMs = 0;
};

} // namespace tervio
