/*
 * Checks the JSON form and equality of the activity, approval and surface records. Small builders
 * supply valid records and JSON text with a gap for extra members, and tables of such extras drive
 * the decoding cases. Failure cases name both the error kind and the key it is reported at, so
 * they also pin down the order in which members are read.
 */
#include "KivoProtocol/autonomy/activity_approval_surface.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// A fixed time instead of the clock keeps the records and the JSON text the same from run to run.
const Date kWhen = Date::fromTimeIntervalSince1970(1'738'000'000);

KivoAutonomyActivitySummary activity(std::optional<std::string> jobId) {
  return {.id = "a1", .category = "build", .title = "Built", .detail = "ok", .timestamp = kWhen, .jobId = jobId};
}

// Sets just the required fields; the four optionals stay empty, which the key count of the minimal
// record relies on.
KivoAutonomyApprovalSummary approval() {
  return {.id = "ap1",
          .taskId = "t1",
          .title = "Delete files",
          .reason = "cleanup",
          .expectedEffect = "3 files removed",
          .createdAt = kWhen};
}

// An activity entry's JSON with the given extra members.
std::string activityJSON(std::string_view extra) {
  // The timestamp comes last and is left unclosed, so `extra` must be empty or start with a comma.
  return R"({"id":"a1","category":"build","title":"Built","detail":"ok","timestamp":)" +
         std::to_string(kWhen.timeIntervalSinceReferenceDate()) + std::string(extra) + "}";
}
std::string approvalJSON(std::string_view extra) {
  // Holds neither spelling of the task key, so each case has to supply its own or expect a
  // failure.
  return R"({"id":"ap1","title":"Delete files","reason":"cleanup","expectedEffect":"3 files removed","createdAt":)" +
         std::to_string(kWhen.timeIntervalSinceReferenceDate()) + std::string(extra) + "}";
}

TEST(KivoAutonomyActivitySummaryCoding, SecondSpellingOfTheJob) {
  struct Case {
    const char* extra;
    std::optional<std::string> jobId;
  };
  // The second and third cases hold the same two keys in opposite order: "jobId" wins by name, not
  // by its position in the text.
  const Case cases[] = {
      {R"(,"jobID":"j1")", "j1"},
      {R"(,"jobId":"a","jobID":"b")", "a"},
      {R"(,"jobID":"b","jobId":"a")", "a"},
      {R"(,"jobId":null,"jobID":"b")", "b"},
      {R"(,"jobId":"a","jobID":5)", "a"},  // not consulted
      {"", std::nullopt},
      {R"(,"jobId":null,"jobID":null)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto decoded = support::json::decode<KivoAutonomyActivitySummary>(activityJSON(c.extra));
    EXPECT_EQ(decoded.jobId, c.jobId) << c.extra;
    const std::string written = support::json::encode(decoded);
    // The search is case-sensitive, so it tells the two spellings apart. An entry read from
    // "jobID" must come out under "jobId", and an empty job must leave the key out instead of
    // writing null.
    EXPECT_EQ(written.find("jobID"), std::string::npos) << written;
    EXPECT_EQ(written.find("jobId") != std::string::npos, c.jobId.has_value()) << written;
  }
  // A wrong type under the first spelling is an error, not a reason to try the second, even though
  // "jobID" holds a usable string here.
  EXPECT_TRUE(failsToDecode<KivoAutonomyActivitySummary>(activityJSON(R"(,"jobId":5,"jobID":"b")"),
                                                         DecodingErrorKind::typeMismatch, "jobId"));
  EXPECT_TRUE(failsToDecode<KivoAutonomyActivitySummary>(activityJSON(R"(,"jobID":5)"), DecodingErrorKind::typeMismatch,
                                                         "jobID"));
  // Members are read in a fixed order, so with just "id" present the first one missed is
  // "category".
  EXPECT_TRUE(failsToDecode<KivoAutonomyActivitySummary>(R"({"id":"a1"})", DecodingErrorKind::keyNotFound, "category"));
  expectRoundTrips(activity("j1"));
  expectRoundTrips(activity(std::nullopt));
}

TEST(KivoAutonomyApprovalSummaryCoding, SecondSpellingOfTheTask) {
  struct Good {
    const char* extra;
    const char* taskId;
  };
  const Good good[] = {
      {R"(,"taskID":"t1")", "t1"},
      {R"(,"taskId":"t2","taskID":"t1")", "t2"},
      {R"(,"taskId":null,"taskID":"t1")", "t1"},
      {R"(,"taskId":"t2","taskID":7)", "t2"},
  };
  for (const Good& c : good) {
    const auto decoded = support::json::decode<KivoAutonomyApprovalSummary>(approvalJSON(c.extra));
    EXPECT_EQ(decoded.taskId, c.taskId) << c.extra;
    const std::string written = support::json::encode(decoded);
    EXPECT_EQ(written.find("taskID"), std::string::npos) << written;
  }
  struct Bad {
    const char* extra;
    DecodingErrorKind kind;
    const char* path;
  };
  // With no usable "taskId" the error is reported at "taskID": keyNotFound when that key is
  // missing, valueNotFound when it is there but null. A number under "taskId" fails at "taskId"
  // itself, before the fallback is tried.
  const Bad bad[] = {
      {"", DecodingErrorKind::keyNotFound, "taskID"},
      {R"(,"taskId":null)", DecodingErrorKind::keyNotFound, "taskID"},
      {R"(,"taskId":null,"taskID":null)", DecodingErrorKind::valueNotFound, "taskID"},
      {R"(,"taskId":5,"taskID":"t1")", DecodingErrorKind::typeMismatch, "taskId"},
      {R"(,"taskID":"t1","safeScope":3)", DecodingErrorKind::typeMismatch, "safeScope"},
  };
  for (const Bad& c : bad) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyApprovalSummary>(approvalJSON(c.extra), c.kind, c.path)) << c.extra;
  }
  // Without a task spelling and without a title, the task is missed first.
  EXPECT_TRUE(failsToDecode<KivoAutonomyApprovalSummary>(R"({"id":"ap1"})", DecodingErrorKind::keyNotFound, "taskID"));
}

TEST(KivoAutonomyApprovalSummaryCoding, MinimalWritesSixKeysFullRoundTrips) {
  // The six are id, taskId, title, reason, expectedEffect and createdAt. Filling safeScope,
  // ifDenied, actionID and correlationID brings the full record to ten.
  EXPECT_EQ(toValue(approval()).asObject()->size(), 6u);
  KivoAutonomyApprovalSummary full = approval();
  full.safeScope = "~/tmp";
  full.ifDenied = "nothing happens";
  full.actionID = "act-1";
  full.correlationID = "corr-1";
  expectRoundTrips(approval());
  expectRoundTrips(full);
  EXPECT_EQ(toValue(full).asObject()->size(), 10u);
}

TEST(KivoAutonomySurfaceSummaryCoding, FlagsAreStrictAndPeersKeptAsSent) {
  // Three peers with all four flags false is a deliberate mismatch: the count must survive
  // although no surface is marked present.
  const KivoAutonomySurfaceSummary surfaces{.connectedPeers = 3};
  expectRoundTrips(surfaces);
  expectRoundTrips(KivoAutonomySurfaceSummary{.macVisible = true, .hubConnected = true, .updatedAt = kWhen});
  const Value json = toValue(surfaces);
  EXPECT_EQ(fromValue<KivoAutonomySurfaceSummary>(json).connectedPeers, 3);
  // The false initializer in the struct does not stand in for a missing flag; the key is required
  // when decoding.
  EXPECT_TRUE(failsToDecode<KivoAutonomySurfaceSummary>(without(json, {"hubConnected"}), DecodingErrorKind::keyNotFound,
                                                        "hubConnected"));
  // The number 1 is not accepted as true.
  EXPECT_TRUE(failsToDecode<KivoAutonomySurfaceSummary>(replacing(json, {"macVisible"}, Value(1)),
                                                        DecodingErrorKind::typeMismatch, "macVisible"));
}

TEST(KivoAutonomyFeedEquality, SpellingReadFromIsNotKeptAndTextsCompareCanonically) {
  EXPECT_EQ(support::json::decode<KivoAutonomyActivitySummary>(activityJSON(R"(,"jobID":"j1")")),
            support::json::decode<KivoAutonomyActivitySummary>(activityJSON(R"(,"jobId":"j1")")));
  KivoAutonomyApprovalSummary a = approval(), b = approval();
  // Both texts read the same, but `a` uses the single code point U+00E9 and `b` an "e" followed by
  // the combining accent U+0301. Their bytes differ, so a plain string comparison would call them
  // unequal.
  a.reason = "r\u00E9sum\u00E9";
  b.reason = "re\u0301sume\u0301";
  EXPECT_EQ(a, b);
  // A present but empty string is not the same as an absent one, so this single change makes the
  // records differ.
  b.safeScope = "";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kivo
