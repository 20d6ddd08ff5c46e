#pragma once

// What every benchmark here needs: medians, the clock in milliseconds, this process's CPU share, and the check
// that a reference measured something.

#include "WaitFor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace tervio::test {

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline double ElapsedMs(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// User plus system CPU seconds this process has used.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's share of one core, in %, over `ms` of the event loop.
inline double CpuShareOverMs(int ms)
{
    const double before = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (CpuSeconds() - before) / (double(wall.elapsed()) / 1000) * 100;
}

// Set once a reference failed its check: the benchmark then exits non-zero (BenchExit).
inline bool& ReferenceFailed()
{
    static bool failed = false;
    return failed;
}

// A reference of zero or below, or below the least the measured work can take (`floor`), makes every ratio
// against it meaningless: it is said loudly and the benchmark fails.
inline bool CheckReference(const char* what, double reference, double floor = 0)
{
    if (reference > 0 && reference >= floor)
        return true;
    std::printf("IMPLAUSIBLE REFERENCE: %s = %.3f (must be above 0 and at least %.3f); its ratios mean nothing\n", what,
                reference, floor);
    ReferenceFailed() = true;
    return false;
}

// The ratio of a figure to its reference, 0 when the reference failed its check.
inline double Ratio(double figure, double reference)
{
    return reference > 0 ? figure / reference : 0;
}

inline int BenchExit(int code = 0)
{
    return code != 0 ? code : (ReferenceFailed() ? 1 : 0);
}

} // namespace tervio::test
