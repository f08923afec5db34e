#include <gtest/gtest.h>
#include <objbase.h>

// The graphs and the streaming threads of the tests live in the
// multithreaded apartment, so no call needs marshalling.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
