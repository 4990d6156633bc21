// The operator preferences the runner service derives from the user's authorization profile:
// its operator mode (safe, pro or dev with the expanded-tools expiry), whether pro mode may
// approve medium-risk actions on its own, and the capability switches. Pure functions of the
// profile and a time.
//
//   PolicyPreferences preferences = PolicyPreferences::from(profile, now);
#pragma once

#include "KivoProtocol/tasks/authorization_profile.h"
#include "Ostrel/service/capability_settings.h"
#include "Ostrel/service/operator_mode.h"
#include "Support/time/date.h"

namespace ostrel {

struct PolicyPreferences {
  OperatorMode mode{};
  bool proModeMediumAutoApprovalEnabled = false;
  OperatorCapabilitySettings capabilitySettings{};

  // Mode and auto-approval from the profile's effective mode at `now`:
  //   safe -> safe; auto_review -> pro with auto-approval; custom -> pro;
  //   expanded_tools -> dev expiring with the profile's expanded tools.
  static OperatorMode modeFor(const kivo::KivoAuthorizationProfile& profile, support::Date now);
  static bool mediumAutoApprovalFor(const kivo::KivoAuthorizationProfile& profile, support::Date now);

  // File actions when any of creation, edits and movement is allowed; shortcuts from registered
  // terminal commands; app launch from app launching; approvals for app control and file
  // mutation are left to the profile's own checks (false).
  static OperatorCapabilitySettings capabilitiesFor(const kivo::KivoAuthorizationProfile& profile);

  static PolicyPreferences from(const kivo::KivoAuthorizationProfile& profile, support::Date now);

  friend bool operator==(const PolicyPreferences&, const PolicyPreferences&) = default;
};

}  // namespace ostrel
