/*
 * Pins the two environment rules with tables of key sets, then checks that the marker reaches the
 * running executable. The tables overlap: XCInjectBundleInto and XCTestSomethingElse count for the
 * general rule but not for the queue's.
 */
#include "Platform/appgroup/test_harness.h"

#include <gtest/gtest.h>

namespace platform::appgroup {
namespace {

TEST(TestHarness, EnvironmentKeysMarkATestRun) {
  struct Case {
    Environment environment;
    bool expected;
  };
  // An empty value still counts. The row with three keys shows that the prefix is case-sensitive,
  // must open the key and must be whole: XCTes has five of its six characters.
  const Case cases[] = {
      {{}, false},
      {{{"XCTestConfigurationFilePath", ""}}, true},
      {{{"XCTestBundlePath", "/x"}}, true},
      {{{"XCInjectBundleInto", "/x"}}, true},
      {{{"XCTestSomethingElse", "1"}}, true},  // the prefix rule
      {{{"XCTest", "1"}}, true},
      {{{"xctestBundlePath", "1"}, {"MY_XCTest", "1"}, {"XCTes", "1"}}, false},
      {{{"PATH", "/bin"}, {"HOME", "/h"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTestEnvironment(c.environment), c.expected)
        << (c.environment.empty() ? "(empty)" : c.environment.begin()->first);
  }
}

TEST(TestHarness, OurTestExecutablesCountAsTestRuns) {
  // The marker alone satisfies all three, so no harness variable needs to be set here.
  EXPECT_TRUE(testHarnessLinked());
  EXPECT_TRUE(isRunningUnderXCTest());
  EXPECT_TRUE(isQueueTestHarnessPresent());
}

TEST(TestHarness, TheQueueCountsOnlyItsTwoVariables) {
  struct Case {
    Environment environment;
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{{"XCTestConfigurationFilePath", ""}}, true},
      {{{"XCTestBundlePath", "/x"}}, true},
      {{{"XCInjectBundleInto", "/x"}}, false},
      {{{"XCTestSomethingElse", "1"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasQueueHarnessVariables(c.environment), c.expected)
        << (c.environment.empty() ? "(empty)" : c.environment.begin()->first);
  }
}

}  // namespace
}  // namespace platform::appgroup
