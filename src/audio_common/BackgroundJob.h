#pragma once

#include "IAudioConverter.h"
#include "ThreadCallQueue.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace tervio {

// Long work (a conversion) on a worker thread of its own, one job at a time. Progress and the end are
// delivered on the thread that started the job, through its event loop, as IAudioConverter's events;
// a job that was cancelled or replaced by a newer one reports nothing more.
class BackgroundJob final : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool ok = false;
        QString error;
    };
    // Runs on the worker thread: polls `cancel` between steps, reports whole percentages to `progress`.
    using Work = std::function<Outcome(const std::atomic<bool>& cancel, const std::function<void(int)>& progress)>;

    explicit BackgroundJob(QString threadName, QObject* parent = nullptr);
    ~BackgroundJob() override; // cancels

    // Cancels a job still running, then starts `work`.
    void start(Work work, IAudioConverter::Events events);
    // Stops the running job and waits for its thread; none of its events arrive any more.
    void cancel();
    bool isRunning() const { return m_cancel != nullptr; }

private:
    void finish(quint64 generation, const Outcome& outcome);
    void joinThread();

    ThreadCallQueue m_calls; // from the worker
    QString m_threadName;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QThread* m_thread = nullptr;
    IAudioConverter::Events m_events;
};

} // namespace tervio
