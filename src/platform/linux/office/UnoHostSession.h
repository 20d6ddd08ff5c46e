#pragma once

// The host's UNO state, shared by the files that implement UnoDocumentHost.

#include "OfficeInterceptors.h"
#include "OfficeService.h"
#include "UnoCalls.h"
#include "UnoConnection.h"
#include "UnoDocumentHost.h"

#include <QPointer>
#include <QTimer>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <memory>

namespace tervio::office {

// The UNO side of one hosted document. Dropped as a whole when the office goes away.
struct HostSession
{
    std::shared_ptr<UnoConnection> connection;
    css::uno::Reference<css::awt::XWindow> window;
    css::uno::Reference<css::frame::XFrame2> frame;
    css::uno::Reference<css::frame::XModel> model;
    css::uno::Reference<css::frame::XController> controller;
    css::uno::Reference<css::awt::XKeyHandler> keyHandler;
    css::uno::Reference<css::frame::XDispatchProviderInterceptor> interceptor;
    std::shared_ptr<ShortcutTable> shortcuts;
};

// Marks the host busy while a call into the office runs, and runs a recovery that arrived meanwhile
// once the call is over.
class BusyScope
{
public:
    explicit BusyScope(UnoDocumentHost& host) : m_host(host) { ++m_host.m_busy; }
    ~BusyScope()
    {
        if (--m_host.m_busy == 0 && m_host.m_recoveryPending) {
            QPointer<UnoDocumentHost> host(&m_host);
            QTimer::singleShot(0, &m_host, [host] {
                UnoDocumentHost* h = host.data();
                if (h != nullptr && h->m_recoveryPending && h->m_busy == 0)
                    h->recover();
            });
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    UnoDocumentHost& m_host;
};

template <typename F>
auto UnoDocumentHost::officeCall(const QString& action, std::chrono::milliseconds limit, F&& fn) -> decltype(fn())
{
    return translated(m_office.watchdog(), limit, action, std::forward<F>(fn));
}

} // namespace tervio::office
