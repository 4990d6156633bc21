/*
 * Answers two questions from the same kinds of sign, environment keys and a linked marker symbol.
 * The general answer is computed once and kept, while the queue's answer walks its own shorter key
 * list and calls getenv afresh. The functions that take an Environment look only at the map they
 * are given, so they can be checked without touching the process.
 */
#include "Platform/appgroup/test_harness.h"

#include <array>
#include <cstdlib>
#include <string_view>

// Defined (true) only by the test-support library; a weak reference stays null elsewhere.
extern "C" {
extern const bool kivo_test_harness_linked __attribute__((weak));
}

namespace platform::appgroup {
namespace {

// XCInjectBundleInto is the one entry the prefix rule would miss, since it does not start with
// XCTest.
constexpr std::array<std::string_view, 3> kHarnessKeys = {
    "XCTestConfigurationFilePath",
    "XCTestBundlePath",
    "XCInjectBundleInto",
};
constexpr std::string_view kHarnessKeyPrefix = "XCTest";

constexpr std::array<const char*, 2> kQueueHarnessKeys = {"XCTestConfigurationFilePath", "XCTestBundlePath"};

}  // namespace

bool isTestEnvironment(const Environment& environment) {
  for (const std::string_view key : kHarnessKeys) {
    if (environment.find(key) != environment.end()) return true;
  }
  for (const auto& entry : environment) {
    if (std::string_view(entry.first).starts_with(kHarnessKeyPrefix)) return true;
  }
  return false;
}

bool testHarnessLinked() noexcept {
  // An undefined weak symbol has a null address, so the address must be tested before the value is
  // read.
  const bool* marker = &kivo_test_harness_linked;
  return marker != nullptr && *marker;
}

bool isRunningUnderXCTest() {
  static const bool answer = isTestEnvironment(processEnvironment()) || testHarnessLinked();
  return answer;
}

bool hasQueueHarnessVariables(const Environment& environment) {
  for (const char* key : kQueueHarnessKeys) {
    if (environment.find(std::string_view(key)) != environment.end()) return true;
  }
  return false;
}

bool isQueueTestHarnessPresent() {
  if (testHarnessLinked()) return true;
  for (const char* key : kQueueHarnessKeys) {
    if (std::getenv(key) != nullptr) return true;
  }
  return false;
}

}  // namespace platform::appgroup
