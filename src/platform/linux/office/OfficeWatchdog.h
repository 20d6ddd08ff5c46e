#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tervio::office {

// Every call into the office runs under a deadline. An office that stops answering (a modal dialog of
// its own, a hang) would otherwise hold the caller for ever; when a deadline passes, `onExpiry` runs
// on the watchdog's thread (it kills the office, which makes the pending call fail at once).
class OfficeWatchdog
{
public:
    using Expiry = std::function<void(const QString& what)>;

    explicit OfficeWatchdog(Expiry onExpiry);
    ~OfficeWatchdog();
    OfficeWatchdog(const OfficeWatchdog&) = delete;
    OfficeWatchdog& operator=(const OfficeWatchdog&) = delete;

    // Armed from construction to destruction.
    class Guard
    {
    public:
        Guard(OfficeWatchdog& dog, const QString& what, std::chrono::milliseconds limit);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool expired() const;

    private:
        OfficeWatchdog& m_dog;
        std::uint64_t m_id;
    };

    // Runs fn on the calling thread: for short calls.
    template <typename F> auto run(const QString& what, std::chrono::milliseconds limit, F&& fn) -> decltype(fn())
    {
        Guard guard(*this, what, limit);
        return fn();
    }

    // Runs fn on a worker thread while the caller's event loop keeps running (windows repaint, timers
    // and clicks are served): for slow calls such as loading, saving, printing. Rethrows fn's
    // exception. If fn has still not returned a while after the deadline (the office was killed but
    // the call hangs on), it is abandoned and std::runtime_error is thrown.
    template <typename F> auto runWaiting(const QString& what, std::chrono::milliseconds limit, F fn) -> decltype(fn())
    {
        using Result = decltype(fn());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        std::future<Result> result = task->get_future();
        Guard guard(*this, what, limit);
        std::thread worker([task] { (*task)(); });
        if (!waitWithEvents([&result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            limit + kAbandonAfter)) {
            worker.detach();
            throw std::runtime_error("la llamada no terminó después de cerrar el procesador de textos");
        }
        worker.join();
        return result.get();
    }

    // Runs the event loop until done() or the limit; false on the limit.
    static bool waitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds limit);

    static constexpr std::chrono::milliseconds kAbandonAfter{15000};

private:
    struct Entry
    {
        QString what;
        std::chrono::steady_clock::time_point deadline;
        bool fired = false;
    };

    std::uint64_t add(const QString& what, std::chrono::milliseconds limit);
    void remove(std::uint64_t id);
    bool hasFired(std::uint64_t id) const;
    void loop();

    Expiry m_onExpiry;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_nextId = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tervio::office
