#pragma once

// A test that cannot run here (a tool or service missing) is skipped on a developer's machine, where
// ctest lists it at the end of the run, and fails under CI=true, where everything must be present.

#include <QByteArray>
#include <QtGlobal>

namespace tervio::test {

inline bool UnderCi()
{
    return qgetenv("CI") == "true";
}

// The exit code of a test program that cannot run: ctest's "skipped" (77), or a failure under CI.
inline int CannotRunExitCode()
{
    return UnderCi() ? 1 : 77;
}

} // namespace tervio::test

// Ends the current test (or SetUp) with `message` streamed in, e.g. TERVIO_CANNOT_RUN("sox is not installed").
// Put it in braces under an "if".
#define TERVIO_CANNOT_RUN(message)                                                                                     \
    if (!::tervio::test::UnderCi())                                                                                    \
        GTEST_SKIP() << message;                                                                                       \
    else                                                                                                               \
        GTEST_FAIL() << message << " (CI=true: every test must run)"
