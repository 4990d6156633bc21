/*
 * Checks when an evaluator takes the stored authorization profile and what it reports before and
 * after. The fixture supplies scratch defaults and a clock that the tests never advance; a test
 * may seed a profile or a legacy mode word there, then builds an evaluator and reads its
 * preferences back. Whether the profile has been taken on return depends on the two flags given to
 * make and on the test running on the main thread. The deferred cases must serve the main queue
 * themselves, or the profile could not arrive. Reopening the same document shows what loading
 * wrote back.
 */
#include "Ostrel/service/policy_evaluator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "KivoProtocol/operator_storage/operator_defaults.h"
#include "Ostrel/service/authorization_profile_store.h"
#include "Ostrel/service/service_test_support.h"
#include "Platform/dispatch/run_loop.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::operator_storage::withOperatorDefaultsOnStartupQueue;

namespace {

using kivo::KivoActionMode;
using kivo::KivoAuthorizationProfile;

class PolicyEvaluatorTest : public ::testing::Test {
 protected:
  // A fatal assertion in a helper returns only from the helper, so a failed write marks the test
  // as failed but lets the calling test go on.
  void storeProfile(const KivoAuthorizationProfile& profile) {
    ASSERT_TRUE(suite_.defaults->set(
        KivoAuthorizationProfileStore::profileKey,
        platform::defaults::DefaultsValue(support::Bytes::fromString(support::json::encode(profile)))));
  }

  // The evaluator keeps references to the defaults and the clock, so it must not be used after the
  // fixture is gone. The bookmark store and the tracker are new on every call.
  std::shared_ptr<PolicyEvaluator> make(bool synchronously, bool testProcess) {
    return PolicyEvaluator::make(ScopedBookmarkStore::make(suite_.scratch.path()),
                                 std::make_shared<PolicyUsageTracker>(), synchronously,
                                 {.defaults = suite_.defaults.get(), .testProcess = testProcess, .clock = &clock_});
  }

  // Serves the main queue until the deferred application has run (or a generous bound passes).
  static void runMainLoopUntil(const std::function<bool()>& done) {
    (void)platform::dispatch::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                                       done);
  }

  support::ManualClock clock_{support::Date::now()};
  testing::ScratchDefaults suite_;
};

TEST(PolicyEvaluatorApplication, DeferredOnlyForANormalRunOnTheMainThread) {
  using A = PolicyEvaluator::Application;
  // Only this combination defers; each of the next three lines changes one flag of it and must
  // fall back to loading before the return.
  EXPECT_EQ(PolicyEvaluator::applicationFor(false, true, false), A::onMainQueue);
  EXPECT_EQ(PolicyEvaluator::applicationFor(true, true, false), A::beforeReturning);
  EXPECT_EQ(PolicyEvaluator::applicationFor(false, false, false), A::beforeReturning);
  EXPECT_EQ(PolicyEvaluator::applicationFor(false, true, true), A::beforeReturning);
}

TEST_F(PolicyEvaluatorTest, InATestRunTheStoredProfileIsAppliedBeforeReturning) {
  KivoAuthorizationProfile profile = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, clock_.now());
  // With creation and edits off, the file-actions switch expected to be true below has to come
  // from file movement, which the expanded-tools profile leaves on.
  profile.fileCreation = profile.fileEdits = false;
  storeProfile(profile);
  const auto evaluator = make(false, true);
  ASSERT_TRUE(evaluator->preferencesApplied());
  EXPECT_EQ(evaluator->mode(),
            (OperatorMode{.kind = OperatorModeKind::dev, .devExpiresAt = profile.expandedToolsExpiresAt}));
  EXPECT_FALSE(evaluator->proModeMediumAutoApprovalEnabled());
  EXPECT_EQ(evaluator->capabilitySettings(), (OperatorCapabilitySettings{true, true, true, false, false}));
}

// The capability mapping reads the profile's switches without looking at the time, so switches
// that are all false show that loading itself turned them off, not just that the mode fell back to
// safe.
TEST_F(PolicyEvaluatorTest, AnExpiredExpandedToolsProfileGivesSafeAndIsRepaired) {
  KivoAuthorizationProfile profile = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, clock_.now());
  profile.expandedToolsExpiresAt = clock_.now().addingTimeInterval(-60);
  storeProfile(profile);
  const auto evaluator = make(true, false);
  EXPECT_EQ(evaluator->mode(), defaultOperatorMode());
  EXPECT_EQ(evaluator->capabilitySettings(), (OperatorCapabilitySettings{false, false, false, false, false}));
  // A second defaults object reads the document afresh, so the check sees what was saved and not
  // what the first object holds in memory.
  const auto reopened = suite_.reopened();
  EXPECT_EQ(
      KivoAuthorizationProfileStore::decodeCached(*reopened->data(KivoAuthorizationProfileStore::profileKey))->mode,
      KivoActionMode::safe)
      << "the repaired profile was written back";
}

TEST_F(PolicyEvaluatorTest, OnTheMainThreadOfANormalRunTheProfileArrivesOnALaterTurn) {
  ASSERT_TRUE(platform::dispatch::isMainThread());
  storeProfile(KivoAuthorizationProfile::make(KivoActionMode::autoReview, clock_.now()));
  const auto evaluator = make(false, false);
  // These checks cannot race with the deferred work: it ends on the main queue, and the test
  // occupies the main thread until it runs the loop below.
  EXPECT_FALSE(evaluator->preferencesApplied());
  EXPECT_EQ(evaluator->mode(), defaultOperatorMode());
  EXPECT_EQ(evaluator->capabilitySettings(), OperatorCapabilitySettings{});

  runMainLoopUntil([&] { return evaluator->preferencesApplied(); });
  ASSERT_TRUE(evaluator->preferencesApplied());
  EXPECT_EQ(evaluator->mode(), (OperatorMode{.kind = OperatorModeKind::pro, .devExpiresAt = std::nullopt}));
  EXPECT_TRUE(evaluator->proModeMediumAutoApprovalEnabled());
}

// The evaluator is destroyed before the main queue is served, so the deferred work finds nobody to
// apply the profile to. Since loading would have written a document, a missing file proves that no
// load took place.
TEST_F(PolicyEvaluatorTest, AReleasedEvaluatorLoadsNothing) {
  {
    const auto evaluator = make(false, false);
    EXPECT_FALSE(evaluator->preferencesApplied());
  }
  // A marker queued behind the deferred work: once it has run, so has the deferred work.
  bool markerRan = false;
  // The marker takes the same route as the deferred work, first the start-up queue and then the
  // main queue, because the order of arrival is kept only along the same queues.
  withOperatorDefaultsOnStartupQueue([&markerRan](platform::defaults::UserDefaults&) {
    platform::dispatch::mainQueue().async([&markerRan] { markerRan = true; });
  });
  runMainLoopUntil([&] { return markerRan; });
  ASSERT_TRUE(markerRan);
  EXPECT_FALSE(std::filesystem::exists(suite_.documentPath)) << "no profile was loaded, migrated or written";
}

TEST_F(PolicyEvaluatorTest, PreferencesSurviveARestart) {
  // Only the legacy mode word is stored, with no profile, so the first evaluator has to migrate
  // it.
  ASSERT_TRUE(
      suite_.defaults->set(KivoAuthorizationProfileStore::systemModeKey, platform::defaults::DefaultsValue("custom")));
  const auto first = make(false, true);
  EXPECT_EQ(first->mode(), (OperatorMode{.kind = OperatorModeKind::pro, .devExpiresAt = std::nullopt}));
  EXPECT_FALSE(first->proModeMediumAutoApprovalEnabled());

  // A new process: a new suite object over the same document, the legacy word gone.
  const auto reopened = suite_.reopened();
  // Without this removal the second evaluator could migrate the word again and pass even if the
  // first had saved nothing.
  ASSERT_TRUE(reopened->remove(KivoAuthorizationProfileStore::systemModeKey));
  const auto second =
      PolicyEvaluator::make(ScopedBookmarkStore::make(suite_.scratch.path()), std::make_shared<PolicyUsageTracker>(),
                            true, {.defaults = reopened.get(), .testProcess = true, .clock = &clock_});
  EXPECT_EQ(second->mode(), first->mode());
  EXPECT_EQ(second->capabilitySettings(), first->capabilitySettings());
  // Comparing the two evaluators alone would also pass if both had the same wrong switches, so the
  // values are spelled out once.
  EXPECT_EQ(second->capabilitySettings(), (OperatorCapabilitySettings{true, false, true, false, false}));
}

TEST_F(PolicyEvaluatorTest, HoldsItsCollaborators) {
  const auto evaluator = make(true, true);
  EXPECT_TRUE(evaluator->scopedStore());
  EXPECT_EQ(evaluator->usageTracker()->snapshot(), initialPolicyUsageSnapshot());
  // Addresses are compared because the evaluator must use the caller's defaults object itself, not
  // another one over the same document.
  EXPECT_EQ(&evaluator->sharedDefaults(), suite_.defaults.get());
}

}  // namespace
}  // namespace ostrel
