/*
 * Puts a time limit on calls made from other threads. Guards add and remove entries in a map under
 * one mutex, while a single thread sleeps until the nearest deadline, marks the entries whose time
 * has passed and reports them through the expiry callback. A fired entry stays in the map until
 * its guard goes, so expired() can still be answered.
 */
#include "OfficeWatchdog.h"

#include "WaitWithEvents.h"

#include <vector>

namespace tervio::office {

// loop() may run before this constructor returns; m_thread is the last member declared, so
// everything the loop reads is built by then.
OfficeWatchdog::OfficeWatchdog(Expiry onExpiry) : m_onExpiry(std::move(onExpiry)), m_thread([this] { loop(); }) {}

OfficeWatchdog::~OfficeWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

OfficeWatchdog::Guard::Guard(OfficeWatchdog& dog, const QString& what, std::chrono::milliseconds limit)
    : m_dog(dog), m_id(dog.add(what, limit))
{
}

OfficeWatchdog::Guard::~Guard()
{
    m_dog.remove(m_id);
}

bool OfficeWatchdog::Guard::expired() const
{
    return m_dog.hasFired(m_id);
}

std::uint64_t OfficeWatchdog::add(const QString& what, std::chrono::milliseconds limit)
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_entries[id] = Entry{what, std::chrono::steady_clock::now() + limit, false};
    }
    // The new deadline may come before the one the loop sleeps towards, so it must wake and choose
    // again.
    m_changed.notify_all();
    return id;
}

void OfficeWatchdog::remove(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(id);
}

bool OfficeWatchdog::hasFired(std::uint64_t id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    return it != m_entries.end() && it->second.fired;
}

void OfficeWatchdog::loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& [id, entry] : m_entries) {
            if (!entry.fired && entry.deadline < next)
                next = entry.deadline;
        }
        // The maximum means that nothing unfired is armed, so there is no time to wake at.
        if (next == std::chrono::steady_clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, next);
        if (m_stopping)
            break;

        std::vector<QString> expired;
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, entry] : m_entries) {
            if (!entry.fired && entry.deadline <= now) {
                entry.fired = true;
                expired.push_back(entry.what);
            }
        }
        // A wake-up for a new entry, or a spurious one, ends here and the nearest deadline is
        // worked out again.
        if (expired.empty())
            continue;
        // The callback runs unlocked, so guards can still be added and removed while it works.
        lock.unlock();
        for (const QString& what : expired)
            m_onExpiry(what);
        lock.lock();
    }
}

bool OfficeWatchdog::waitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return WaitWithEvents(done, int(limit.count()), 5) == WaitResult::Done;
}

} // namespace tervio::office
