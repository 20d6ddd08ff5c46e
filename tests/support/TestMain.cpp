#include <QApplication>

#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
