// The runner service's defaults store for its operator state and settings (the safety-state
// mirror, the authorization profile, policy preferences): the process's standard defaults, or
// under the test harness a suite of its own, "com.velmora.korvane.tests.<pid>", so test runs
// never touch the real settings. Also the queue on which deferred reads of these defaults run.
//
//   UserDefaults& defaults = operatorUserDefaults();
//   withOperatorDefaultsOnStartupQueue([](UserDefaults& d) { loadPreferences(d); });
#pragma once

#include <functional>
#include <string>

#include "Platform/defaults/user_defaults.h"

namespace kivo::operator_storage {

// "com.velmora.korvane.tests." followed by the decimal process identifier; fixed for the process.
const std::string& operatorDefaultsTestSuiteName();

// The suite for `pid`.
std::string operatorDefaultsTestSuiteName(long pid);

// Under the test harness the test suite, or the standard defaults if it cannot be opened;
// otherwise the standard defaults. Lives as long as the process.
platform::defaults::UserDefaults& operatorUserDefaults();

// Runs `body` with the operator defaults on the serial start-up queue; returns at once.
void withOperatorDefaultsOnStartupQueue(std::function<void(platform::defaults::UserDefaults&)> body);

}  // namespace kivo::operator_storage
