/*
 * Creates a policy evaluator and fills its preferences from the stored authorization profile.
 * make() applies the profile either before it returns or later on the main queue, as
 * applicationFor() decides. The getters then read the result under mutex_, so they may be called
 * from other threads while the profile is being applied.
 */
#include "Ostrel/service/policy_evaluator.h"

#include <utility>

#include "KivoProtocol/operator_storage/operator_defaults.h"
#include "Ostrel/service/authorization_profile_store.h"
#include "Platform/appgroup/test_harness.h"
#include "Platform/dispatch/queue.h"

namespace ostrel {

using kivo::operator_storage::operatorUserDefaults;
using kivo::operator_storage::withOperatorDefaultsOnStartupQueue;

// Deferral needs all three conditions at once: no request for synchronous loading, a call on the
// main thread and no test process. A call from a background thread therefore gets its preferences
// before make() returns.
PolicyEvaluator::Application PolicyEvaluator::applicationFor(bool loadPreferencesSynchronously, bool onMainThread,
                                                             bool testProcess) {
  if (!loadPreferencesSynchronously && onMainThread && !testProcess) return Application::onMainQueue;
  return Application::beforeReturning;
}

std::shared_ptr<PolicyEvaluator> PolicyEvaluator::make(std::shared_ptr<ScopedBookmarkStore> scopedStore,
                                                       std::shared_ptr<PolicyUsageTracker> usageTracker,
                                                       bool loadPreferencesSynchronously, Environment environment) {
  platform::defaults::UserDefaults& defaults =
      environment.defaults != nullptr ? *environment.defaults : operatorUserDefaults();
  const support::Clock& clock = environment.clock != nullptr ? *environment.clock : support::SystemClock::shared();
  std::shared_ptr<PolicyEvaluator> evaluator(
      new PolicyEvaluator(std::move(scopedStore), std::move(usageTracker), defaults, clock));

  // An explicit value in the environment overrides the detection, so either path can be chosen.
  const bool testProcess = environment.testProcess.value_or(platform::appgroup::isRunningUnderXCTest());
  if (applicationFor(loadPreferencesSynchronously, platform::dispatch::isMainThread(), testProcess) ==
      Application::beforeReturning) {
    evaluator->applyAuthorizationProfile();
    return evaluator;
  }
  // Only weak references travel: an evaluator released meanwhile loads nothing.
  std::weak_ptr<PolicyEvaluator> weak = evaluator;
  // Two hops: first the startup queue, then the main queue, where the profile is applied. The
  // defaults passed in are ignored, since the evaluator reads those it was built with. Until the
  // second hop has run, the getters return the initial preferences.
  withOperatorDefaultsOnStartupQueue([weak](platform::defaults::UserDefaults&) {
    platform::dispatch::mainQueue().async([weak] {
      if (const std::shared_ptr<PolicyEvaluator> self = weak.lock()) self->applyAuthorizationProfile();
    });
  });
  return evaluator;
}

PolicyEvaluator::PolicyEvaluator(std::shared_ptr<ScopedBookmarkStore> scopedStore,
                                 std::shared_ptr<PolicyUsageTracker> usageTracker,
                                 platform::defaults::UserDefaults& defaults, const support::Clock& clock)
    : scopedStore_(std::move(scopedStore)),
      usageTracker_(std::move(usageTracker)),
      defaults_(defaults),
      clock_(clock) {}

void PolicyEvaluator::applyAuthorizationProfile() {
  const kivo::KivoAuthorizationProfile first = KivoAuthorizationProfileStore::load(defaults_, clock_.now());
  const support::Date firstNow = clock_.now();
  // Mode and auto-approval are derived from the same profile at the same instant, so an expiry
  // cannot fall between the two decisions.
  const OperatorMode mode = PolicyPreferences::modeFor(first, firstNow);
  const bool autoApproval = PolicyPreferences::mediumAutoApprovalFor(first, firstNow);
  const kivo::KivoAuthorizationProfile second = KivoAuthorizationProfileStore::load(defaults_, clock_.now());
  const OperatorCapabilitySettings capabilities = PolicyPreferences::capabilitiesFor(second);

  // Taken only after the loads, so getters do not wait for storage. The values and the flag change
  // under one lock: whoever sees preferencesApplied() return true will find the loaded
  // preferences.
  std::lock_guard lock(mutex_);
  preferences_.mode = mode;
  preferences_.proModeMediumAutoApprovalEnabled = autoApproval;
  preferences_.capabilitySettings = capabilities;
  applied_ = true;
}

// Returns a copy made while the lock is held, so a later application cannot change it in the
// caller's hands.
OperatorMode PolicyEvaluator::mode() const {
  std::lock_guard lock(mutex_);
  return preferences_.mode;
}

bool PolicyEvaluator::proModeMediumAutoApprovalEnabled() const {
  std::lock_guard lock(mutex_);
  return preferences_.proModeMediumAutoApprovalEnabled;
}

OperatorCapabilitySettings PolicyEvaluator::capabilitySettings() const {
  std::lock_guard lock(mutex_);
  return preferences_.capabilitySettings;
}

bool PolicyEvaluator::preferencesApplied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

}  // namespace ostrel
