#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

namespace tervio {

// Calls handed over from other threads (a sound connection's event thread, a worker) to run, in order, on
// the thread this object lives in, through its event loop. They pass through a mutex of the standard
// library, which the thread checker sees (Qt's event queue is locked inside Qt, where it cannot look); the
// event that wakes the loop carries nothing of ours. Calls still queued when the object goes are dropped.
class ThreadCallQueue final : public QObject
{
    Q_OBJECT

public:
    explicit ThreadCallQueue(QObject* parent = nullptr) : QObject(parent) {}

    // Any thread.
    void post(std::function<void()> call);

private:
    Q_INVOKABLE void runPosted();

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_calls;
};

} // namespace tervio
