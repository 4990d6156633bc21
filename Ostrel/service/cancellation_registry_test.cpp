/*
 * Drives the registry with a manual clock through each order in which a cancellation and its
 * mutation can meet. The later tests pin the timing of single entries and what a full map drops.
 * Since the registry sweeps inside its own calls, moving the clock has no effect until the next
 * call, even one that only counts.
 */
#include "Ostrel/service/cancellation_registry.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using KeyState = WorkspaceMutationCancellationRegistry::KeyState;

class CancellationRegistryTest : public ::testing::Test {
 protected:
  // Spreads n over the last two bytes, so values up to 65535 give distinct ids: 500 becomes 1 and
  // 244.
  support::Uuid key(int n) const {
    support::Uuid::Bytes bytes{};
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return support::Uuid(bytes);
  }

  // Declared before the registry, which holds a reference to it and so must be built after it and
  // destroyed before it.
  support::ManualClock clock{support::Date::fromTimeIntervalSinceReferenceDate(700'000'000)};
  WorkspaceMutationCancellationRegistry registry{clock};
  support::Uuid request = key(1);
  support::Uuid cancellation = key(2);
};

TEST_F(CancellationRegistryTest, AnEarlyCancellationWinsForThirtySeconds) {
  registry.cancel(request, cancellation);
  EXPECT_EQ(registry.state(request, cancellation), (KeyState{.pending = true}));
  // Just inside the 30 seconds; the second half of the test uses exactly 30, where the entry is
  // gone.
  clock.advance(29.9);
  EXPECT_TRUE(registry.registerRequest(request, cancellation));
  EXPECT_EQ(registry.state(request, cancellation), (KeyState{.active = true, .cancelled = true}));
  registry.finish(request, cancellation);
  EXPECT_EQ(registry.state(request, cancellation), (KeyState{.completed = true}));

  const support::Uuid late = key(3);
  registry.cancel(late, cancellation);
  clock.advance(30);
  EXPECT_FALSE(registry.registerRequest(late, cancellation)) << "expired after 30 s";
}

TEST_F(CancellationRegistryTest, ACancellationWhileActiveIsSeenUntilFinish) {
  EXPECT_FALSE(registry.registerRequest(request, cancellation));
  EXPECT_FALSE(registry.isCancelled(request, cancellation));
  registry.cancel(request, key(9));  // another cancellation id is another key
  EXPECT_FALSE(registry.isCancelled(request, cancellation));
  registry.cancel(request, cancellation);
  EXPECT_TRUE(registry.isCancelled(request, cancellation));
  registry.finish(request, cancellation);
  EXPECT_FALSE(registry.isCancelled(request, cancellation));
}

TEST_F(CancellationRegistryTest, ACancellationAfterFinishIsDroppedWhileRemembered) {
  EXPECT_FALSE(registry.registerRequest(request, cancellation));
  registry.finish(request, cancellation);
  registry.cancel(request, cancellation);
  EXPECT_EQ(registry.pendingCount(), 0u);
  // The remembered finish blocks only cancellations. The same key can be registered again and
  // starts uncancelled.
  EXPECT_FALSE(registry.registerRequest(request, cancellation));
  registry.finish(request, cancellation);

  clock.advance(31);  // forgotten: a late cancellation becomes a pending entry that expires unused
  registry.cancel(request, cancellation);
  EXPECT_EQ(registry.pendingCount(), 1u);
  clock.advance(30);
  EXPECT_EQ(registry.pendingCount(), 0u);
}

TEST_F(CancellationRegistryTest, EachEntryExpiresAtItsOwnTimeWhateverHappenedBefore) {
  // t=0: a pending cancellation for key 10; t=10: key 11 finished; t=20: key 10 refreshed.
  registry.cancel(key(10), cancellation);
  clock.advance(10);
  registry.registerRequest(key(11), cancellation);
  registry.finish(key(11), cancellation);
  clock.advance(10);
  // Moves key 10 from t=30 to t=50 but leaves the registry's earliest expiry at 30. The sweep at
  // t=39.9 therefore walks the maps, drops nothing and finds 40, the expiry of key 11, as the next
  // one.
  registry.cancel(key(10), cancellation);
  const support::Date start = clock.now();

  clock.advance(19.9);  // t=39.9: key 11 still remembered, key 10 pending by its refresh
  EXPECT_EQ(registry.state(key(11), cancellation), (KeyState{.completed = true}));
  EXPECT_EQ(registry.state(key(10), cancellation), (KeyState{.pending = true}));
  clock.advance(0.1);  // t=40: key 11 forgotten
  EXPECT_EQ(registry.completedCount(), 0u);
  EXPECT_EQ(registry.pendingCount(), 1u);
  clock.set(start);  // a wall clock set back expires nothing early
  EXPECT_EQ(registry.pendingCount(), 1u);
  clock.advance(30);  // t=50: key 10 expires 30 s after its refresh
  EXPECT_EQ(registry.pendingCount(), 0u);

  // The last sweep left no earliest expiry, so this entry has to set it again or it would never be
  // swept.
  registry.cancel(key(12), cancellation);  // a new entry after everything expired
  clock.advance(29.9);
  EXPECT_EQ(registry.pendingCount(), 1u);
  clock.advance(0.1);
  EXPECT_EQ(registry.pendingCount(), 0u);
}

TEST_F(CancellationRegistryTest, TheFullPendingMapDropsItsEarliestExpiry) {
  // The loop takes 1.28 seconds in all, so nothing expires and a missing key can only have been
  // evicted.
  for (int n = 0; n < 128; ++n) {
    registry.cancel(key(100 + n), cancellation);
    clock.advance(0.01);
  }
  // Key 100 would have expired first, at 30.00; the refresh moves it to 31.28 and leaves key 101,
  // at 30.01, as the earliest.
  registry.cancel(key(100), cancellation);  // a refresh neither grows nor evicts
  EXPECT_EQ(registry.pendingCount(), 128u);
  registry.cancel(key(500), cancellation);  // the 129th evicts key 101, now the earliest
  EXPECT_EQ(registry.pendingCount(), 128u);
  EXPECT_FALSE(registry.state(key(101), cancellation).pending);
  EXPECT_TRUE(registry.state(key(100), cancellation).pending);
  // An evicted cancellation is forgotten, so its mutation is allowed to start.
  EXPECT_FALSE(registry.registerRequest(key(101), cancellation));
  EXPECT_TRUE(registry.registerRequest(key(500), cancellation));
}

TEST_F(CancellationRegistryTest, TheCompletedMapIsCapped) {
  // All 300 keys finish within 3 seconds, well before the first expires. The cap of 256 forces 44
  // evictions, which removes keys 1000 to 1043 and keeps 1044 to 1299.
  for (int n = 0; n < 300; ++n) {
    registry.registerRequest(key(1000 + n), cancellation);
    registry.finish(key(1000 + n), cancellation);
    clock.advance(0.01);
  }
  EXPECT_EQ(registry.completedCount(), 256u);
  EXPECT_FALSE(registry.state(key(1000), cancellation).completed);
  EXPECT_TRUE(registry.state(key(1299), cancellation).completed);
}

}  // namespace
}  // namespace ostrel
