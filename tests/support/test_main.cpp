// Entry point shared by the test executables.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

// Marks the process as a test run for platform::appgroup::isRunningUnderXCTest(), which
// switches the programs' stores to throw-away locations.
extern "C" const bool kivo_test_harness_linked = true;

int main(int argc, char** argv) {
  // OpenSSL's clean-up at exit would free its per-thread state while the shared queues' worker
  // threads may still be finishing a task that uses it; what such a task then sets up is
  // reachable from nowhere, and the leak check reports it. The programs skip that clean-up too.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
