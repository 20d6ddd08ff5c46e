#pragma once

#include <QObject>
#include <QPointer>
#include <QtGui/qwindowdefs.h>
#include <functional>

class QWidget;

namespace tervio::office {

class OfficeService;
class HostWidget;
struct HostSession;

// The office's frame inside one of our widgets over its whole life: the native widget it draws into, the frame
// made a system child of the widget's X11 window, its size following the widget's, the window that holds it
// on top no longer while an office dialog is open, and the frame closed without the office's questions.
class OfficeFrameHost final : public QObject
{
    Q_OBJECT

public:
    // `current`: the host's UNO state of the moment (it is replaced when the office goes away).
    OfficeFrameHost(OfficeService& office, QWidget* parent, std::function<HostSession&()> current);

    QWidget* widget() const;
    // A new frame in the widget, kept in the current state with the office's connection.
    void create();
    // The office's window to the widget's size.
    void fit();
    // Closes the frame of `session` and its window; the document in it is not saved.
    static void close(HostSession& session);

private:
    void onOfficeWindows(int open);
    void raiseDialogsOnceNoLongerOnTop(WId window);

    OfficeService& m_office;
    std::function<HostSession&()> m_current;
    QPointer<HostWidget> m_widget;
    bool m_onTopDropped = false;
};

} // namespace tervio::office
