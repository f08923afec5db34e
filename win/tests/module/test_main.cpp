#include <gtest/gtest.h>
#include <ole2.h>

// The test thread is a single-threaded apartment, as a registration tool's or a
// graph tool's main thread is; property frames need it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    OleInitialize(nullptr);
    int result = RUN_ALL_TESTS();
    OleUninitialize();
    return result;
}
