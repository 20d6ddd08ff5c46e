/*
 * Blocks a caller in short nested event loops until its condition holds, a deadline passes or the
 * application quits, with a per-thread pointer to the innermost loop that lets the wake call cut a
 * slice short.
 */
#include "WaitWithEvents.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace tervio {

namespace {

thread_local QEventLoop* t_slice = nullptr;

} // namespace

WaitResult WaitWithEvents(const std::function<bool()>& done, int limitMs, int sliceMs)
{
    const QDeadlineTimer deadline = limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return WaitResult::TimedOut;
        QEventLoop slice;
        QTimer::singleShot(qMax(1, sliceMs), &slice, &QEventLoop::quit);
        // Waits nest when an event handler waits too, so the outer slice is put back once this one
        // ends.
        QEventLoop* const outer = std::exchange(t_slice, &slice);
        const int code = slice.exec();
        t_slice = outer;
        // Once the application was told to quit, every nested loop returns -1 straight away.
        if (code < 0)
            return done() ? WaitResult::Done : WaitResult::Ending;
    }
    return WaitResult::Done;
}

void WakeWaitWithEvents()
{
    if (t_slice)
        t_slice->quit();
}

} // namespace tervio
