#pragma once

#include "ISessionWatch.h"

namespace tervio {

// Session events on demand: fire() delivers an event as the session service would.
class FakeSessionWatch final : public ISessionWatch
{
public:
    // What registerNotifications answers (false: no session service).
    bool serviceAvailable = true;
    int registrations = 0;
    int unregistrations = 0;

    bool registerNotifications(Handler handler) override
    {
        ++registrations;
        if (!serviceAvailable)
            return false;
        m_handler = std::move(handler);
        return true;
    }
    void unregisterNotifications() override
    {
        ++unregistrations;
        m_handler = nullptr;
    }

    bool isRegistered() const { return static_cast<bool>(m_handler); }
    // False when nobody is registered (the event is lost, as with the real service).
    bool fire(SessionEvent event)
    {
        if (!m_handler)
            return false;
        Handler handler = m_handler;
        handler(event);
        return true;
    }

private:
    Handler m_handler;
};

} // namespace tervio
