/*
 * Checks the JSON coding and equality of job summaries and their task rows. minimalJob holds the
 * required fields with an empty task list, and fullJob extends it with every optional field and
 * two rows. The coding tests alter single keys of the written value and decode it again, expecting
 * either a precise error or the number exactly as given.
 */
#include "KivoProtocol/autonomy/job_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Sets only the three required fields, leaving every optional one absent.
KivoAutonomyJobTaskSummary row(std::string id, KivoAutonomyTaskStatus status) {
  return {.id = std::move(id), .title = "Row", .status = status};
}

KivoAutonomyJobSummary minimalJob() {
  return {.id = "job-1",
          .title = "Ship it",
          .goal = "Release 1.2",
          .status = KivoAutonomyJobStatus::running,
          .progress = 0.5,
          .completedTasks = 1,
          .totalTasks = 2,
          .tasks = {},
          .createdAt = Date::fromTimeIntervalSince1970(1'738'000'000),
          .updatedAt = Date::fromTimeIntervalSince1970(1'738'000'100)};
}

KivoAutonomyJobSummary fullJob() {
  KivoAutonomyJobSummary job = minimalJob();
  KivoAutonomyJobTaskSummary first = row("r1", KivoAutonomyTaskStatus::completed);
  first.taskId = "task-1";
  first.summary = "done";
  first.recommendation = "none";
  first.replayRunID = "run-1";
  first.cancellation = KivoRunCancellationSummary{.runID = "run-1", .requestID = "c1", .posture = "hard"};
  // One row has all its optional fields and the other none, so both shapes pass through the array
  // coding. The failure test relies on there being two rows, as it damages them by index.
  job.tasks = {first, row("r2", KivoAutonomyTaskStatus::awaitingApproval)};
  job.resumeTaskID = "task-2";
  job.resumeTaskTitle = "Approve";
  job.resumeSummary = "Waiting on you";
  job.summary = "Half way";
  job.result = "";
  job.cancellation = KivoRunCancellationSummary{.runID = "run-2", .requestID = "c2", .posture = "soft"};
  return job;
}

TEST(KivoAutonomyJobSummaryCoding, RoundTripsAndWritesTenKeysWhenMinimal) {
  expectRoundTrips(minimalJob());
  expectRoundTrips(fullJob());
  const Value written = toValue(minimalJob());
  EXPECT_EQ(written.asObject()->size(), 10u);
  // An empty task list is still written as an array, unlike an absent optional, which gets no key.
  // It is therefore one of the ten keys.
  EXPECT_EQ(*written.find("tasks"), Value(Value::Array{}));
}

TEST(KivoAutonomyJobSummaryCoding, DecodingFailuresNameTheirKeyAndKind) {
  const Value json = toValue(fullJob());
  Value::Array rows = *json.find("tasks")->asArray();
  rows[1] = without(rows[1], {"status"});
  // Taken afresh from the intact JSON, so the status removed from the second row above does not
  // also affect this case.
  Value::Array doneRows = *json.find("tasks")->asArray();
  doneRows[0] = replacing(doneRows[0], {"status"}, Value("done"));
  struct Case {
    Value input;
    DecodingErrorKind kind;
    const char* path;
  };
  // Array failures carry the row index in their path, as in tasks[1].status. The value
  // "awaiting_approval" is valid for a task row but not for a job, so it counts as corrupt here.
  // Numbers are not coerced: 1.5 does not fit an integer counter, and the string "1" is not read
  // as a number.
  const Case cases[] = {
      {without(json, {"tasks"}), DecodingErrorKind::keyNotFound, "tasks"},
      {replacing(json, {"tasks"}, Value()), DecodingErrorKind::valueNotFound, "tasks"},
      {replacing(json, {"tasks"}, Value(rows)), DecodingErrorKind::keyNotFound, "tasks[1].status"},
      {replacing(json, {"tasks"}, Value(doneRows)), DecodingErrorKind::dataCorrupted, "tasks[0].status"},
      {without(json, {"cancellation", "runID"}), DecodingErrorKind::keyNotFound, "cancellation.runID"},
      {replacing(json, {"status"}, Value("awaiting_approval")), DecodingErrorKind::dataCorrupted, "status"},
      {replacing(json, {"completedTasks"}, Value(1.5)), DecodingErrorKind::typeMismatch, "completedTasks"},
      {replacing(json, {"progress"}, Value("1")), DecodingErrorKind::typeMismatch, "progress"},
      {without(json, {"updatedAt"}), DecodingErrorKind::keyNotFound, "updatedAt"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyJobSummary>(c.input, c.kind, c.path)) << c.path;
  }
}

TEST(KivoAutonomyJobSummaryCoding, NumbersAreKeptAsGivenAndTaskIDIsAnotherKey) {
  Value json = toValue(minimalJob());
  // A whole JSON number is accepted for the floating-point progress field.
  json = replacing(json, {"progress"}, Value(1));
  EXPECT_EQ(fromValue<KivoAutonomyJobSummary>(json).progress, 1.0);
  // Progress above 1 and five completed tasks out of three are inconsistent, yet they decode
  // unchanged because nothing is clamped or cross-checked.
  json = replacing(json, {"progress"}, Value(1.7));
  json = replacing(json, {"completedTasks"}, Value(5));
  json = replacing(json, {"totalTasks"}, Value(3));
  const auto job = fromValue<KivoAutonomyJobSummary>(json);
  EXPECT_EQ(job.progress, 1.7);
  EXPECT_EQ(job.completedTasks, 5);
  EXPECT_EQ(job.totalTasks, 3);
  // The misspelled key is skipped without an error, and the row simply has no task id.
  const auto taskRow = support::json::decode<KivoAutonomyJobTaskSummary>(
      R"({"id":"r","title":"t","status":"awaiting_approval","taskID":"x"})");
  EXPECT_FALSE(taskRow.taskId);
  EXPECT_EQ(taskRow.status, KivoAutonomyTaskStatus::awaitingApproval);
}

TEST(KivoAutonomyJobSummaryEquality, RowOrderAndCanonicalTexts) {
  KivoAutonomyJobSummary reordered = fullJob();
  // The rows themselves are unchanged, so the inequality comes from their order alone.
  std::swap(reordered.tasks[0], reordered.tasks[1]);
  EXPECT_NE(reordered, fullJob());
  KivoAutonomyJobSummary a = minimalJob(), b = minimalJob();
  // Different code points but canonically the same text, so the two jobs compare equal.
  a.goal = "Caf\u00E9";
  b.goal = "Cafe\u0301";
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kivo
