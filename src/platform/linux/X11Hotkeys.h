#pragma once

#include "IHotkeys.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace tervio {

// The global hotkeys as passive key grabs on the X11 root window, over a connection of their own (Qt's
// is left alone). Each combination is grabbed with every lock state (Caps Lock, Num Lock, both), Num
// Lock's modifier read from the keyboard map, and grabbed again whenever that map changes. A
// combination another client holds is skipped; the X server going away ends the grabs quietly. In a
// Wayland session, or off X11, no key is held: the desktop's own shortcuts must call the program.
class X11Hotkeys final : public QObject, public IHotkeys
{
    Q_OBJECT

public:
    // `display` as for xcb_connect: empty for $DISPLAY.
    explicit X11Hotkeys(const QByteArray& display = {});
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    bool registerAll(PressHandler onPress, StatusHandler onStatus = {}) override;
    void unregisterAll() override;
    QStringList refused() const override;
    QString unavailableReason() const override;

    // Why global keys cannot be grabbed in this session, from the platform and the session type; empty
    // when they can, and for a headless run ("offscreen"), where nobody presses keys.
    static QString SessionProblem(const QString& qtPlatform, const QString& sessionType, const QString& waylandDisplay);

private:
    struct X11;
    void readEvents();
    void grabAll();
    void ungrabAll();
    void lost(const QString& why);

    std::unique_ptr<X11> m_x;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_renewal; // the keyboard map changed: grab again once the burst of changes is over
    PressHandler m_onPress;
    StatusHandler m_onStatus;
    QString m_problem;
    bool m_registered = false;
};

} // namespace tervio
