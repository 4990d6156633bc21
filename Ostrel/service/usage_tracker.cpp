/*
 * Provides the snapshot's JSON coding and its initial value, a function-local static that C++
 * initializes thread-safely.
 */
#include "Ostrel/service/usage_tracker.h"

#include "Support/json/codec.h"

namespace ostrel {

SUPPORT_JSON_DEFINE(PolicyUsageSnapshot);

const PolicyUsageSnapshot& initialPolicyUsageSnapshot() {
  static const PolicyUsageSnapshot initial{.minuteWindowStart = support::Date::now()};
  return initial;
}

}  // namespace ostrel
