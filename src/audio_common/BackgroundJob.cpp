#include "BackgroundJob.h"

#include <QThread>

namespace tervio {

BackgroundJob::BackgroundJob(QString threadName, QObject* parent) : QObject(parent), m_threadName(std::move(threadName))
{
}

BackgroundJob::~BackgroundJob()
{
    cancel();
}

void BackgroundJob::start(Work work, IAudioConverter::Events events)
{
    cancel();
    const quint64 generation = ++m_generation;
    m_events = std::move(events);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // This object outlives its thread (cancel() waits for it), so the thread may post to it; what arrives
    // for an older job is dropped by the generation check.
    BackgroundJob* self = this;
    std::shared_ptr<std::atomic<bool>> cancelFlag = m_cancel;
    m_thread = QThread::create([self, generation, cancelFlag, work = std::move(work)] {
        const auto report = [self, generation](int percent) {
            self->m_calls.post([self, generation, percent] {
                if (self->m_generation == generation && self->m_events.progress)
                    self->m_events.progress(percent);
            });
        };
        const Outcome outcome = work(*cancelFlag, report);
        self->m_calls.post([self, generation, outcome] { self->finish(generation, outcome); });
    });
    m_thread->setObjectName(m_threadName);
    m_thread->start();
}

void BackgroundJob::finish(quint64 generation, const Outcome& outcome)
{
    if (generation != m_generation || !m_cancel || m_cancel->load())
        return;
    joinThread();
    m_cancel.reset();
    IAudioConverter::Events events = std::exchange(m_events, {});
    if (outcome.ok) {
        if (events.done)
            events.done();
    } else if (events.failed) {
        events.failed(outcome.error);
    }
}

void BackgroundJob::cancel()
{
    ++m_generation; // whatever the old job still posts is ignored
    if (m_cancel)
        m_cancel->store(true);
    joinThread(); // it stops at its next step
    m_cancel.reset();
    m_events = {};
}

void BackgroundJob::joinThread()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

} // namespace tervio
