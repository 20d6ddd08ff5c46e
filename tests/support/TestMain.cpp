#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// One QApplication for the whole test program: most code under test needs an event loop.
int main(int argc, char** argv)
{
    // Test discovery at build time runs the program outside ctest's environment: no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("TERVIO_SOURCE_DIR"))
        qputenv("TERVIO_SOURCE_DIR", TERVIO_SOURCE_DIR_DEFAULT);
    if (!qEnvironmentVariableIsSet("TERVIO_BUILD_DIR"))
        qputenv("TERVIO_BUILD_DIR", TERVIO_BUILD_DIR_DEFAULT);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    return result; // the leak check runs in the normal exit
#else
    // libpulse now and then aborts inside its own context teardown at process exit ("!e->dead" in
    // mainloop_io_free, a known race of the library). The results are in; end without static teardown.
    std::fflush(nullptr);
    std::_Exit(result);
#endif
}
