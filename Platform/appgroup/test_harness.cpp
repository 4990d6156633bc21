#include "Platform/appgroup/test_harness.h"

#include <array>
#include <string_view>

// Defined (true) only by the test-support library; a weak reference stays null elsewhere.
extern "C" {
extern const bool kivo_test_harness_linked __attribute__((weak));
}

namespace platform::appgroup {
namespace {

constexpr std::array<std::string_view, 3> kHarnessKeys = {
    "XCTestConfigurationFilePath",
    "XCTestBundlePath",
    "XCInjectBundleInto",
};
constexpr std::string_view kHarnessKeyPrefix = "XCTest";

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
    const bool* marker = &kivo_test_harness_linked;
    return marker != nullptr && *marker;
}

bool isRunningUnderXCTest() {
    static const bool answer = isTestEnvironment(processEnvironment()) || testHarnessLinked();
    return answer;
}

}  // namespace platform::appgroup
