/*
 * Collects calls under a mutex and posts one wake-up for each batch instead of one per call.
 */
#include "ThreadCallQueue.h"

namespace tervio {

void ThreadCallQueue::post(std::function<void()> call)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_calls.empty(); // else a wake-up is on its way already
        m_calls.push_back(std::move(call));
    }
    if (wake)
        QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void ThreadCallQueue::runPosted()
{
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        // Taken out first so that they run unlocked: a call may itself post, which starts a new
        // batch.
        calls.swap(m_calls);
    }
    for (const std::function<void()>& call : calls)
        call();
}

} // namespace tervio
