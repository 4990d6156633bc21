// Entry point shared by the test executables.
#include <gtest/gtest.h>

// Marks the process as a test run for platform::appgroup::isRunningUnderXCTest(), which
// switches the programs' stores to throw-away locations.
extern "C" const bool kivo_test_harness_linked = true;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
