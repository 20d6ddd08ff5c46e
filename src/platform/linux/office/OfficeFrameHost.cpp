#include "OfficeFrameHost.h"

#include "OfficeService.h"
#include "OfficeWatchdog.h"
#include "UnoCalls.h"
#include "UnoHostSession.h"
#include "X11WindowState.h"

#include <QElapsedTimer>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <com/sun/star/awt/PosSize.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XSystemChildFactory.hpp>
#include <com/sun/star/awt/XToolkit2.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/awt/XWindowPeer.hpp>
#include <com/sun/star/frame/Frame.hpp>
#include <com/sun/star/frame/XFrame2.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/lang/SystemDependent.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>

using namespace css;

namespace tervio::office {

// The native widget the office draws into. Never re-parented: its X11 window must outlive the
// office's child window.
class HostWidget : public QWidget
{
public:
    HostWidget(QWidget* parent, std::function<void()> onResize) : QWidget(parent), m_onResize(std::move(onResize))
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

OfficeFrameHost::OfficeFrameHost(OfficeService& office, QWidget* parent, std::function<HostSession&()> current)
    : m_office(office), m_current(std::move(current)), m_widget(new HostWidget(parent, [this] { fit(); }))
{
    connect(&m_office, &OfficeService::officeWindowsChanged, this, &OfficeFrameHost::onOfficeWindows);
}

QWidget* OfficeFrameHost::widget() const
{
    return m_widget;
}

void OfficeFrameHost::onOfficeWindows(int open)
{
    // An always-on-top window would hide the office's dialogs (they would wait unseen for an answer):
    // while one is open, the window holding the document stays on top no longer. Only the X11 state
    // changes; the native window (and the office's child in it) stays.
    const QWidget* widget = m_widget.data();
    QWindow* top = widget != nullptr ? widget->window()->windowHandle() : nullptr;
    if (top == nullptr)
        return;
    if (open > 0 && !m_onTopDropped && (top->flags() & Qt::WindowStaysOnTopHint)) {
        m_onTopDropped = true;
        top->setFlag(Qt::WindowStaysOnTopHint, false);
        raiseDialogsOnceNoLongerOnTop(top->winId());
    } else if (open == 0 && m_onTopDropped) {
        m_onTopDropped = false;
        top->setFlag(Qt::WindowStaysOnTopHint, true);
    }
}

void OfficeFrameHost::raiseDialogsOnceNoLongerOnTop(WId window)
{
    // The dialog may be shown already, and under this window: a window manager puts a new window that did not
    // take the keyboard under the window that has it, and a window whose on-top state it drops goes to the top
    // of the ordinary windows. Raised before the window manager has dropped the state, the dialog would end up
    // under this window again: it is raised once the window's state says so (or after a while without a
    // window manager that says anything). The office's dialogs are also made transient for this window, as
    // they are mapped, so the window manager itself keeps them above it whatever it restacks afterwards.
    constexpr int kPollMs = 20;
    constexpr int kGiveUpMs = 2000;
    auto* poll = new QTimer(this);
    poll->setInterval(kPollMs);
    QElapsedTimer waited;
    waited.start();
    connect(poll, &QTimer::timeout, this, [this, poll, window, waited, raised = false]() mutable {
        const bool timeUp = waited.elapsed() >= kGiveUpMs;
        if (!m_onTopDropped || timeUp)
            poll->deleteLater();
        if (!m_onTopDropped) // the dialogs are closed
            return;
        if (!timeUp && X11WindowHasState(window, "_NET_WM_STATE_ABOVE").value_or(false))
            return;
        const int madeTransient = X11MakeProcessWindowsTransientFor(window, m_office.officePid()).value_or(0);
        if (!raised || madeTransient > 0)
            m_office.bringDialogsToFront();
        raised = true;
    });
    poll->start();
}

void OfficeFrameHost::fit()
{
    const QWidget* widget = m_widget.data();
    const uno::Reference<awt::XWindow> window = m_current().window;
    if (!window.is() || widget == nullptr)
        return;
    const QSize size = widget->size() * widget->devicePixelRatioF();
    const sal_Int32 w = size.width();
    const sal_Int32 h = size.height();
    try {
        m_office.watchdog().run(QStringLiteral("ajustar tamaño"), kQuickLimit,
                                [&] { window->setPosSize(0, 0, w, h, awt::PosSize::POSSIZE); });
    } catch (const uno::Exception&) {
        // The office is going away; the restart draws the document again at the right size.
    }
}

void OfficeFrameHost::create()
{
    const auto connection = m_office.connection();
    const auto xid = static_cast<sal_Int64>(m_widget->winId());
    const uno::Reference<awt::XToolkit2> toolkit = awt::Toolkit::create(connection->context);
    const uno::Reference<awt::XSystemChildFactory> factory(toolkit, uno::UNO_QUERY_THROW);
    const uno::Reference<awt::XWindowPeer> peer =
        factory->createSystemChild(uno::Any(xid), uno::Sequence<sal_Int8>(), lang::SystemDependent::SYSTEM_XWINDOW);
    if (!peer.is())
        throw WordError(QStringLiteral("No se pudo mostrar el documento dentro de la ventana."));
    const uno::Reference<awt::XWindow> window(peer, uno::UNO_QUERY_THROW);
    const uno::Reference<frame::XFrame2> frame = frame::Frame::create(connection->context);
    frame->initialize(window);
    connection->desktop->getFrames()->append(uno::Reference<frame::XFrame>(frame, uno::UNO_QUERY_THROW));
    HostSession& session = m_current();
    session.connection = connection;
    session.window = window;
    session.frame = frame;
    fit();
    window->setVisible(true);
}

void OfficeFrameHost::close(HostSession& session)
{
    const uno::Reference<util::XCloseable> closeable(session.frame, uno::UNO_QUERY);
    try {
        if (closeable.is())
            closeable->close(true);
        else
            session.frame->dispose();
    } catch (const util::CloseVetoException&) {
        session.frame->dispose();
    }
    if (session.window.is())
        session.window->dispose();
}

} // namespace tervio::office
