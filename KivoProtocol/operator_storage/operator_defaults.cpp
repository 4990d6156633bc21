/*
 * Chooses the process's defaults store on each request and hands deferred work to a serial queue,
 * where the store is looked up only when the work runs.
 */
#include "KivoProtocol/operator_storage/operator_defaults.h"

#include <unistd.h>

#include <memory>

#include "Platform/appgroup/test_harness.h"
#include "Platform/defaults/defaults_locations.h"
#include "Platform/dispatch/queue.h"

namespace kivo::operator_storage {

std::string operatorDefaultsTestSuiteName(long pid) { return "com.velmora.korvane.tests." + std::to_string(pid); }

const std::string& operatorDefaultsTestSuiteName() {
  static const std::string name = operatorDefaultsTestSuiteName(static_cast<long>(::getpid()));
  return name;
}

platform::defaults::UserDefaults& operatorUserDefaults() {
  if (platform::appgroup::isRunningUnderXCTest()) {
    // Opened once, on the first call under the harness; a failed open is remembered as null, so
    // later calls also use the standard defaults.
    static const std::unique_ptr<platform::defaults::UserDefaults> suite =
        platform::defaults::openSuite(operatorDefaultsTestSuiteName());
    if (suite) return *suite;
  }
  return platform::defaults::standardUserDefaults();
}

void withOperatorDefaultsOnStartupQueue(std::function<void(platform::defaults::UserDefaults&)> body) {
  static const platform::dispatch::Queue queue =
      platform::dispatch::makeSerialQueue("com.velmora.korvane.startup-defaults");
  // The closure owns the body because it can run after this function has returned.
  queue.async([body = std::move(body)] { body(operatorUserDefaults()); });
}

}  // namespace kivo::operator_storage
