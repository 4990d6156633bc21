// The operator's current preferences as the runner service holds them: an operator mode, whether
// pro mode may approve medium-risk actions on its own, and the capability switches. They start
// restrictive (safe, no auto-approval, nothing enabled) and are taken once from the stored
// authorization profile, which loading also repairs or migrates and writes back. Built on the
// main thread of a normal run, the evaluator returns at once and takes the profile on a later turn
// of the main queue (after a hop through the start-up defaults queue), so start-up never waits on
// the disk; otherwise, in tests, or when asked to, it takes the profile before it returns. A
// released evaluator takes nothing. Later changes of the stored profile are not picked up.
//
//   auto policy = PolicyEvaluator::make(ScopedBookmarkStore::shared(), tracker, false);
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "Ostrel/service/capability_settings.h"
#include "Ostrel/service/operator_mode.h"
#include "Ostrel/service/policy_preferences.h"
#include "Ostrel/service/scoped_bookmark_store.h"
#include "Ostrel/service/usage_tracker.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/time/date.h"

namespace ostrel {

// What the running process supplies to an evaluator unless a test says otherwise.
struct PolicyEvaluatorEnvironment {
  platform::defaults::UserDefaults* defaults = nullptr;  // operatorUserDefaults() when null
  std::optional<bool> testProcess{};                     // isRunningUnderXCTest() when unset
  const support::Clock* clock = nullptr;                 // the system clock when null
};

class PolicyEvaluator : public std::enable_shared_from_this<PolicyEvaluator> {
 public:
  using Environment = PolicyEvaluatorEnvironment;

  enum class Application { beforeReturning, onMainQueue };
  // When the stored profile is taken: deferred only for a normal run constructing on the main
  // thread without being asked to load synchronously.
  static Application applicationFor(bool loadPreferencesSynchronously, bool onMainThread, bool testProcess);

  static std::shared_ptr<PolicyEvaluator> make(std::shared_ptr<ScopedBookmarkStore> scopedStore,
                                               std::shared_ptr<PolicyUsageTracker> usageTracker,
                                               bool loadPreferencesSynchronously, Environment environment = {});

  PolicyEvaluator(const PolicyEvaluator&) = delete;
  PolicyEvaluator& operator=(const PolicyEvaluator&) = delete;

  OperatorMode mode() const;
  bool proModeMediumAutoApprovalEnabled() const;
  OperatorCapabilitySettings capabilitySettings() const;
  // True once the stored profile has been taken.
  bool preferencesApplied() const;

  const std::shared_ptr<ScopedBookmarkStore>& scopedStore() const { return scopedStore_; }
  const std::shared_ptr<PolicyUsageTracker>& usageTracker() const { return usageTracker_; }
  platform::defaults::UserDefaults& sharedDefaults() const { return defaults_; }

  // Takes the mode and auto-approval from one load of the stored profile and the capability
  // switches from a second load.
  void applyAuthorizationProfile();

 private:
  PolicyEvaluator(std::shared_ptr<ScopedBookmarkStore> scopedStore, std::shared_ptr<PolicyUsageTracker> usageTracker,
                  platform::defaults::UserDefaults& defaults, const support::Clock& clock);

  std::shared_ptr<ScopedBookmarkStore> scopedStore_;
  std::shared_ptr<PolicyUsageTracker> usageTracker_;
  platform::defaults::UserDefaults& defaults_;
  const support::Clock& clock_;

  mutable std::mutex mutex_;  // the preferences are written once, after construction, on another queue
  PolicyPreferences preferences_;
  bool applied_ = false;
};

}  // namespace ostrel
