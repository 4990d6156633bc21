// Whether this process runs under the unit-test harness. Two signs count: the environment
// the harness sets (the keys below, or any key starting with "XCTest"), and the test-support
// library linked into our test executables, which defines the marker symbol
// `kivo_test_harness_linked` (tests/support/test_main.cpp). Production executables do not
// link that library, so for them only the environment counts.
#pragma once

#include "Platform/appgroup/process_environment.h"

namespace platform::appgroup {

// True when `environment` holds "XCTestConfigurationFilePath", "XCTestBundlePath" or
// "XCInjectBundleInto", or any key beginning with "XCTest". Values are not looked at.
bool isTestEnvironment(const Environment& environment);

// True when the test-support library is linked into this executable.
bool testHarnessLinked() noexcept;

// isTestEnvironment of the process environment, else testHarnessLinked(); computed on the
// first call and fixed for the life of the process.
bool isRunningUnderXCTest();

// The narrower test the shared intent queue applies: only "XCTestConfigurationFilePath" or
// "XCTestBundlePath" (presence alone) counts.
bool hasQueueHarnessVariables(const Environment& environment);

// testHarnessLinked(), else those two variables in the environment as it is now; read anew at
// every call, so a harness that sets them late is still seen.
bool isQueueTestHarnessPresent();

}  // namespace platform::appgroup
