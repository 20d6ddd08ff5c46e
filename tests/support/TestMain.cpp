#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for the whole test program: most code under test needs an event loop.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
