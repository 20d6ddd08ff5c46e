#include "WaitWithEvents.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace tervio {

WaitResult WaitWithEvents(const std::function<bool()>& done, int limitMs, int sliceMs)
{
    const QDeadlineTimer deadline = limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return WaitResult::TimedOut;
        QEventLoop slice;
        QTimer::singleShot(qMax(1, sliceMs), &slice, &QEventLoop::quit);
        // Once the application was told to quit, every nested loop returns -1 straight away.
        if (slice.exec() < 0)
            return done() ? WaitResult::Done : WaitResult::Ending;
    }
    return WaitResult::Done;
}

} // namespace tervio
