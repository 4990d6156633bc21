/*
 * Pins down the retry timing: clamping, backoff, the start delay per network path, the JSON form
 * and the plan's non-negative wait. Tables of inputs and expected results drive the clamping and
 * backoff tests, with NaN, infinity and the extreme 64-bit attempts among the rows. The coding
 * tests edit one encoded default policy as text, so a change to the key order or number format
 * breaks them as well.
 */
#include "KivoProtocol/operator/connection_retry_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Route = KivoConnectionRoute;
using Path = KivoConnectionNetworkPath;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so the expected columns must hold the bound that replaces it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Flattens a policy in the parameter order of `make`, so one array layout serves as both input and
// expectation. The two attempt counts become doubles, which is exact for the small counts used
// here.
std::array<double, 9> fields(const KivoConnectionRetryPolicy& p) {
  return {p.retryWindow,
          p.localInitialDelay,
          p.remoteFallbackDelay,
          p.maximumDelay,
          p.backoffMultiplier,
          static_cast<double>(p.maximumLocalAttempts),
          static_cast<double>(p.maximumRemoteAttempts),
          p.heartbeatInterval,
          p.idleTimeout};
}

TEST(KivoConnectionRetryPolicy, DefaultIsTheClampedDefaults) {
  const auto& policy = KivoConnectionRetryPolicy::defaultPolicy();
  // The defaults are written out in three places: the member initialisers, `defaultPolicy` and
  // this test. Changing one default means changing all of them.
  EXPECT_EQ(policy, KivoConnectionRetryPolicy::make(300, 15, 9, 60, 2.0, 8, 5, 20, 75));
  EXPECT_EQ(policy, KivoConnectionRetryPolicy{});
  EXPECT_EQ(fields(policy), (std::array<double, 9>{300, 15, 9, 60, 2, 8, 5, 20, 75}));
}

TEST(KivoConnectionRetryPolicy, MakeClampsEveryField) {
  struct Case {
    std::array<double, 9> given;
    std::array<double, 9> expected;
  };
  // Row 1 mixes values below their bounds with two that stay, 3 and 2. Rows 2 and 3 put the idle
  // timeout below and exactly at the heartbeat: 10 rises to 20, 20 stays. Row 4 sends NaN to each
  // bound, and the idle timeout lands on the heartbeat's clamped 1. Row 5 shows that infinity is
  // kept, while a NaN idle timeout takes the heartbeat of 5.
  const Case cases[] = {
      {{-1, -2, 3, -4, 0.5, -3, 2, 0.2, 0.5}, {0, 0, 3, 0, 1, 0, 2, 1, 1}},
      {{1, 1, 1, 1, 1, 1, 1, 20, 10}, {1, 1, 1, 1, 1, 1, 1, 20, 20}},
      {{1, 1, 1, 1, 1, 1, 1, 20, 20}, {1, 1, 1, 1, 1, 1, 1, 20, 20}},
      {{kNaN, kNaN, kNaN, kNaN, kNaN, 0, 0, kNaN, kNaN}, {0, 0, 0, 0, 1, 0, 0, 1, 1}},
      {{kInfinity, 0, 0, kInfinity, kInfinity, 0, 0, 5, kNaN}, {kInfinity, 0, 0, kInfinity, kInfinity, 0, 0, 5, 5}},
  };
  for (const Case& c : cases) {
    const auto& g = c.given;
    const auto policy = KivoConnectionRetryPolicy::make(g[0], g[1], g[2], g[3], g[4], static_cast<std::int64_t>(g[5]),
                                                        static_cast<std::int64_t>(g[6]), g[7], g[8]);
    EXPECT_EQ(fields(policy), c.expected);
  }
  // The lowest 64-bit count goes in directly as an integer instead of through the table's doubles.
  EXPECT_EQ(KivoConnectionRetryPolicy::make(0, 0, 0, 0, 1, std::numeric_limits<std::int64_t>::min(), 9, 1, 1)
                .maximumLocalAttempts,
            0);
}

TEST(KivoConnectionRetryPolicy, DelaysGrowUpToTheCeiling) {
  struct Case {
    KivoConnectionRetryPolicy policy;
    Route route;
    std::int64_t attempt;
    double expected;
  };
  const auto standard = KivoConnectionRetryPolicy::defaultPolicy();
  // The ceiling of 5 lies below both first waits, which shows that the first wait escapes it and
  // the second does not.
  const auto lowCeiling = KivoConnectionRetryPolicy::make(300, 15, 9, 5, 2, 8, 5, 20, 75);
  const auto flat = KivoConnectionRetryPolicy::make(300, 15, 9, 60, 1, 8, 5, 20, 75);
  // With a first wait of 0, attempt 1025 raises 2 to the power 1024, which overflows a double to
  // infinity; 0 times infinity would be NaN. The infinite multiplier reaches the same case at
  // attempt 2.
  const auto zeroFirst = KivoConnectionRetryPolicy::make(300, 0, 0, 60, 2, 8, 5, 20, 75);
  const auto zeroFirstInfinite = KivoConnectionRetryPolicy::make(300, 0, 0, 60, kInfinity, 8, 5, 20, 75);
  const auto infinite = KivoConnectionRetryPolicy::make(300, 15, 9, 60, kInfinity, 8, 5, 20, 75);
  const auto allZero = KivoConnectionRetryPolicy::make(300, 0, 0, 0, 2, 8, 5, 20, 75);
  // By default the local route doubles 15, 30, 60, and its fourth wait of 120 is cut to 60. The
  // remote route runs 9, 18, 36, and then 72 is cut to 60. The lowest 64-bit attempt must take the
  // early return, since subtracting 1 from it would overflow.
  const Case cases[] = {
      {standard, Route::localPeer, 0, 15},
      {standard, Route::localPeer, 1, 15},
      {standard, Route::localPeer, -5, 15},
      {standard, Route::localPeer, 2, 30},
      {standard, Route::localPeer, 3, 60},
      {standard, Route::localPeer, 4, 60},
      {standard, Route::localPeer, 10, 60},
      {standard, Route::remoteEndpoint, 1, 9},
      {standard, Route::remoteEndpoint, 2, 18},
      {standard, Route::remoteEndpoint, 3, 36},
      {standard, Route::remoteEndpoint, 4, 60},
      {standard, Route::localPeer, std::numeric_limits<std::int64_t>::max(), 60},
      {standard, Route::localPeer, std::numeric_limits<std::int64_t>::min(), 15},
      {lowCeiling, Route::localPeer, 1, 15},
      {lowCeiling, Route::localPeer, 2, 5},
      {flat, Route::localPeer, 7, 15},
      {flat, Route::remoteEndpoint, 7, 9},
      {zeroFirst, Route::localPeer, 1025, 0},
      {zeroFirst, Route::remoteEndpoint, 2, 0},
      {zeroFirstInfinite, Route::localPeer, 2, 0},
      {zeroFirstInfinite, Route::remoteEndpoint, 1025, 0},
      {infinite, Route::localPeer, 2, 60},
      {allZero, Route::localPeer, 3, 0},
  };
  for (const Case& c : cases) {
    const double delay = c.policy.delay(c.route, c.attempt);
    // Exact comparison of doubles works because these products are whole numbers that a double
    // holds exactly. The route and attempt are printed to identify the failing row.
    EXPECT_EQ(delay, c.expected) << support::json::rawValue(c.route) << " attempt " << c.attempt;
  }
  // Decoded values are not clamped: a shrinking multiplier shrinks later waits.
  auto decoded = support::json::decode<KivoConnectionRetryPolicy>(
      R"({"retryWindow":300,"localInitialDelay":16,"remoteFallbackDelay":9,"maximumDelay":60,)"
      R"("backoffMultiplier":0.5,"maximumLocalAttempts":8,"maximumRemoteAttempts":5,"heartbeatInterval":20,)"
      R"("idleTimeout":75})");
  EXPECT_EQ(decoded.backoffMultiplier, 0.5);
  // 16 * 0.5^2 = 4, whereas `make` would have raised the multiplier to 1 and kept the wait at 16.
  EXPECT_EQ(decoded.delay(Route::localPeer, 3), 4);
}

TEST(KivoConnectionRetryPolicy, InitialRemoteDelayByPath) {
  const auto standard = KivoConnectionRetryPolicy::defaultPolicy();
  EXPECT_EQ(standard.initialRemoteDelay(Path::wifi), 1.25);
  EXPECT_EQ(standard.initialRemoteDelay(Path::wired), 1.25);
  EXPECT_EQ(standard.initialRemoteDelay(Path::cellular), 0.15);
  EXPECT_EQ(standard.initialRemoteDelay(Path::other), 0.35);
  EXPECT_EQ(standard.initialRemoteDelay(Path::unavailable), 9);
  // A fallback of 0.1 is below each of the per-path constants, so it becomes the answer itself.
  const auto quick = KivoConnectionRetryPolicy::make(300, 15, 0.1, 60, 2, 8, 5, 20, 75);
  EXPECT_EQ(quick.initialRemoteDelay(Path::cellular), 0.1);
  EXPECT_EQ(quick.initialRemoteDelay(Path::wifi), 0.1);
}

TEST(KivoConnectionRetryPolicyCoding, AllNineKeysRequired) {
  const std::string json = support::json::encode(KivoConnectionRetryPolicy::defaultPolicy());
  // Keys follow the order of the described member list, and whole doubles are written without a
  // fraction, so the multiplier 2.0 appears as 2.
  EXPECT_EQ(json, R"({"retryWindow":300,"localInitialDelay":15,"remoteFallbackDelay":9,"maximumDelay":60,)"
                  R"("backoffMultiplier":2,"maximumLocalAttempts":8,"maximumRemoteAttempts":5,)"
                  R"("heartbeatInterval":20,"idleTimeout":75})");
  // These values already satisfy the bounds, so `make` passes them on unchanged and the round trip
  // covers fractions and zeros.
  expectRoundTrips(KivoConnectionRetryPolicy::make(1.5, 0, 0.25, 7, 1.5, 2, 0, 3, 4));
  std::string noIdle = json;
  // 17 is the length of the removed text including its leading comma, so the rest stays valid JSON
  // and the missing key is the sole error. The lengths 24 and 17 below must match their search
  // texts in the same way.
  noIdle.replace(noIdle.find(R"(,"idleTimeout":75)"), 17, "");
  EXPECT_TRUE(failsAt<KivoConnectionRetryPolicy>(noIdle, DecodingErrorKind::keyNotFound, "idleTimeout"));
  std::string textual = json;
  textual.replace(textual.find(R"("maximumLocalAttempts":8)"), 24, R"("maximumLocalAttempts":"8")");
  EXPECT_TRUE(failsAt<KivoConnectionRetryPolicy>(textual, DecodingErrorKind::typeMismatch, "maximumLocalAttempts"));
  std::string negative = json;
  negative.replace(negative.find(R"("maximumDelay":60)"), 17, R"("maximumDelay":-4)");
  // Decoding does not go through `make`, so a negative ceiling survives as given.
  EXPECT_EQ(support::json::decode<KivoConnectionRetryPolicy>(negative).maximumDelay, -4);
}

TEST(KivoConnectionRetryVocabulary, RawValuesAreTheCaseNames) {
  expectRawValues<KivoConnectionNetworkPath>({"wifi", "cellular", "wired", "other", "unavailable"});
  expectRawValues<KivoConnectionRoute>({"localPeer", "remoteEndpoint"});
  expectRawValues<KivoConnectionRetryPhase>({"idle", "discovering", "waitingForNetwork", "connected", "exhausted"});
  EXPECT_EQ(support::json::decode<KivoConnectionRetryPhase>(R"("waitingForNetwork")"),
            KivoConnectionRetryPhase::waitingForNetwork);
  // A string that matches no case is corrupted data, while a number in place of a string is a type
  // mismatch.
  EXPECT_TRUE(decodeFailsWith<KivoConnectionRetryPhase>(R"("waiting_for_network")", DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoConnectionRoute>(R"("local_peer")", DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoConnectionNetworkPath>("2", DecodingErrorKind::typeMismatch));
}

TEST(KivoConnectionRetryPlan, DelayNeverNegative) {
  const KivoConnectionRetryPlan early(Route::localPeer, -1, -2);
  EXPECT_EQ(early.delay(), 0);
  // Only the wait is clamped; the attempt keeps its -1.
  EXPECT_EQ(early.attempt(), -1);
  EXPECT_EQ(KivoConnectionRetryPlan(Route::remoteEndpoint, 1, kNaN).delay(), 0);
  EXPECT_EQ(KivoConnectionRetryPlan(Route::remoteEndpoint, 2, 3.5),
            KivoConnectionRetryPlan(Route::remoteEndpoint, 2, 3.5));
  // Equal attempt and wait are not enough: the route takes part in equality too.
  EXPECT_NE(KivoConnectionRetryPlan(Route::remoteEndpoint, 2, 3.5), KivoConnectionRetryPlan(Route::localPeer, 2, 3.5));
}

}  // namespace
}  // namespace kivo
