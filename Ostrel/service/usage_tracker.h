// A snapshot of the operator's policy usage (file operations in the current minute window, bytes
// moved and deletions this session) and the tracker that holds one behind its own lock. The
// initial snapshot is a process-wide constant, stamped with the time it was first needed. The
// service counts nothing yet: a tracker keeps its initial snapshot for the life of the process.
//
//   auto tracker = std::make_shared<PolicyUsageTracker>(initialPolicyUsageSnapshot());
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <mutex>

#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace ostrel {

struct PolicyUsageSnapshot {
  support::Date minuteWindowStart;
  std::int64_t fileOpsInWindow = 0;
  std::int64_t bytesMovedThisSession = 0;
  std::int64_t deletionsThisSession = 0;

  friend bool operator==(const PolicyUsageSnapshot&, const PolicyUsageSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(PolicyUsageSnapshot, (),
                      (minuteWindowStart, fileOpsInWindow, bytesMovedThisSession, deletionsThisSession))
SUPPORT_JSON_DECLARE(PolicyUsageSnapshot);

// Built once, on the first call from any thread; the same value ever after.
const PolicyUsageSnapshot& initialPolicyUsageSnapshot();

class PolicyUsageTracker {
 public:
  explicit PolicyUsageTracker(PolicyUsageSnapshot snapshot = initialPolicyUsageSnapshot()) : snapshot_(snapshot) {}
  PolicyUsageTracker(const PolicyUsageTracker&) = delete;
  PolicyUsageTracker& operator=(const PolicyUsageTracker&) = delete;

  PolicyUsageSnapshot snapshot() const {
    std::lock_guard lock(lock_);
    return snapshot_;
  }

 private:
  mutable std::mutex lock_;
  PolicyUsageSnapshot snapshot_;
};

}  // namespace ostrel
