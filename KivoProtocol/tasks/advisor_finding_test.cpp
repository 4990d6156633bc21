/*
 * Checks which fields of a finding shape its deduplication key, then how its JSON form treats
 * missing, null, unknown and misspelled input. Both tests start from finding() and change one copy
 * at a time.
 */
#include "KivoProtocol/tasks/advisor_finding.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;

// The category and summary are in mixed case so that the expected key shows the lower-casing. The
// values follow the struct's field order, so a field added in the middle must be added here too.
KivoAdvisorFinding finding() {
  return {"f-1",
          KivoAdvisorCheckpoint::preExecution,
          KivoAdvisorFindingSeverity::warning,
          "Scope",
          "Touches Files",
          {"diff.txt"},
          "Narrow the change",
          KivoAdvisorFindingDisposition::open,
          support::Date::fromTimeIntervalSince1970(1700000000),
          std::nullopt};
}

TEST(AdvisorFinding, DeduplicationKey) {
  EXPECT_EQ(finding().deduplicationKey(), "pre_execution|warning|scope|touches files");

  // Differs in id, evidence, disposition and resolvedAt, none of which enter the key, and in the
  // two texts by letter case alone.
  KivoAdvisorFinding same = finding();
  same.id = "f-2";
  same.category = "SCOPE";
  same.summary = "touches FILES";
  same.evidence.clear();
  same.disposition = KivoAdvisorFindingDisposition::resolved;
  same.resolvedAt = same.createdAt;
  EXPECT_EQ(same.deduplicationKey(), finding().deduplicationKey());

  KivoAdvisorFinding other = finding();
  other.checkpoint = KivoAdvisorCheckpoint::preCompletion;
  EXPECT_NE(other.deduplicationKey(), finding().deduplicationKey());
  // Starts again from the fixture; otherwise the changed checkpoint would already make the keys
  // differ and severity would go untested.
  other = finding();
  other.severity = KivoAdvisorFindingSeverity::blocker;
  EXPECT_NE(other.deduplicationKey(), finding().deduplicationKey());

  other = finding();
  // The outer spaces and the inner bar pass into the key as they stand.
  other.category = " A|B ";
  other.summary = "\xC3\x89T\xC3\x89";  // ÉTÉ: full Unicode lower-casing, no trimming
  EXPECT_EQ(other.deduplicationKey(), "pre_execution|warning| a|b |\xC3\xA9t\xC3\xA9");
}

TEST(AdvisorFinding, JSONForm) {
  KivoAdvisorFinding resolved = finding();
  // A second value with the date set, so the round trip covers the optional field both present and
  // absent.
  resolved.resolvedAt = resolved.createdAt.addingTimeInterval(60);
  expectRoundTrips(finding());
  expectRoundTrips(resolved);

  const support::json::Value object = jsonObjectOf(finding());
  // An absent date is written as no key at all, yet an explicit null is also read as absent.
  EXPECT_FALSE(hasKey(object, "resolvedAt"));
  EXPECT_FALSE(
      decodeStateCache<KivoAdvisorFinding>(withMember(object, "resolvedAt", support::json::Value())).resolvedAt);
  EXPECT_EQ(decodeStateCache<KivoAdvisorFinding>(withMember(object, "unknown", support::json::Value(1))), finding());

  EXPECT_TRUE(failsToDecodeAt<KivoAdvisorFinding>(withoutKey(object, "evidence"), Kind::keyNotFound, "evidence"));
  EXPECT_TRUE(failsToDecodeAt<KivoAdvisorFinding>(withMember(object, "severity", support::json::Value("critical")),
                                                  Kind::dataCorrupted, "severity"));
  // This is the enumerator's name; the raw string is "pre_execution".
  EXPECT_TRUE(failsToDecodeAt<KivoAdvisorFinding>(
      withMember(object, "checkpoint", support::json::Value("preExecution")), Kind::dataCorrupted, "checkpoint"));
  // A null in a required field is reported as a missing value, not as a missing key or as bad
  // data.
  EXPECT_TRUE(failsToDecodeAt<KivoAdvisorFinding>(withMember(object, "disposition", support::json::Value()),
                                                  Kind::valueNotFound, "disposition"));
}

}  // namespace
}  // namespace kivo
