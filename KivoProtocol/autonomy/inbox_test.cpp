/*
 * Checks the inbox item's JSON coding, snooze rule, equality and enum vocabularies. Two builders
 * feed the tests: minimalItem sets only the required fields, and fullItem adds every optional one
 * on top of it. Coding tests turn an item into a JSON value, alter single keys and decode it
 * again.
 */
#include "KivoProtocol/autonomy/inbox.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

const Date kAt = Date::fromTimeIntervalSince1970(1'738'000'000);

// The optional fields are left out, so they stay absent and are not written to JSON.
KivoAutonomyInboxItem minimalItem() {
  return {.id = "i1",
          .sourceKind = KivoAutonomyInboxSourceKind::watcher,
          .sourceID = "w1",
          .sourceTitle = "Build watcher",
          .groupKey = "build",
          .title = "Build broke",
          .detail = "2 errors",
          .severity = KivoAutonomyInboxSeverity::warning,
          .disposition = KivoAutonomyInboxDisposition::suggest,
          .status = KivoAutonomyInboxStatus::unread,
          .occurrenceCount = 0,
          .createdAt = kAt,
          .updatedAt = kAt};
}

KivoAutonomyInboxItem fullItem() {
  KivoAutonomyInboxItem item = minimalItem();
  item.watcherID = "w1";
  item.automationID = "auto-1";
  item.taskID = "t1";
  item.jobID = "j1";
  item.replayRunID = "run-1";
  item.actionLabel = "Open log";
  item.actionCommand = "open-log";
  // A negative count makes the round trip show that the value is neither clamped nor rejected.
  item.occurrenceCount = -2;
  item.snoozedUntil = kAt.addingTimeInterval(60);
  return item;
}

// Thirteen fields are required and eight are optional, hence 13 keys for the minimal item and 21
// for the full one. Adding a field changes these numbers.
TEST(KivoAutonomyInboxItemCoding, RoundTripsAndMinimalWritesThirteenKeys) {
  expectRoundTrips(minimalItem());
  expectRoundTrips(fullItem());
  EXPECT_EQ(toValue(minimalItem()).asObject()->size(), 13u);
  EXPECT_EQ(toValue(fullItem()).asObject()->size(), 21u);
}

TEST(KivoAutonomyInboxItemCoding, DecodingFailuresNameTheirKeyAndKind) {
  const Value json = toValue(fullItem());
  struct Case {
    Value input;
    DecodingErrorKind kind;
    const char* path;
  };
  // occurrenceCount must be present although the struct gives it a default of 0. An optional field
  // such as jobID may be missing, but a value of the wrong type still fails.
  const Case cases[] = {
      {without(json, {"occurrenceCount"}), DecodingErrorKind::keyNotFound, "occurrenceCount"},
      {replacing(json, {"severity"}, Value("Warning")), DecodingErrorKind::dataCorrupted, "severity"},
      {replacing(json, {"disposition"}, Value("ignore")), DecodingErrorKind::dataCorrupted, "disposition"},
      {replacing(json, {"status"}, Value(1)), DecodingErrorKind::typeMismatch, "status"},
      {replacing(json, {"groupKey"}, Value()), DecodingErrorKind::valueNotFound, "groupKey"},
      {replacing(json, {"jobID"}, Value(true)), DecodingErrorKind::typeMismatch, "jobID"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyInboxItem>(c.input, c.kind, c.path)) << c.path;
  }
  // Key names are case-sensitive: "jobId" is ignored as unknown, so the item decodes without a job
  // id instead of failing.
  Value cased = without(json, {"jobID"});
  cased = replacing(cased, {"jobId"}, Value("j9"));
  cased = replacing(cased, {"occurrenceCount"}, Value(0));
  const KivoAutonomyInboxItem decoded = fromValue<KivoAutonomyInboxItem>(cased);
  EXPECT_FALSE(decoded.jobID);
  EXPECT_EQ(decoded.occurrenceCount, 0);
}

TEST(KivoAutonomyInboxItem, IsSnoozedOnlyStrictlyBeforeTheEnd) {
  KivoAutonomyInboxItem item = minimalItem();
  EXPECT_FALSE(item.isSnoozed(kAt));
  // At the very instant the snooze ends, the item is no longer snoozed.
  item.snoozedUntil = kAt;
  EXPECT_FALSE(item.isSnoozed(kAt));
  item.snoozedUntil = kAt.addingTimeInterval(1);
  EXPECT_TRUE(item.isSnoozed(kAt));
  EXPECT_FALSE(item.isSnoozed(kAt.addingTimeInterval(2)));
  // The snooze still ends one second after kAt, so only the status varies, and it must not matter.
  for (KivoAutonomyInboxStatus status : {KivoAutonomyInboxStatus::dismissed, KivoAutonomyInboxStatus::resolved}) {
    item.status = status;
    EXPECT_TRUE(item.isSnoozed(kAt));
  }
}

TEST(KivoAutonomyInboxItem, EqualityAndVocabularies) {
  KivoAutonomyInboxItem other = minimalItem();
  other.occurrenceCount = 1;
  EXPECT_NE(other, minimalItem());
  // Reset first, so that the changed count cannot affect the text comparison.
  other = minimalItem();
  other.title = "Caf\u00E9";
  // Equality treats the precomposed and combining spellings of an accented letter as the same
  // text.
  KivoAutonomyInboxItem decomposed = minimalItem();
  decomposed.title = "Cafe\u0301";
  EXPECT_EQ(other, decomposed);
  expectRawValues<KivoAutonomyInboxSourceKind>({"watcher", "automation", "lifecycle", "runtime", "approval", "plugin"});
  expectRawValues<KivoAutonomyInboxSeverity>({"info", "notice", "warning", "critical"});
  expectRawValues<KivoAutonomyInboxDisposition>({"observe", "suggest", "ask", "act"});
  expectRawValues<KivoAutonomyInboxStatus>({"unread", "read", "dismissed", "resolved"});
  // An unknown raw value gives an empty result, not a fallback severity.
  EXPECT_FALSE(support::json::fromRawValue<KivoAutonomyInboxSeverity>("error"));
}

}  // namespace
}  // namespace kivo
