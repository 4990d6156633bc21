/*
 * Checks what each mode grants, when an expanded-tools grant lapses, and how profiles pass through
 * JSON. The mode defaults are compared through the compact text built by `switches`, which both
 * the `make` and the decoding tests use, so a changed default shows up in both. The fixed `kNow`
 * keeps expiry and update times exact. Where the system clock supplies the update time, the test
 * takes a reading before and after the decode and expects a value between them.
 */
#include "KivoProtocol/tasks/authorization_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace kivo {
namespace {

namespace json = support::json;

// A whole number of seconds, so it passes through a JSON double exactly and can be compared with
// equality.
const support::Date kNow = support::Date::fromTimeIntervalSinceReferenceDate(760'000'000);

// The switches that tell the mode defaults apart, as one comparable text.
std::string switches(const KivoAuthorizationProfile& p) {
  // Thirteen digits in the order of the list below, then the two policies and the limit. In
  // "1000010000110|block|block|50" the ones at positions 1, 6, 11 and 12 are observation, file
  // reads, verification and receipts.
  std::string s;
  for (bool b : {p.automaticObservation, p.appLaunching, p.appControl, p.browserNavigation, p.browserInteraction,
                 p.fileReads, p.fileCreation, p.fileEdits, p.fileMovement, p.registeredTerminalCommands,
                 p.verificationRequired, p.receiptRequired, p.trustMemoryEnabled}) {
    s += b ? '1' : '0';
  }
  return s + "|" + p.deletion + "|" + p.externalCommitments + "|" + std::to_string(p.actionQuantityLimit);
}

TEST(KivoAuthorizationProfileMake, DefaultsPerMode) {
  struct Case {
    KivoActionMode mode;
    // The mode the profile should hold, which differs from the requested one for guided.
    KivoActionMode stored;
    std::string switches;
    bool expires;
  };
  // The tenth digit is terminal commands: it is 1 for expanded tools alone, which also has the
  // only limit of 100.
  const Case cases[] = {
      {KivoActionMode::safe, KivoActionMode::safe, "1000010000110|block|block|50", false},
      {KivoActionMode::guided, KivoActionMode::safe, "1000010000110|block|block|50", false},
      {KivoActionMode::autoReview, KivoActionMode::autoReview, "1111111110111|quarantine|ask|50", false},
      {KivoActionMode::expandedTools, KivoActionMode::expandedTools, "1111111111111|quarantine|ask|100", true},
      {KivoActionMode::custom, KivoActionMode::custom, "1111111110111|quarantine|ask|50", false},
  };
  for (const Case& c : cases) {
    const KivoAuthorizationProfile p = KivoAuthorizationProfile::make(c.mode, kNow);
    // Adds the mode to each failure message, since all the cases share these lines.
    SCOPED_TRACE(std::string(json::rawValue(c.mode)));
    EXPECT_EQ(p.schemaVersion, 3);
    EXPECT_EQ(p.mode, c.stored);
    EXPECT_EQ(switches(p), c.switches);
    EXPECT_EQ(p.expandedToolsExpiresAt.has_value(), c.expires);
    if (c.expires) {
      EXPECT_EQ(*p.expandedToolsExpiresAt, kNow.addingTimeInterval(3600));
    }
    EXPECT_FALSE(p.appAllowlistEnabled);
    EXPECT_FALSE(p.domainAllowlistEnabled);
    EXPECT_TRUE(p.allowedApps.empty());
    EXPECT_TRUE(p.allowedDomains.empty());
    EXPECT_EQ(p.updatedAt, kNow);
  }
  // Compares every field, so nothing in the result tells that guided was asked for.
  EXPECT_EQ(KivoAuthorizationProfile::make(KivoActionMode::guided, kNow),
            KivoAuthorizationProfile::make(KivoActionMode::safe, kNow));
}

TEST(KivoAuthorizationProfileEffectiveMode, ExpandedToolsFallBackToSafeAtTheirExpiry) {
  KivoAuthorizationProfile p = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, kNow);
  // Tests the boundary from both sides: an expiry equal to `now` has lapsed, one a second later
  // has not.
  p.expandedToolsExpiresAt = kNow;
  EXPECT_EQ(p.effectiveMode(kNow), KivoActionMode::safe);
  p.expandedToolsExpiresAt = kNow.addingTimeInterval(1);
  EXPECT_EQ(p.effectiveMode(kNow), KivoActionMode::expandedTools);
  p.expandedToolsExpiresAt.reset();
  EXPECT_EQ(p.effectiveMode(kNow), KivoActionMode::expandedTools);
  EXPECT_EQ(p.mode, KivoActionMode::expandedTools) << "the stored mode is never changed";

  // The expiry is still empty here, so the safe answer comes from guided alone.
  p.mode = KivoActionMode::guided;
  EXPECT_EQ(p.effectiveMode(kNow), KivoActionMode::safe);
  p.mode = KivoActionMode::custom;
  p.expandedToolsExpiresAt = kNow.addingTimeInterval(-10);
  EXPECT_EQ(p.effectiveMode(kNow), KivoActionMode::custom) << "an expiry only matters for expanded tools";
}

TEST(KivoAuthorizationProfileCoding, EncodingWritesEveryKeyButAnAbsentExpiry) {
  const std::string text = json::encode(KivoAuthorizationProfile::make(KivoActionMode::safe, kNow));
  const json::Value value = json::parse(text);
  EXPECT_FALSE(value.find("expandedToolsExpiresAt"));
  // The key is written even though decoding ignores it.
  ASSERT_TRUE(value.find("receiptRequired"));
  ASSERT_TRUE(value.asObject());
  // The type describes 24 members; the empty expiry is left out and not written as null, which
  // leaves 23.
  EXPECT_EQ(value.asObject()->size(), 23u);
  // `rfind` from position 0 can match only at the start, so this is a prefix test; it also pins
  // the key order.
  EXPECT_EQ(text.rfind("{\"schemaVersion\":3,\"mode\":\"safe\",\"automaticObservation\":true", 0), 0u) << text;
  ASSERT_TRUE(value.find("updatedAt"));
  EXPECT_EQ(json::decode<double>(json::serialize(*value.find("updatedAt"))), 760'000'000.0);

  const KivoAuthorizationProfile expanded = KivoAuthorizationProfile::make(KivoActionMode::expandedTools, kNow);
  // The expanded profile has its expiry set, so here all 24 keys are written before the
  // comparison.
  EXPECT_EQ(json::decode<KivoAuthorizationProfile>(json::encode(expanded)), expanded);
}

TEST(KivoAuthorizationProfileCoding, EmptyObjectDecodesAsAVersionOneSafeProfileUpdatedNow) {
  const support::Date before = support::Date::now();
  const KivoAuthorizationProfile p = json::decode<KivoAuthorizationProfile>("{}");
  const support::Date after = support::Date::now();
  EXPECT_EQ(p.schemaVersion, 1);
  EXPECT_EQ(p.mode, KivoActionMode::safe);
  EXPECT_EQ(switches(p), "1000010000110|block|block|50");
  EXPECT_FALSE(p.expandedToolsExpiresAt);
  EXPECT_TRUE(p.allowedApps.empty());
  EXPECT_GE(p.updatedAt, before);
  EXPECT_LE(p.updatedAt, after);
}

TEST(KivoAuthorizationProfileCoding, MissingKeysTakeTheDecodedModesDefaults) {
  const KivoAuthorizationProfile expanded = json::decode<KivoAuthorizationProfile>(R"({"mode":"expanded_tools"})");
  EXPECT_EQ(switches(expanded), "1111111111111|quarantine|ask|100");
  EXPECT_FALSE(expanded.expandedToolsExpiresAt) << "no expiry is made up";

  const KivoAuthorizationProfile guided =
      json::decode<KivoAuthorizationProfile>(R"({"mode":"guided","schemaVersion":7,"fileEdits":true})");
  // Guided is stored as safe, yet the stored switch still wins over the safe default. It changes
  // only itself: file edits turn on while file creation stays off. Version 7 is kept although the
  // current one is 3.
  EXPECT_EQ(guided.mode, KivoActionMode::safe);
  EXPECT_EQ(guided.schemaVersion, 7);
  EXPECT_TRUE(guided.fileEdits);
  EXPECT_FALSE(guided.fileCreation);

  // One text covers several rules: null counts as missing, and the unknown key `extra` is ignored.
  const KivoAuthorizationProfile nulls = json::decode<KivoAuthorizationProfile>(
      R"({"mode":null,"fileReads":null,"deletion":"Block","receiptRequired":false,"updatedAt":5,"extra":1})");
  EXPECT_EQ(nulls.mode, KivoActionMode::safe);
  EXPECT_TRUE(nulls.fileReads);
  EXPECT_EQ(nulls.deletion, "Block") << "stored strings are taken as written";
  EXPECT_TRUE(nulls.receiptRequired) << "receipts cannot be switched off";
  EXPECT_EQ(nulls.updatedAt, support::Date::fromTimeIntervalSinceReferenceDate(5));
}

TEST(KivoAuthorizationProfileCoding, WrongTypesAndUnknownModesFail) {
  // `autoReview` is the enumerator's name and not its stored text, so it fails like an invented
  // mode. In the other cases one number spoils a whole list of strings, 1.5 is no integer, and a
  // date must be a number.
  const char* refused[] = {
      R"({"mode":"turbo"})",
      R"({"mode":"autoReview"})",
      R"({"fileReads":"yes"})",
      R"({"actionQuantityLimit":1.5})",
      R"({"allowedApps":["a",1]})",
      R"({"updatedAt":"2024-01-01T00:00:00Z"})",
      R"([])",
  };
  for (const char* text : refused) {
    EXPECT_THROW(json::decode<KivoAuthorizationProfile>(text), json::DecodingError) << text;
  }
  // The loop above already proves that this text throws, so this block only checks where the error
  // points.
  try {
    json::decode<KivoAuthorizationProfile>(R"({"fileReads":"yes"})");
  } catch (const json::DecodingError& error) {
    EXPECT_EQ(error.codingPath(), "fileReads");
  }
}

}  // namespace
}  // namespace kivo
