/*
 * Checks that concurrent callers see one initial snapshot, that a default tracker starts from it,
 * and that JSON decoding demands every field.
 */
#include "Ostrel/service/usage_tracker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Support/json/codec.h"

namespace ostrel {
namespace {

TEST(PolicyUsageSnapshot, InitialSnapshotIsOneValueForTheProcess) {
  std::vector<PolicyUsageSnapshot> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is not resized meanwhile, so the writes
    // need no lock.
    threads.emplace_back([&seen, i] { seen[i] = initialPolicyUsageSnapshot(); });
  }
  // Joining first makes the threads' writes visible to the comparisons that follow.
  for (std::thread& thread : threads) thread.join();
  for (const PolicyUsageSnapshot& snapshot : seen) EXPECT_EQ(snapshot, initialPolicyUsageSnapshot());
  EXPECT_EQ(initialPolicyUsageSnapshot().fileOpsInWindow, 0);
  EXPECT_EQ(initialPolicyUsageSnapshot().bytesMovedThisSession, 0);
  EXPECT_EQ(initialPolicyUsageSnapshot().deletionsThisSession, 0);
  EXPECT_GT(initialPolicyUsageSnapshot().minuteWindowStart, support::Date());

  const PolicyUsageTracker tracker;
  EXPECT_EQ(tracker.snapshot(), initialPolicyUsageSnapshot());
}

TEST(PolicyUsageSnapshot, AllFourKeysAreRequired) {
  const PolicyUsageSnapshot snapshot{.minuteWindowStart = support::Date::fromTimeIntervalSinceReferenceDate(10),
                                     .fileOpsInWindow = 2,
                                     .bytesMovedThisSession = 3,
                                     .deletionsThisSession = 4};
  EXPECT_EQ(support::json::decode<PolicyUsageSnapshot>(support::json::encode(snapshot)), snapshot);
  // The text leaves out deletionsThisSession; the member's default of 0 must not stand in for the
  // absent key.
  EXPECT_THROW(support::json::decode<PolicyUsageSnapshot>(
                   R"({"minuteWindowStart":10,"fileOpsInWindow":2,"bytesMovedThisSession":3})"),
               support::json::DecodingError);
}

}  // namespace
}  // namespace ostrel
