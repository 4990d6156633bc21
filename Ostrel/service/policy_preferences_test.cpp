/*
 * Checks the mapping from authorization profiles to operator preferences at one fixed time,
 * without stored defaults or queues. One table covers mode and auto-approval together, since both
 * follow the effective mode; the capability switches are tested separately because they follow the
 * profile's own fields.
 */
#include "Ostrel/service/policy_preferences.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using kivo::KivoActionMode;
using kivo::KivoAuthorizationProfile;

const support::Date kNow = support::Date::fromTimeIntervalSinceReferenceDate(760'000'000);

TEST(PolicyPreferences, ModeAndAutoApprovalFollowTheEffectiveMode) {
  struct Case {
    const char* name;
    KivoAuthorizationProfile profile;
    OperatorMode mode;
    bool autoApproval;
  };
  KivoAuthorizationProfile expanded = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, kNow);
  KivoAuthorizationProfile expired = expanded;
  // One second before the time asked about is enough to expire; the copy differs from the expanded
  // profile in nothing else, so the expiry alone accounts for the safe result.
  expired.expandedToolsExpiresAt = kNow.addingTimeInterval(-1);
  KivoAuthorizationProfile guided = KivoAuthorizationProfile::make(KivoActionMode::autoReview, kNow);
  // Only the mode changes on a profile built for auto review, so the default mode and the missing
  // approval must come from that field.
  guided.mode = KivoActionMode::guided;
  const Case cases[] = {
      {"safe", KivoAuthorizationProfile::make(KivoActionMode::safe, kNow), defaultOperatorMode(), false},
      {"guided", guided, defaultOperatorMode(), false},
      {"auto review",
       KivoAuthorizationProfile::make(KivoActionMode::autoReview, kNow),
       {.kind = OperatorModeKind::pro, .devExpiresAt = std::nullopt},
       true},
      {"custom",
       KivoAuthorizationProfile::make(KivoActionMode::custom, kNow),
       {.kind = OperatorModeKind::pro, .devExpiresAt = std::nullopt},
       false},
      {"expanded tools",
       expanded,
       {.kind = OperatorModeKind::dev, .devExpiresAt = kNow.addingTimeInterval(3600)},
       false},
      {"expired expanded tools", expired, defaultOperatorMode(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PolicyPreferences::modeFor(c.profile, kNow), c.mode) << c.name;
    EXPECT_EQ(PolicyPreferences::mediumAutoApprovalFor(c.profile, kNow), c.autoApproval) << c.name;
  }
}

TEST(PolicyPreferences, CapabilitiesFromTheProfileSwitches) {
  KivoAuthorizationProfile profile = KivoAuthorizationProfile::make(KivoActionMode::safe, kNow);
  EXPECT_EQ(PolicyPreferences::capabilitiesFor(profile),
            (OperatorCapabilitySettings{false, false, false, false, false}));
  // Movement alone must turn file actions on, as any one of the three file permissions is enough.
  profile.fileMovement = true;
  EXPECT_TRUE(PolicyPreferences::capabilitiesFor(profile).fileActionsEnabled);
  profile.registeredTerminalCommands = true;
  profile.appLaunching = true;
  EXPECT_EQ(PolicyPreferences::capabilitiesFor(profile), (OperatorCapabilitySettings{true, true, true, false, false}));
}

}  // namespace
}  // namespace ostrel
