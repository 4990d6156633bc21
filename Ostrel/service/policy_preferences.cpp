/*
 * Translates an authorization profile into the runner's preferences, with from combining the three
 * helpers. Mode and auto-approval both depend on the profile's effective mode at the same time, so
 * they cannot disagree about an expiry. The capability switches depend on the profile's fields
 * alone and ignore the time.
 */
#include "Ostrel/service/policy_preferences.h"

namespace ostrel {

using kivo::KivoActionMode;

OperatorMode PolicyPreferences::modeFor(const kivo::KivoAuthorizationProfile& profile, support::Date now) {
  switch (profile.effectiveMode(now)) {
    case KivoActionMode::autoReview:
    case KivoActionMode::custom: return OperatorMode{.kind = OperatorModeKind::pro, .devExpiresAt = std::nullopt};
    case KivoActionMode::expandedTools:
      return OperatorMode{.kind = OperatorModeKind::dev, .devExpiresAt = profile.expandedToolsExpiresAt};
    // Guided has no operator mode of its own and shares the restrictive default with safe; leaving
    // the switch also covers a value outside the enumeration.
    case KivoActionMode::safe:
    case KivoActionMode::guided: break;
  }
  return defaultOperatorMode();
}

bool PolicyPreferences::mediumAutoApprovalFor(const kivo::KivoAuthorizationProfile& profile, support::Date now) {
  // Custom also maps to pro, so this flag is what tells the two pro modes apart.
  return profile.effectiveMode(now) == KivoActionMode::autoReview;
}

OperatorCapabilitySettings PolicyPreferences::capabilitiesFor(const kivo::KivoAuthorizationProfile& profile) {
  return OperatorCapabilitySettings{
      .fileActionsEnabled = profile.fileCreation || profile.fileEdits || profile.fileMovement,
      .shortcutsEnabled = profile.registeredTerminalCommands,
      .appLaunchEnabled = profile.appLaunching,
      .requireApprovalForAppControl = false,
      .requireApprovalForFileMutation = false,
  };
}

PolicyPreferences PolicyPreferences::from(const kivo::KivoAuthorizationProfile& profile, support::Date now) {
  return PolicyPreferences{.mode = modeFor(profile, now),
                           .proModeMediumAutoApprovalEnabled = mediumAutoApprovalFor(profile, now),
                           .capabilitySettings = capabilitiesFor(profile)};
}

}  // namespace ostrel
