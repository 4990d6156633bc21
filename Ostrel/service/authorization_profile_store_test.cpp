/*
 * Checks how the store loads a profile, repairs it and rebuilds it from older settings, and when
 * it writes. The fixture tests go through Store::load on a scratch suite, then compare the
 * returned profile with the stored bytes and the number of change notifications. The
 * normalization, mode word and migration tests are tables whose rows each start from a fresh copy
 * or a fresh suite. The migration table also runs load on the same settings, so both ways into the
 * migration must agree. The last test covers the process-wide decode cache on its own.
 */
#include "Ostrel/service/authorization_profile_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Ostrel/service/operator_mode.h"
#include "Ostrel/service/service_test_support.h"
#include "Support/json/codec.h"

namespace ostrel {
namespace {

using kivo::KivoActionMode;
using kivo::KivoAuthorizationProfile;
using platform::defaults::DefaultsValue;
using Store = KivoAuthorizationProfileStore;

// Passed as the current time in place of a real clock, so expiries and change times can be
// compared exactly, down to the case where an expiry equals now.
const support::Date kNow = support::Date::fromTimeIntervalSinceReferenceDate(760'000'000);

// Wraps the JSON as bytes, the form used here for the profile, the operator mode and the
// capabilities. The legacy mode words are stored as plain strings instead, so those rows build a
// DefaultsValue from the text directly.
DefaultsValue storedData(std::string_view json) { return DefaultsValue(support::Bytes::fromString(json)); }

// Gives each test its own defaults suite and its own notification count, because GoogleTest builds
// a new fixture object per test. The count therefore starts at zero before the first load.
class AuthorizationProfileStoreTest : public ::testing::Test {
 protected:
  platform::defaults::UserDefaults& defaults() { return *suite_.defaults; }
  // Writes straight to the defaults and not through Store::save, so no change is announced and
  // changes_ counts only what the store itself writes. It returns void because ASSERT_TRUE can
  // only be used in a void function.
  void storeProfile(const KivoAuthorizationProfile& profile) {
    ASSERT_TRUE(defaults().set(Store::profileKey, storedData(support::json::encode(profile))));
  }
  // Decodes the bytes directly and not through Store::decodeCached, so the result shows what is in
  // the defaults and cannot come from the process-wide cache.
  std::optional<KivoAuthorizationProfile> stored() {
    const auto bytes = defaults().data(Store::profileKey);
    if (!bytes) return std::nullopt;
    return support::json::decode<KivoAuthorizationProfile>(bytes->view());
  }

  testing::ScratchDefaults suite_;
  testing::NotificationCounter changes_{Store::didChangeNotification};
};

// With neither a profile nor older settings, load falls through to the migration, which gives safe
// and is written even though nothing was repaired.
TEST_F(AuthorizationProfileStoreTest, FreshSystemGetsASafeProfileWrittenOnceAndKeptAcrossARestart) {
  const KivoAuthorizationProfile first = Store::load(defaults(), kNow);
  EXPECT_EQ(first, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow));
  EXPECT_EQ(changes_.count(), 1);
  EXPECT_EQ(stored(), first);

  // The later time must not reach the profile: equality with the first one also covers updatedAt,
  // which stays at kNow.
  EXPECT_EQ(Store::load(defaults(), kNow.addingTimeInterval(60)), first);
  EXPECT_EQ(changes_.count(), 1) << "a profile already in order is not written again";

  // Only the defaults are reopened, the process stays the same. The profile must come from the
  // bytes that the first load stored, again without a write.
  const auto reopened = suite_.reopened();
  EXPECT_EQ(Store::load(*reopened, kNow.addingTimeInterval(120)), first);
  EXPECT_EQ(changes_.count(), 1);
}

TEST_F(AuthorizationProfileStoreTest, StoredProfileIsRepairedAndWrittenBackOnce) {
  // The profile has the autoReview switches under the guided mode, so the load has to bring back
  // the whole safe profile and not just change the mode word.
  KivoAuthorizationProfile guided = KivoAuthorizationProfile::make(KivoActionMode::autoReview, kNow);
  guided.mode = KivoActionMode::guided;
  storeProfile(guided);

  const KivoAuthorizationProfile loaded = Store::load(defaults(), kNow);
  // The change time stays kNow here because the repair keeps a stored time that is not later than
  // now.
  KivoAuthorizationProfile expected = KivoAuthorizationProfile::make(KivoActionMode::safe, kNow);
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(changes_.count(), 1);
  (void)Store::load(defaults(), kNow);
  // The second load finds the repaired profile already in order. If a repair did not settle in one
  // pass, each load would write and notify again.
  EXPECT_EQ(changes_.count(), 1);
}

// The three inputs fail at different points: broken JSON, an unknown mode word, and a string where
// a switch is expected. A profile that merely lacks fields still decodes, as the cache test shows
// with only a mode given.
TEST_F(AuthorizationProfileStoreTest, UnreadableStoredProfileIsReplacedByTheMigration) {
  for (std::string_view bytes : {std::string_view("{not json"), std::string_view(R"({"mode":"turbo"})"),
                                 std::string_view(R"({"fileReads":"yes"})")}) {
    // Replaces the good profile written by the previous pass, so each pass starts from unreadable
    // bytes.
    ASSERT_TRUE(defaults().set(Store::profileKey, storedData(bytes)));
    // Makes the migration visible: without a legacy word the result would be safe, so custom can
    // only have come from this setting.
    ASSERT_TRUE(defaults().set(Store::systemModeKey, DefaultsValue("custom")));
    const KivoAuthorizationProfile loaded = Store::load(defaults(), kNow);
    EXPECT_EQ(loaded.mode, KivoActionMode::custom) << bytes;
    EXPECT_EQ(stored(), loaded) << bytes;
  }
  // One write per pass. The direct set calls above announce nothing, so three unreadable profiles
  // give exactly three notifications.
  EXPECT_EQ(changes_.count(), 3);
  EXPECT_EQ(defaults().string(Store::systemModeKey), "custom") << "legacy settings are left in place";
}

// Each row edits a copy of a custom profile, normalizes it at kNow and checks the field concerned,
// or the whole profile where the mode falls back to safe.
TEST(AuthorizationProfileNormalization, RepairsToTheCurrentRules) {
  struct Case {
    const char* name;
    std::function<void(KivoAuthorizationProfile&)> stored;
    std::function<void(const KivoAuthorizationProfile&)> check;
  };
  // A custom base keeps the other fields out of the way. A profile in safe mode has its switches
  // reset as a whole, as the row with permissive switches shows.
  const auto custom = KivoAuthorizationProfile::make(KivoActionMode::custom, kNow);
  // Limits are clamped, so 0 becomes 1, 1000 becomes 500 and 200 stays. The word rows show that
  // each field has its own vocabulary and fallback: "quarantine" is what an unknown deletion word
  // turns into, but as a commitment word it is itself unknown and becomes "ask". Matching is
  // exact, so "Block" with a capital is not recognized. A change time a day ahead is pulled back
  // to kNow, while one five seconds old is kept.
  const Case cases[] = {
      {"limit 0", [](auto& p) { p.actionQuantityLimit = 0; },
       [](const auto& p) { EXPECT_EQ(p.actionQuantityLimit, 1); }},
      {"limit 1000", [](auto& p) { p.actionQuantityLimit = 1000; },
       [](const auto& p) { EXPECT_EQ(p.actionQuantityLimit, 500); }},
      {"limit 200", [](auto& p) { p.actionQuantityLimit = 200; },
       [](const auto& p) { EXPECT_EQ(p.actionQuantityLimit, 200); }},
      {"expanded tools expiring now",
       [](auto& p) {
         p = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, kNow);
         // The boundary case: an expiry equal to now has already passed, so the profile falls back
         // to safe.
         p.expandedToolsExpiresAt = kNow;
       },
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow)); }},
      {"expanded tools without expiry",
       [](auto& p) {
         p = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, kNow);
         // A missing expiry in a stored profile means no time limit, not an expired one. The
         // migration is stricter and turns a dev mode without an expiry into safe.
         p.expandedToolsExpiresAt.reset();
       },
       [](const auto& p) {
         EXPECT_EQ(p.mode, KivoActionMode::expandedTools);
         EXPECT_FALSE(p.expandedToolsExpiresAt);
       }},
      {"safe with permissive switches", [](auto& p) { p.mode = KivoActionMode::safe; },
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow)); }},
      {"deletion Block", [](auto& p) { p.deletion = "Block"; },
       [](const auto& p) { EXPECT_EQ(p.deletion, "quarantine"); }},
      {"deletion ask", [](auto& p) { p.deletion = "ask"; }, [](const auto& p) { EXPECT_EQ(p.deletion, "ask"); }},
      {"commitments quarantine", [](auto& p) { p.externalCommitments = "quarantine"; },
       [](const auto& p) { EXPECT_EQ(p.externalCommitments, "ask"); }},
      {"commitments block", [](auto& p) { p.externalCommitments = "block"; },
       [](const auto& p) { EXPECT_EQ(p.externalCommitments, "block"); }},
      {"receipts off", [](auto& p) { p.receiptRequired = false; },
       [](const auto& p) { EXPECT_TRUE(p.receiptRequired); }},
      {"version 7", [](auto& p) { p.schemaVersion = 7; }, [](const auto& p) { EXPECT_EQ(p.schemaVersion, 3); }},
      {"updated in the future", [](auto& p) { p.updatedAt = kNow.addingTimeInterval(86'400); },
       [](const auto& p) { EXPECT_EQ(p.updatedAt, kNow); }},
      {"updated in the past", [](auto& p) { p.updatedAt = kNow.addingTimeInterval(-5); },
       [](const auto& p) { EXPECT_EQ(p.updatedAt, kNow.addingTimeInterval(-5)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so an edit cannot carry over into the next one.
    KivoAuthorizationProfile profile = custom;
    c.stored(profile);
    c.check(Store::normalized(profile, kNow));
  }
}

// An unknown word has to give nothing rather than safe, because the migration then goes on to the
// next setting.
TEST(AuthorizationProfileLegacyModeWords, TrimmedCaseInsensitiveLookup) {
  struct Case {
    const char* text;
    std::optional<KivoActionMode> mode;
  };
  // Whitespace is trimmed only at the ends: " Auto-Review\n" matches, but "auto review" with a
  // space inside does not. Note that the word "pro" means safe here, while an operator mode of
  // kind "pro" migrates to autoReview in the table below.
  const Case cases[] = {
      {" Auto-Review\n", KivoActionMode::autoReview},
      {"auto_review", KivoActionMode::autoReview},
      {"pro", KivoActionMode::safe},
      {"SAFE_MODE", KivoActionMode::safe},
      {"assist", KivoActionMode::safe},
      {"guided", KivoActionMode::safe},
      {"Power", KivoActionMode::expandedTools},
      {"full_send", KivoActionMode::expandedTools},
      {"dev", KivoActionMode::expandedTools},
      {"expanded_tools", KivoActionMode::expandedTools},
      {"\tcustom ", KivoActionMode::custom},
      {"turbo", std::nullopt},
      {"", std::nullopt},
      {"auto review", std::nullopt},
  };
  // The quotes around the text make leading and trailing whitespace visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(Store::legacyActionMode(c.text), c.mode) << '"' << c.text << '"';
}

// Covers the order of precedence: preset word, system word, operator mode from its first then its
// second key, and finally safe. Capabilities adjust the result only when no mode word decided it.
TEST_F(AuthorizationProfileStoreTest, MigrationFromLegacySettings) {
  const support::Date future = kNow.addingTimeInterval(7200);
  const std::string devFuture =
      support::json::encode(OperatorMode{.kind = OperatorModeKind::dev, .devExpiresAt = future});
  const std::string devPast =
      support::json::encode(OperatorMode{.kind = OperatorModeKind::dev, .devExpiresAt = kNow.addingTimeInterval(-1)});
  // The one set without approval for app control, which is what lets the row using it expect
  // appControl to be on.
  const std::string allCapabilities = R"({"fileActionsEnabled":true,"shortcutsEnabled":true,"appLaunchEnabled":true,)"
                                      R"("requireApprovalForAppControl":false,"requireApprovalForFileMutation":true})";
  // Used with the safe mode to show that launching alone does not lift a profile out of safe; the
  // switch is dropped instead.
  const std::string launchOnly = R"({"fileActionsEnabled":false,"shortcutsEnabled":false,"appLaunchEnabled":true,)"
                                 R"("requireApprovalForAppControl":true,"requireApprovalForFileMutation":true})";
  // Differs from launchOnly only in the file actions, and that one switch is enough to turn safe
  // into custom.
  const std::string filesAndLaunch = R"({"fileActionsEnabled":true,"shortcutsEnabled":false,"appLaunchEnabled":true,)"
                                     R"("requireApprovalForAppControl":true,"requireApprovalForFileMutation":true})";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, DefaultsValue>> settings;
    std::function<void(const KivoAuthorizationProfile&)> check;
  };
  // In the fallback row the first key holds "Pro", which does not decode because operator kinds
  // are case-sensitive, unlike the trimmed and lower-cased mode words. In the last row a
  // capability object with a single key is ignored as a whole, so its false for file actions
  // changes nothing.
  const Case cases[] = {
      {"nothing", {}, [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow)); }},
      {"preset word decides",
       {{Store::presetModeKey, DefaultsValue(" Auto-Review\n")}, {Store::systemModeKey, DefaultsValue("custom")}},
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::autoReview, kNow)); }},
      {"unknown preset leaves the system word",
       {{Store::presetModeKey, DefaultsValue("turbo")}, {Store::systemModeKey, DefaultsValue("custom")}},
       [](const auto& p) { EXPECT_EQ(p.mode, KivoActionMode::custom); }},
      {"explicit word ignores the legacy operator settings",
       {{Store::presetModeKey, DefaultsValue("pro")},
        {Store::legacyOperatorModeKey, storedData(devFuture)},
        {Store::legacyCapabilitiesKey, storedData(filesAndLaunch)}},
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow)); }},
      {"dev with a future expiry keeps that expiry",
       {{Store::legacyOperatorModeKey, storedData(devFuture)}},
       [future](const auto& p) {
         EXPECT_EQ(p.mode, KivoActionMode::expandedTools);
         // The old expiry is carried over as it was, two hours after kNow, and is not restarted
         // from the time of the migration.
         EXPECT_EQ(p.expandedToolsExpiresAt, future);
         EXPECT_TRUE(p.registeredTerminalCommands);
       }},
      {"dev with a past expiry is safe",
       {{Store::legacyOperatorModeKey, storedData(devPast)}},
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow)); }},
      {"dev without an expiry is safe",
       {{Store::legacyOperatorModeKey, storedData(R"({"kind":"dev"})")}},
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::safe, kNow)); }},
      {"undecodable first key falls back to the second",
       {{Store::legacyOperatorModeKey, storedData(R"({"kind":"Pro"})")},
        {Store::legacyOperatorModeFallbackKey, storedData(R"({"kind":"pro"})")}},
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::autoReview, kNow)); }},
      {"safe with app launch only stays safe without app launching",
       {{Store::legacyOperatorModeKey, storedData(R"({"kind":"safe"})")},
        {Store::legacyCapabilitiesKey, storedData(launchOnly)}},
       [](const auto& p) {
         EXPECT_EQ(p.mode, KivoActionMode::safe);
         EXPECT_FALSE(p.appLaunching);
       }},
      {"safe with file actions becomes custom",
       {{Store::legacyCapabilitiesKey, storedData(filesAndLaunch)}},
       [](const auto& p) {
         // No operator mode is stored in this row, so the missing mode counts as safe before the
         // capabilities are applied.
         EXPECT_EQ(p.mode, KivoActionMode::custom);
         // The single legacy file switch opens all three of these.
         EXPECT_TRUE(p.fileCreation && p.fileEdits && p.fileMovement);
         // The same launch switch was dropped in the safe row above; it survives here because the
         // mode became custom.
         EXPECT_TRUE(p.appLaunching);
         EXPECT_FALSE(p.appControl) << "app control still needs approval";
         EXPECT_FALSE(p.registeredTerminalCommands);
       }},
      {"pro with every capability stays auto review",
       {{Store::legacyOperatorModeFallbackKey, storedData(R"({"kind":"pro"})")},
        {Store::legacyCapabilitiesKey, storedData(allCapabilities)}},
       [](const auto& p) {
         // Extra capabilities move only a safe profile to custom; autoReview keeps its mode.
         EXPECT_EQ(p.mode, KivoActionMode::autoReview);
         EXPECT_TRUE(p.appControl);
         EXPECT_TRUE(p.registeredTerminalCommands);
       }},
      {"capabilities missing a key count as absent",
       {{Store::legacyOperatorModeFallbackKey, storedData(R"({"kind":"pro"})")},
        {Store::legacyCapabilitiesKey, storedData(R"({"fileActionsEnabled":false})")}},
       [](const auto& p) { EXPECT_EQ(p, KivoAuthorizationProfile::make(KivoActionMode::autoReview, kNow)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new suite per row, since settings left by an earlier row would take part in the
    // precedence.
    testing::ScratchDefaults suite;
    for (const auto& setting : c.settings) ASSERT_TRUE(suite.defaults->set(setting.first, setting.second));
    // Runs before load and takes the defaults as const, so no profile is stored yet and the load
    // below has to migrate by itself.
    const KivoAuthorizationProfile migrated = Store::migrateLegacySettings(*suite.defaults, kNow);
    c.check(migrated);
    EXPECT_EQ(migrated.updatedAt, kNow);
    EXPECT_EQ(Store::load(*suite.defaults, kNow), migrated) << "load migrates the same way";
  }
}

// The cache holds the last bytes that decoded, so the order of the calls matters here.
TEST(AuthorizationProfileDecodeCache, SameBytesGiveTheCachedProfileAndBadBytesGiveNothing) {
  const std::string json = support::json::encode(KivoAuthorizationProfile::make(KivoActionMode::custom, kNow));
  const auto first = Store::decodeCached(support::Bytes::fromString(json));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mode, KivoActionMode::custom);
  // The failed decode must leave the cached entry in place for the next call.
  EXPECT_FALSE(Store::decodeCached(support::Bytes::fromString("[")));
  EXPECT_EQ(Store::decodeCached(support::Bytes::fromString(json)), first);
  // A profile without a change time is stamped when first decoded; the cache keeps that stamp.
  const auto undated = Store::decodeCached(support::Bytes::fromString(R"({"mode":"custom"})"));
  ASSERT_TRUE(undated);
  // A second real decode would stamp a new change time, so equality shows that the cached profile
  // was returned.
  EXPECT_EQ(Store::decodeCached(support::Bytes::fromString(R"({"mode":"custom"})")), undated);
}

}  // namespace
}  // namespace ostrel
