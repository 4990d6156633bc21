/*
 * Checks, in a process running under the harness, that the defaults come from a suite named after
 * its process identifier and that deferred work receives the same store.
 */
#include "KivoProtocol/operator_storage/operator_defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

namespace kivo::operator_storage {
namespace {

TEST(OperatorDefaults, UnderTheHarnessEachProcessHasItsOwnSuite) {
  EXPECT_EQ(operatorDefaultsTestSuiteName(4242), "com.velmora.korvane.tests.4242");
  EXPECT_EQ(operatorDefaultsTestSuiteName(), "com.velmora.korvane.tests." + std::to_string(::getpid()));
  EXPECT_TRUE(operatorUserDefaults().documentPath().ends_with("/" + operatorDefaultsTestSuiteName() + ".json"));
  EXPECT_EQ(&operatorUserDefaults(), &operatorUserDefaults());
}

TEST(OperatorDefaults, DeferredReadsRunOnTheStartupQueue) {
  std::promise<std::string> seen;
  withOperatorDefaultsOnStartupQueue(
      [&seen](platform::defaults::UserDefaults& defaults) { seen.set_value(defaults.documentPath()); });
  // Waiting on the future keeps the promise, captured by reference, alive until the queued body
  // has set it.
  EXPECT_EQ(seen.get_future().get(), operatorUserDefaults().documentPath());
}

}  // namespace
}  // namespace kivo::operator_storage
