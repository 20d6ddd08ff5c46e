#pragma once

#include <functional>

namespace tervio {

// Login session events, numbered as the agent's log names them (1 console connect ... 9 remote
// control, 0 unknown). The watcher delivers them on the main thread.
enum class SessionEvent {
    Unknown = 0,
    ConsoleConnect = 1,
    ConsoleDisconnect = 2,
    RemoteConnect = 3,
    RemoteDisconnect = 4,
    SessionLogon = 5,
    SessionLogoff = 6,
    SessionLock = 7,
    SessionUnlock = 8,
    SessionRemoteControl = 9,
};

class ISessionWatch
{
public:
    using Handler = std::function<void(SessionEvent)>;
    virtual ~ISessionWatch() = default;
    // Starts delivering this session's events to `handler`; false when the session service is missing.
    virtual bool registerNotifications(Handler handler) = 0;
    virtual void unregisterNotifications() = 0;
};

} // namespace tervio
