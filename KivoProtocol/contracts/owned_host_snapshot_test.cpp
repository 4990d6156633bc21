/*
 * Pins down the JSON contract of an owned host's snapshot: how it and its task, receipt and
 * approval rows decode, which values are refused, and when a snapshot counts as current. The check
 * tests take a valid fixture, edit it, encode and decode it, and compare the outcome as a string,
 * where empty means accepted. The fixtures agree on host, process, generation and workspace, so
 * changing one can break cases far from it. Refusals come in order: unknown keys, then values and
 * row checks, then the snapshot's own rules, then the scope of its rows.
 */
#include "KivoProtocol/contracts/owned_host_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Error = KivoExecutionCheckpointValidationError;
using support::Date;
using support::json::DecodingErrorKind;

// 2^53 - 1, the top of the range in which a double holds each whole number exactly. kMaxSafe + 1
// still fits std::int64_t, so the cases using it encode without overflow and are refused by a
// range check, not by the decoder.
constexpr std::int64_t kMaxSafe = 9'007'199'254'740'991;

// 2025-01-31T12:00:00Z
Date generatedTime() { return *parseInternetDateTime("2025-01-31T12:00:00Z"); }

// Generation 3 is the reference for the scope cases: a row of generation 4 is later than its
// snapshot and refused, an approval of generation 2 is earlier and accepted.
KivoExecutionOwner snapshotOwner() { return {"owned-mac", "process-7", 3}; }

// hostID and processInstanceID repeat those of snapshotOwner(). The snapshot check compares the
// two, so change them together.
KivoExecutionHost ownedHost() {
  KivoExecutionHost host;
  host.hostID = "owned-mac";
  host.processInstanceID = "process-7";
  host.platform = KivoExecutionHostPlatform::macos;
  host.architecture = KivoExecutionHostArchitecture::arm64;
  // Version 0 in this list fails the host's own check, which reports placementVersions instead of
  // a snapshot error.
  host.placementVersions = {1};
  host.capabilities = {KivoHostCapability::headlessTasks};
  host.backends = {KivoExecutionBackend::headlessLocal};
  return host;
}

// An admitted, running task row that passes every check.
KivoOwnedHostTaskRow taskRow(std::string taskID = "task-1", std::string operationID = "op-1") {
  // Both ids are stored twice: taskID here and in task.id, operationID here and in
  // task.replayRunID. A running row is refused when either pair differs, so the parameters fill
  // both places.
  KivoOwnedHostTaskRow row;
  row.operationID = operationID;
  row.taskID = taskID;
  row.phase = KivoOwnedHostTaskPhase::running;
  // Required because the row is in the running phase. Rows still waiting, such as ready ones, go
  // without it.
  row.admissionRevision = 5;
  row.ownerGeneration = 3;
  row.attempt = 1;
  // The host and workspace here must equal those of the enclosing snapshot, otherwise the snapshot
  // fails with the task scope error.
  row.source = {"owned-mac", "workspace-1", "src/main.swift", std::string(64, 'a')};
  // 64 lower-case hex digits. The same length in upper case is refused.
  row.environmentSHA256 = std::string(64, 'b');
  KivoAutonomyTaskSummary& task = row.task;
  task.id = taskID;
  task.title = "Run the tests";
  task.sourceSurface = KivoAutonomySurface::cli;
  task.status = KivoAutonomyTaskStatus::running;
  task.verificationState = KivoAutonomyVerificationState::pending;
  task.approvalState = KivoAutonomyApprovalState::notRequired;
  task.workflowLabel = "Tests";
  task.summary = "Running the suite";
  // Empty text is accepted, absent text is not: the handoff hint passes as "" but fails once
  // reset, so the fixture sets these fields explicitly.
  task.continuationSummary = "";
  task.proofSummary = "";
  task.replayRunID = operationID;
  task.resumableFromSurfaces = {KivoAutonomySurface::cli};
  task.handoffHint = "";
  task.createdAt = Date::fromTimeIntervalSinceReferenceDate(760'000'000);
  task.updatedAt = Date::fromTimeIntervalSinceReferenceDate(760'000'060);
  return row;
}

// taskID stays "task-1" whatever the operation, so lists built from this fixture hold several
// receipts of one task. That is accepted, since receipts are told apart by operation id.
KivoOwnedHostReceiptRow receiptRow(std::string operationID = "op-1") {
  KivoOwnedHostReceiptRow row;
  row.operationID = operationID;
  row.taskID = "task-1";
  KivoReplayRunSummary& summary = row.summary;
  summary.id = operationID;
  summary.title = "Tests passed";
  summary.mode = KivoReplayRunMode::cli;
  summary.status = KivoReplayRunStatus::success;
  // Neither an absent authority state nor pendingDelivery passes, so this has to be set.
  summary.authorityState = KivoReplayAuthorityState::authoritative;
  summary.taskID = "task-1";
  // The runtime and the route capability are both tested against fixed texts: "local" or
  // "linux_exec" in their place fails the row.
  summary.runtime = "owned_host";
  summary.routeCapability = "headless_tasks";
  summary.startedAt = Date::fromTimeIntervalSinceReferenceDate(760'000'000);
  summary.verificationStatus = KivoReplayVerificationStatus::passed;
  summary.verificationStrength = KivoReplayVerificationStrength::strong;
  summary.verificationNotes = "All green";
  summary.nextSuggestedAction = "";
  return row;
}

// Points at op-2 and task-2, which no row of validSnapshot() carries. The snapshot still passes,
// so an approval may name a task outside the listed rows. The designated initializers must follow
// the declaration order of the struct.
KivoOwnedHostApprovalRow approvalRow(std::string approvalID = "approval-1") {
  return {.approvalID = approvalID,
          .operationID = "op-2",
          .taskID = "task-2",
          .reviewVersion = 2,
          .reviewSHA256 = std::string(64, 'c'),
          .expectedUpdatedAt = "2025-01-31T11:59:00Z",
          .owner = snapshotOwner(),
          .actionable = false,
          .nextAction = "Approve on the Mac"};
}

// The base for the snapshot edits. Its time equals generatedTime(), which lets the freshness tests
// count seconds from zero.
KivoOwnedHostSnapshot validSnapshot() {
  KivoOwnedHostSnapshot s;
  s.contractID = "korvane.execution.host.snapshot";
  s.schemaVersion = 1;
  s.authority = "resource_host";
  s.readOnly = true;
  s.owner = snapshotOwner();
  s.host = ownedHost();
  s.revision = 8;
  s.generatedAt = "2025-01-31T12:00:00Z";
  s.workspaceID = "workspace-1";
  // Both totals equal the number of rows below, which is what makes hasMore = false correct. A
  // case that changes a list or a total has to keep all three in step, unless the disagreement is
  // what it tests.
  s.totalTaskCount = 1;
  s.totalReceiptCount = 1;
  s.hasMore = false;
  s.tasks = {taskRow()};
  s.receipts = {receiptRow()};
  s.pendingApprovals = {approvalRow()};
  return s;
}

// What decoding `json` as T throws: "" when it decodes, "<kind> <path>" for a decoding error,
// the description for a contract error.
template <class T>
std::string decodingOutcome(std::string_view json) {
  // Just these two error types become text. Another exception leaves the function and fails the
  // running test instead of passing for an expected refusal.
  try {
    (void)support::json::decode<T>(json);
    return "";
  } catch (const Error& error) {
    // A contract error names its field or key but carries no path, so a nested refusal reads the
    // same as one at the top level.
    return error.description();
  } catch (const support::json::DecodingError& error) {
    // The path is empty when the root value itself has the wrong type, which leaves the trailing
    // blank in "typeMismatch " for the JSON text [].
    return std::string(support::json::name(error.kind())) + " " + error.codingPath();
  }
}

// T is deduced from the record. Encoding happens outside the try block, so it has to accept
// invalid records: the refusals under test are those of decoding.
template <class T>
std::string decodingOutcome(const T& record) {
  return decodingOutcome<T>(support::json::encode(record));
}

// T cannot be deduced from a Value, so callers name it. This form serves JSON that no record could
// produce, such as unknown keys, nulls and wrong types.
template <class T>
std::string decodingOutcome(const Value& value) {
  // The cast selects the text overload outright. The serialized string is a temporary that lives
  // until the end of this full expression, long enough for the call to read it.
  return decodingOutcome<T>(std::string_view(support::json::serialize(value)));
}

// Each record has one message for many rules, so a match shows which record was refused but not
// which rule did it. A new case should therefore break just the rule it is named after, or it can
// pass for the wrong reason.
const std::string kTaskError = "invalid execution checkpoint field ownedHostTask";
const std::string kReceiptError = "invalid execution checkpoint field ownedHostReceipt";
const std::string kApprovalError = "invalid execution checkpoint field ownedHostApproval";
const std::string kSnapshotError = "invalid execution checkpoint field ownedHostSnapshot";
// Kept apart from the snapshot message: it covers rows that are valid alone but do not belong to
// this snapshot's host, workspace or owner generation.
const std::string kScopeError = "invalid execution checkpoint field ownedHostTaskScope";

TEST(KivoOwnedHostSnapshotCoding, RoundTripsAValidSnapshot) {
  const KivoOwnedHostSnapshot snapshot = validSnapshot();
  EXPECT_NO_THROW(snapshot.validate());
  const std::string json = support::json::encode(snapshot);
  EXPECT_EQ(support::json::decode<KivoOwnedHostSnapshot>(json), snapshot);
  // Every key of every level is written, except a waiting row's absent admission revision.
  KivoOwnedHostSnapshot waiting = snapshot;
  // Turning a running row into a waiting one takes several edits at once. Leaving attempt at 1,
  // the replay run in place or the task status at running would each fail the row.
  waiting.tasks[0].phase = KivoOwnedHostTaskPhase::ready;
  waiting.tasks[0].admissionRevision.reset();
  waiting.tasks[0].attempt = 0;
  waiting.tasks[0].task.status = KivoAutonomyTaskStatus::ready;
  waiting.tasks[0].task.replayRunID.reset();
  const std::string waitingJSON = support::json::encode(waiting);
  // Decoding alone could not prove this, because a null revision reads back as absent too. The
  // text search shows that the key is left out, not written as null.
  EXPECT_EQ(waitingJSON.find("admissionRevision"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoOwnedHostSnapshot>(waitingJSON), waiting);
}

// The fixtures are turned into Value trees once, and each case changes a copy. Given a key the
// object lacks, replacing() adds it, which is how the unknown keys get in.
TEST(KivoOwnedHostSnapshotCoding, RefusesUnknownKeysAtEveryLevelBeforeTheNestedDecoders) {
  const Value snapshot = toValue(validSnapshot());
  const Value row = toValue(taskRow());
  const Value receipt = toValue(receiptRow());
  // `recommendation` and `agentTrail` are fields of the summaries, but not keys an owned host sends;
  // a bad value under them must not be reached: the key check runs first.
  const struct {
    // Hides the decoded type behind a call, so one table can mix snapshots, task rows, receipts
    // and approvals.
    std::function<std::string()> outcome;
    std::string expected;
  } cases[] = {
      {[&] { return decodingOutcome<KivoOwnedHostSnapshot>(replacing(snapshot, {"extra"}, Value(1))); },
       "unknown execution checkpoint key extra"},
      {[&] { return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"note"}, Value("x"))); },
       "unknown execution checkpoint key note"},
      {[&] {
         // The expected message holds just the last key, recommendation, without the task prefix
         // that a decoding error would show in its path.
         return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"task", "recommendation"}, Value("Ship")));
       },
       "unknown execution checkpoint key recommendation"},
      {[&] {
         return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"task", "currentStepIndex"}, Value("x")));
       },
       "unknown execution checkpoint key currentStepIndex"},
      {[&] {
         return decodingOutcome<KivoOwnedHostReceiptRow>(replacing(receipt, {"summary", "agentTrail"}, Value(1)));
       },
       "unknown execution checkpoint key agentTrail"},
      {[&] {
         return decodingOutcome<KivoOwnedHostReceiptRow>(replacing(receipt, {"summary", "jobID"}, Value("j")));
       },
       "unknown execution checkpoint key jobID"},
      {[&] { return decodingOutcome<KivoOwnedHostApprovalRow>(replacing(toValue(approvalRow()), {"x"}, Value())); },
       "unknown execution checkpoint key x"},
      {[&] {
         // The owner is a nested record with its own keys, and an unknown key in it is refused as
         // well.
         return decodingOutcome<KivoOwnedHostSnapshot>(replacing(snapshot, {"owner", "role"}, Value("x")));
       },
       "unknown execution checkpoint key role"},
  };
  // These cases have no names, so the index printed on failure is the way to find the one that
  // broke.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].outcome(), cases[i].expected) << i;
}

// Each kind of fault has its own outcome: a missing key is keyNotFound, null is valueNotFound, a
// wrong JSON type or a fraction such as 1.5 for an integer is typeMismatch, and an unknown enum
// text is dataCorrupted. Paths start at the decoded type, so a row's task gives task.createdAt.
TEST(KivoOwnedHostSnapshotCoding, ReportsMissingNullAndMistypedValuesAtTheirKey) {
  const Value snapshot = toValue(validSnapshot());
  const Value row = toValue(taskRow());
  const Value receipt = toValue(receiptRow());
  const struct {
    std::function<std::string()> outcome;
    std::string expected;
  } cases[] = {
      {[&] { return decodingOutcome<KivoOwnedHostSnapshot>(without(snapshot, {"hasMore"})); }, "keyNotFound hasMore"},
      {[&] { return decodingOutcome<KivoOwnedHostSnapshot>(replacing(snapshot, {"revision"}, Value())); },
       "valueNotFound revision"},
      {[&] { return decodingOutcome<KivoOwnedHostSnapshot>(replacing(snapshot, {"readOnly"}, Value("true"))); },
       "typeMismatch readOnly"},
      {[&] { return decodingOutcome<KivoOwnedHostSnapshot>(replacing(snapshot, {"tasks"}, Value(Value::Object{}))); },
       "typeMismatch tasks"},
      {[&] { return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"phase"}, Value("paused"))); },
       "dataCorrupted phase"},
      {[&] { return decodingOutcome<KivoOwnedHostTaskRow>(without(row, {"task"})); }, "keyNotFound task"},
      {[&] { return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"task"}, Value())); }, "valueNotFound task"},
      {[&] {
         return decodingOutcome<KivoOwnedHostTaskRow>(without(row, {"task", "createdAt"}));
       },
       "keyNotFound task.createdAt"},
      {[&] {
         // Enum texts are matched with their case: "ready" decodes elsewhere in these tests, while
         // a capitalised "Running" does not.
         return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"task", "status"}, Value("Running")));
       },
       "dataCorrupted task.status"},
      {[&] { return decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"attempt"}, Value(1.5))); },
       "typeMismatch attempt"},
      {[&] {
         // receiptRow() never sets warningCount, yet the encoder writes it and the decoder demands
         // it. A default in the struct does not make a key optional.
         return decodingOutcome<KivoOwnedHostReceiptRow>(without(receipt, {"summary", "warningCount"}));
       },
       "keyNotFound summary.warningCount"},
      {[&] { return decodingOutcome<KivoOwnedHostTaskRow>(std::string_view("[]")); }, "typeMismatch "},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].outcome(), cases[i].expected) << i;
}

// For this one key null is no decoding error. The running row below fails with the task error, not
// with valueNotFound, so the refusal comes from the rule that admitted phases need a revision.
TEST(KivoOwnedHostSnapshotCoding, NullAdmissionRevisionReadsAsAbsent) {
  const Value row = toValue(taskRow());
  // Admitted phase: the revision is required by the row check.
  EXPECT_EQ(decodingOutcome<KivoOwnedHostTaskRow>(replacing(row, {"admissionRevision"}, Value())), kTaskError);
  // Builds the waiting shape step by step in JSON: phase, attempt, task status and replay run must
  // all change before the row can pass without a revision.
  Value waiting = replacing(row, {"phase"}, Value("ready"));
  waiting = replacing(waiting, {"attempt"}, Value(0));
  waiting = replacing(waiting, {"task", "status"}, Value("ready"));
  waiting = without(waiting, {"task", "replayRunID"});
  // Null here and the missing key in the next check must give the same result, so a sender may use
  // either form.
  EXPECT_EQ(decodingOutcome<KivoOwnedHostTaskRow>(replacing(waiting, {"admissionRevision"}, Value())), "");
  EXPECT_EQ(decodingOutcome<KivoOwnedHostTaskRow>(without(waiting, {"admissionRevision"})), "");
}

// Going through encode and decode, not a direct validate() call, also proves that decoding a row
// runs its check.
TEST(KivoOwnedHostTaskRowChecks, EachRuleFailsTheRow) {
  const struct {
    const char* name;
    // The cases on the form of a task id assign r.taskID and r.task.id together. Setting one alone
    // would trip the rule that they match and hide the rule on length or slashes.
    std::function<void(KivoOwnedHostTaskRow&)> edit;
    bool passes;
  } cases[] = {
      {"operation id with slash", [](auto& r) { r.operationID = "op/1"; }, false},
      {"task id of 256 characters", [](auto& r) { r.taskID = r.task.id = std::string(256, 't'); }, true},
      {"task id of 257 characters", [](auto& r) { r.taskID = r.task.id = std::string(257, 't'); }, false},
      {"task id with slash", [](auto& r) { r.taskID = r.task.id = "task/1"; }, false},
      {"task id differs from the task's", [](auto& r) { r.task.id = "task-2"; }, false},
      {"source surface mac", [](auto& r) { r.task.sourceSurface = KivoAutonomySurface::mac; }, false},
      {"context snapshot not empty", [](auto& r) { r.task.contextSnapshot = {"x"}; }, false},
      {"no resumable surface", [](auto& r) { r.task.resumableFromSurfaces.clear(); }, true},
      {"resumable from mac", [](auto& r) { r.task.resumableFromSurfaces = {KivoAutonomySurface::mac}; }, false},
      {"resumable twice from cli",
       [](auto& r) {
         // cli is allowed and an empty list passes, so the repetition is what fails here.
         r.task.resumableFromSurfaces = {KivoAutonomySurface::cli, KivoAutonomySurface::cli};
       },
       false},
      {"title of 1,200 UTF-16 units", [](auto& r) { r.task.title = std::string(1200, 'x'); }, true},
      {"title of 1,201 UTF-16 units", [](auto& r) { r.task.title = std::string(1201, 'x'); }, false},
      // U+1F600 is two UTF-16 units: 600 of them are 1,200 units, 2,400 bytes.
      {"title of 600 astral characters",
       [](auto& r) {
         r.task.title.clear();
         // Accepted at 2,400 bytes, which shows that the title limit does not count UTF-8 bytes.
         for (int i = 0; i < 600; ++i) r.task.title += "\xF0\x9F\x98\x80";
       },
       true},
      {"absent workflow label", [](auto& r) { r.task.workflowLabel.reset(); }, false},
      {"absent handoff hint", [](auto& r) { r.task.handoffHint.reset(); }, false},
      {"proof summary of 1,201 units", [](auto& r) { r.task.proofSummary = std::string(1201, 'p'); }, false},
      {"admitted without replay run", [](auto& r) { r.task.replayRunID.reset(); }, false},
      {"admitted with another replay run", [](auto& r) { r.task.replayRunID = "op-9"; }, false},
      {"admitted without admission revision", [](auto& r) { r.admissionRevision.reset(); }, false},
      {"ready as a waiting row",
       [](auto& r) {
         // The complete waiting shape: matching phase and status, no replay run, no admission
         // revision and attempt 0. The refused ready cases that follow each leave one of these
         // edits out.
         r.phase = KivoOwnedHostTaskPhase::ready;
         r.task.status = KivoAutonomyTaskStatus::ready;
         r.task.replayRunID.reset();
         r.admissionRevision.reset();
         r.attempt = 0;
       },
       true},
      {"ready with attempt 1",
       [](auto& r) {
         // attempt keeps the fixture's 1, the one value that does not fit a waiting row.
         r.phase = KivoOwnedHostTaskPhase::ready;
         r.task.status = KivoAutonomyTaskStatus::ready;
         r.task.replayRunID.reset();
         r.admissionRevision.reset();
       },
       false},
      {"ready with a replay run",
       [](auto& r) {
         // replayRunID stays "op-1". Even though it equals the operation id, a row that was not
         // admitted may not carry one.
         r.phase = KivoOwnedHostTaskPhase::ready;
         r.task.status = KivoAutonomyTaskStatus::ready;
         r.admissionRevision.reset();
         r.attempt = 0;
       },
       false},
      {"ready with task status running",
       [](auto& r) {
         // The task status stays running, which contradicts the ready phase.
         r.phase = KivoOwnedHostTaskPhase::ready;
         r.task.replayRunID.reset();
         r.admissionRevision.reset();
         r.attempt = 0;
       },
       false},
      {"denied needs blocked",
       [](auto& r) {
         // The task has no status called denied in these pairs: a denied phase goes with a blocked
         // task.
         r.phase = KivoOwnedHostTaskPhase::denied;
         r.task.status = KivoAutonomyTaskStatus::blocked;
         r.task.replayRunID.reset();
         r.admissionRevision.reset();
         r.attempt = 0;
       },
       true},
      {"expired needs blocked",
       [](auto& r) {
         // The rest of the row has the waiting shape, so the refusal rests on the status:
         // awaitingApproval fits the phase of that name, not an expired one.
         r.phase = KivoOwnedHostTaskPhase::expired;
         r.task.status = KivoAutonomyTaskStatus::awaitingApproval;
         r.task.replayRunID.reset();
         r.admissionRevision.reset();
         r.attempt = 0;
       },
       false},
      {"awaiting approval",
       [](auto& r) {
         r.phase = KivoOwnedHostTaskPhase::awaitingApproval;
         r.task.status = KivoAutonomyTaskStatus::awaitingApproval;
         r.task.replayRunID.reset();
         r.admissionRevision.reset();
         r.attempt = 0;
       },
       true},
      {"running phase with a completed task", [](auto& r) { r.task.status = KivoAutonomyTaskStatus::completed; },
       false},
      {"completed phase, completed and verified",
       [](auto& r) {
         // Completed rows count as admitted, so revision 5, attempt 1 and replay run op-1 stay
         // from the fixture. Status and verification have to change along with the phase.
         r.phase = KivoOwnedHostTaskPhase::completed;
         r.task.status = KivoAutonomyTaskStatus::completed;
         r.task.verificationState = KivoAutonomyVerificationState::success;
       },
       true},
      {"completed phase, not verified",
       [](auto& r) {
         // verificationState is still pending from the fixture, and a completed phase needs
         // success.
         r.phase = KivoOwnedHostTaskPhase::completed;
         r.task.status = KivoAutonomyTaskStatus::completed;
       },
       false},
      {"completed phase with a running task", [](auto& r) { r.phase = KivoOwnedHostTaskPhase::completed; }, false},
      {"environment digest in upper case", [](auto& r) { r.environmentSHA256 = std::string(64, 'B'); }, false},
      {"owner generation -1", [](auto& r) { r.ownerGeneration = -1; }, false},
      {"owner generation 2^53", [](auto& r) { r.ownerGeneration = kMaxSafe + 1; }, false},
      {"attempt -1", [](auto& r) { r.attempt = -1; }, false},
      {"attempt 2^53", [](auto& r) { r.attempt = kMaxSafe + 1; }, false},
      {"attempt 2^53 - 1", [](auto& r) { r.attempt = kMaxSafe; }, true},
      {"admission revision -1", [](auto& r) { r.admissionRevision = -1; }, false},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one edit from leaking into the next.
    KivoOwnedHostTaskRow row = taskRow();
    c.edit(row);
    EXPECT_EQ(decodingOutcome(row), c.passes ? "" : kTaskError) << c.name;
  }
}

// The refusal keeps the source's own field name, resource. The row does not replace it with the
// task error.
TEST(KivoOwnedHostTaskRowChecks, TheSourceKeepsItsOwnCheck) {
  KivoOwnedHostTaskRow row = taskRow();
  row.source.relativePath = "../outside";
  EXPECT_EQ(decodingOutcome(row), "invalid execution checkpoint field resource");
}

TEST(KivoOwnedHostReceiptRowChecks, EachRuleFailsTheRow) {
  const struct {
    const char* name;
    std::function<void(KivoOwnedHostReceiptRow&)> edit;
    bool passes;
  } cases[] = {
      {"operation id with slash", [](auto& r) { r.operationID = r.summary.id = "op/1"; }, false},
      {"task id with slash",
       [](auto& r) {
         // Both copies of the task id change, so they still match and the slash alone is at fault.
         r.taskID = "task/1";
         r.summary.taskID = "task/1";
       },
       false},
      {"summary id differs", [](auto& r) { r.summary.id = "op-2"; }, false},
      {"summary without task id", [](auto& r) { r.summary.taskID.reset(); }, false},
      {"summary of another task", [](auto& r) { r.summary.taskID = "task-2"; }, false},
      {"no authority state", [](auto& r) { r.summary.authorityState.reset(); }, false},
      {"pending delivery", [](auto& r) { r.summary.authorityState = KivoReplayAuthorityState::pendingDelivery; },
       false},
      {"success, verification unavailable",
       [](auto& r) { r.summary.verificationStatus = KivoReplayVerificationStatus::unavailable; }, false},
      {"partial, verification unavailable",
       [](auto& r) {
         // The counterpart of the case before it: unavailable verification is refused for a
         // success but accepted for a partial run.
         r.summary.status = KivoReplayRunStatus::partial;
         r.summary.verificationStatus = KivoReplayVerificationStatus::unavailable;
       },
       true},
      {"chat mode", [](auto& r) { r.summary.mode = KivoReplayRunMode::chat; }, false},
      {"no runtime", [](auto& r) { r.summary.runtime.reset(); }, false},
      {"local runtime", [](auto& r) { r.summary.runtime = "local"; }, false},
      {"other route capability", [](auto& r) { r.summary.routeCapability = "linux_exec"; }, false},
      {"changed files", [](auto& r) { r.summary.changedFiles.emplace_back(); }, false},
      {"commands", [](auto& r) { r.summary.commands.emplace_back(); }, false},
      {"warning count -1", [](auto& r) { r.summary.warningCount = -1; }, false},
      {"warning count 2^53", [](auto& r) { r.summary.warningCount = kMaxSafe + 1; }, false},
      {"no verification status",
       [](auto& r) {
         // The status moves off success so that this case does not lean on the rule tying success
         // to its verification. A missing verification status fails by itself.
         r.summary.status = KivoReplayRunStatus::failed;
         r.summary.verificationStatus.reset();
       },
       false},
      {"no verification strength", [](auto& r) { r.summary.verificationStrength.reset(); }, false},
      {"title of 1,201 units", [](auto& r) { r.summary.title = std::string(1201, 't'); }, false},
      {"no verification notes", [](auto& r) { r.summary.verificationNotes.reset(); }, false},
      {"no next action", [](auto& r) { r.summary.nextSuggestedAction.reset(); }, false},
      {"next action of 1,200 units", [](auto& r) { r.summary.nextSuggestedAction = std::string(1200, 'n'); }, true},
  };
  for (const auto& c : cases) {
    KivoOwnedHostReceiptRow row = receiptRow();
    c.edit(row);
    // The case name is printed on failure, since all the refused cases expect the same message.
    EXPECT_EQ(decodingOutcome(row), c.passes ? "" : kReceiptError) << c.name;
  }
}

TEST(KivoOwnedHostApprovalRowChecks, EachRuleFailsTheRow) {
  const struct {
    const char* name;
    std::function<void(KivoOwnedHostApprovalRow&)> edit;
    // A string instead of a pass flag, because the nested owner fails with a message of its own.
    // In this table an empty string means the row is accepted.
    std::string expected;
  } cases[] = {
      {"approval id with slash", [](auto& r) { r.approvalID = "a/1"; }, kApprovalError},
      {"empty operation id", [](auto& r) { r.operationID = ""; }, kApprovalError},
      {"task id starting with a dot", [](auto& r) { r.taskID = ".task"; }, kApprovalError},
      {"review version 1", [](auto& r) { r.reviewVersion = 1; }, ""},
      {"review version 3", [](auto& r) { r.reviewVersion = 3; }, kApprovalError},
      {"review digest in upper case", [](auto& r) { r.reviewSHA256 = std::string(64, 'C'); }, kApprovalError},
      {"actionable", [](auto& r) { r.actionable = true; }, kApprovalError},
      {"fractional expected time", [](auto& r) { r.expectedUpdatedAt = "2025-01-31T12:00:00.250Z"; }, ""},
      {"offset expected time", [](auto& r) { r.expectedUpdatedAt = "2025-01-31T14:00:00+02:00"; }, ""},
      {"blank for the T", [](auto& r) { r.expectedUpdatedAt = "2025-01-31 12:00:00Z"; }, kApprovalError},
      {"no time zone", [](auto& r) { r.expectedUpdatedAt = "2025-01-31T12:00:00"; }, kApprovalError},
      {"next action of 1,200 bytes", [](auto& r) { r.nextAction = std::string(1200, 'n'); }, ""},
      {"next action of 601 two-byte characters",
       [](auto& r) {
         r.nextAction.clear();
         // 601 characters of two bytes make 1,202 bytes but just 601 UTF-16 units. The refusal
         // shows that nextAction is limited to 1,200 bytes, whereas the task title is limited by
         // UTF-16 units.
         for (int i = 0; i < 601; ++i) r.nextAction += "\xC3\xA9";
       },
       kApprovalError},
      {"owner of its own check", [](auto& r) { r.owner.generation = -1; }, "invalid execution checkpoint field owner"},
  };
  for (const auto& c : cases) {
    KivoOwnedHostApprovalRow row = approvalRow();
    c.edit(row);
    EXPECT_EQ(decodingOutcome(row), c.expected) << c.name;
  }
}

// Faults in the nested owner and host keep their own messages, and rows that do not fit the
// snapshot give the scope error, so each case states the full expected text.
TEST(KivoOwnedHostSnapshotChecks, EachRuleFailsTheSnapshot) {
  const struct {
    const char* name;
    std::function<void(KivoOwnedHostSnapshot&)> edit;
    std::string expected;
  } cases[] = {
      {"owner of its own check", [](auto& s) { s.owner.hostID = "owned/mac"; },
       "invalid execution checkpoint field owner"},
      {"host of its own check", [](auto& s) { s.host.placementVersions = {0}; },
       "invalid execution checkpoint field placementVersions"},
      {"another contract", [](auto& s) { s.contractID = "korvane.execution.placement"; }, kSnapshotError},
      {"schema version 2", [](auto& s) { s.schemaVersion = 2; }, kSnapshotError},
      {"authority resource", [](auto& s) { s.authority = "resource"; }, kSnapshotError},
      {"not read-only", [](auto& s) { s.readOnly = false; }, kSnapshotError},
      {"revision 0", [](auto& s) { s.revision = 0; }, kSnapshotError},
      {"revision 1", [](auto& s) { s.revision = 1; }, ""},
      {"revision 2^53 - 1", [](auto& s) { s.revision = kMaxSafe; }, ""},
      {"revision 2^53", [](auto& s) { s.revision = kMaxSafe + 1; }, kSnapshotError},
      {"owner on another host",
       [](auto& s) {
         // Tasks and approvals name owned-mac, so they are removed and the task total drops to 0.
         // What remains wrong is that the owner's host differs from the snapshot's host.
         s.owner.hostID = "other-mac";
         s.tasks.clear();
         s.pendingApprovals.clear();
         s.totalTaskCount = 0;
       },
       kSnapshotError},
      {"owner in another process", [](auto& s) { s.owner.processInstanceID = "process-8"; }, kSnapshotError},
      {"workspace with slash", [](auto& s) { s.workspaceID = "work/space"; }, kSnapshotError},
      {"fractional generation time", [](auto& s) { s.generatedAt = "2025-01-31T12:00:00.250Z"; }, ""},
      {"blank for the T", [](auto& s) { s.generatedAt = "2025-01-31 12:00:00Z"; }, kSnapshotError},
      {"total tasks 732",
       [](auto& s) {
         // One row is listed out of 732, so hasMore must be true. The limit applies to the total,
         // separately from the limit on listed rows.
         s.totalTaskCount = 732;
         s.hasMore = true;
       },
       ""},
      {"total tasks 733",
       [](auto& s) {
         // hasMore is set correctly, which leaves the total, one above 732, as the reason for the
         // refusal.
         s.totalTaskCount = 733;
         s.hasMore = true;
       },
       kSnapshotError},
      {"total tasks -1", [](auto& s) { s.totalTaskCount = -1; }, kSnapshotError},
      {"total receipts 200",
       [](auto& s) {
         s.totalReceiptCount = 200;
         s.hasMore = true;
       },
       ""},
      {"total receipts 201",
       [](auto& s) {
         // hasMore fits here too, so the case tests the receipt limit of 200 alone.
         s.totalReceiptCount = 201;
         s.hasMore = true;
       },
       kSnapshotError},
      {"12 task rows",
       [](auto& s) {
         s.tasks.clear();
         // Ids run from task-0 to task-11 and must differ, while all twelve rows keep operation
         // op-1, which is allowed.
         for (int i = 0; i < 12; ++i) s.tasks.push_back(taskRow("task-" + std::to_string(i)));
         s.totalTaskCount = 12;
       },
       ""},
      {"13 task rows",
       [](auto& s) {
         s.tasks.clear();
         // The total matches the 13 rows and hasMore stays false, so the cap of 12 listed rows is
         // the rule that fails.
         for (int i = 0; i < 13; ++i) s.tasks.push_back(taskRow("task-" + std::to_string(i)));
         s.totalTaskCount = 13;
       },
       kSnapshotError},
      {"13 receipt rows",
       [](auto& s) {
         s.receipts.clear();
         // Receipts must differ by operation id, so the loop varies that. All 13 name task-1.
         for (int i = 0; i < 13; ++i) s.receipts.push_back(receiptRow("op-" + std::to_string(i)));
         s.totalReceiptCount = 13;
       },
       kSnapshotError},
      {"32 approvals",
       [](auto& s) {
         s.pendingApprovals.clear();
         // Approvals have no total, so nothing else needs adjusting. The approval ids must differ,
         // though the rows share one operation and task.
         for (int i = 0; i < 32; ++i) s.pendingApprovals.push_back(approvalRow("approval-" + std::to_string(i)));
       },
       ""},
      {"33 approvals",
       [](auto& s) {
         s.pendingApprovals.clear();
         for (int i = 0; i < 33; ++i) s.pendingApprovals.push_back(approvalRow("approval-" + std::to_string(i)));
       },
       kSnapshotError},
      {"3 tasks of 3 and 2 receipts of 5, more to come",
       [](auto& s) {
         // hasMore covers both lists: all 3 tasks are here, but 3 of the 5 receipts are not, so it
         // must be true.
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-2", "op-2"), taskRow("task-3", "op-3")};
         s.receipts = {receiptRow("op-1"), receiptRow("op-2")};
         s.totalTaskCount = 3;
         s.totalReceiptCount = 5;
         s.hasMore = true;
       },
       ""},
      {"3 tasks of 3 and 2 receipts of 5, nothing more",
       [](auto& s) {
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-2", "op-2"), taskRow("task-3", "op-3")};
         s.receipts = {receiptRow("op-1"), receiptRow("op-2")};
         s.totalTaskCount = 3;
         // Three receipts are still outstanding while hasMore keeps the fixture's false, so the
         // flag denies rows that the totals promise.
         s.totalReceiptCount = 5;
       },
       kSnapshotError},
      {"3 tasks of 3 and 2 receipts of 2, nothing more",
       [](auto& s) {
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-2", "op-2"), taskRow("task-3", "op-3")};
         s.receipts = {receiptRow("op-1"), receiptRow("op-2")};
         s.totalTaskCount = 3;
         s.totalReceiptCount = 2;
       },
       ""},
      {"3 tasks of 3 and 2 receipts of 2, more to come",
       [](auto& s) {
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-2", "op-2"), taskRow("task-3", "op-3")};
         s.receipts = {receiptRow("op-1"), receiptRow("op-2")};
         s.totalTaskCount = 3;
         s.totalReceiptCount = 2;
         // Nothing is left in either list, so true is refused as well: the flag must match the
         // totals in both directions.
         s.hasMore = true;
       },
       kSnapshotError},
      {"3 task rows of 2",
       [](auto& s) {
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-2", "op-2"), taskRow("task-3", "op-3")};
         // A total smaller than the number of listed rows is refused. It may equal or exceed that
         // number, never fall below it.
         s.totalTaskCount = 2;
       },
       kSnapshotError},
      {"2 receipt rows of 1",
       [](auto& s) {
         // totalReceiptCount keeps the fixture's 1, below the two rows listed.
         s.receipts = {receiptRow("op-1"), receiptRow("op-2")};
       },
       kSnapshotError},
      {"two rows share an operation",
       [](auto& s) {
         // Task rows are told apart by task id alone, so a repeated operation passes.
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-2", "op-1")};
         s.totalTaskCount = 2;
       },
       ""},
      {"two rows share a task",
       [](auto& s) {
         // Different operations do not help: each task may appear once in a snapshot.
         s.tasks = {taskRow("task-1", "op-1"), taskRow("task-1", "op-2")};
         s.totalTaskCount = 2;
       },
       kSnapshotError},
      {"two receipts share an operation",
       [](auto& s) {
         // The total is raised to 2 so that the repeated operation id, not the count, causes the
         // refusal.
         s.receipts = {receiptRow("op-1"), receiptRow("op-1")};
         s.totalReceiptCount = 2;
       },
       kSnapshotError},
      {"two approvals share an id",
       [](auto& s) {
         s.pendingApprovals = {approvalRow(), approvalRow()};
       },
       kSnapshotError},
      {"approval of another host", [](auto& s) { s.pendingApprovals[0].owner.hostID = "other-mac"; }, kSnapshotError},
      {"approval of a later generation", [](auto& s) { s.pendingApprovals[0].owner.generation = 4; }, kSnapshotError},
      {"approval of an earlier owner process",
       [](auto& s) {
         // An approval may outlive the process that made it: generation 2 lies below the
         // snapshot's 3 and the host is still owned-mac, so another process id is accepted.
         s.pendingApprovals[0].owner.processInstanceID = "process-1";
         s.pendingApprovals[0].owner.generation = 2;
       },
       ""},
      {"task of a later generation", [](auto& s) { s.tasks[0].ownerGeneration = 4; }, kScopeError},
      {"task of another workspace", [](auto& s) { s.tasks[0].source.workspaceID = "workspace-2"; }, kScopeError},
      {"task from another host", [](auto& s) { s.tasks[0].source.ownerHostID = "other-mac"; }, kScopeError},
      // The snapshot's own rules come before the scope of its rows.
      {"scope and schema both wrong",
       [](auto& s) {
         // Either fault alone would be refused. The expected message shows which check reports
         // first when both are present.
         s.tasks[0].ownerGeneration = 4;
         s.schemaVersion = 2;
       },
       kSnapshotError},
  };
  for (const auto& c : cases) {
    KivoOwnedHostSnapshot snapshot = validSnapshot();
    c.edit(snapshot);
    EXPECT_EQ(decodingOutcome(snapshot), c.expected) << c.name;
  }
}

TEST(KivoOwnedHostSnapshotChecks, RowFailuresEndTheWholeDecode) {
  KivoOwnedHostSnapshot snapshot = validSnapshot();
  // The mode is a valid enum value, so it encodes and decodes. The receipt's own check then
  // refuses it, as it does chat.
  snapshot.receipts[0].summary.mode = KivoReplayRunMode::rarova;
  snapshot.schemaVersion = 2;  // never reached: the rows decode before validate()
  EXPECT_EQ(decodingOutcome(snapshot), kReceiptError);
}

// Takes a list of offered versions and returns 1 wherever it stands in the list, or nullopt when
// it is missing, as with an empty list.
TEST(KivoOwnedHostSnapshotNegotiation, AcceptsOnlyVersionOne) {
  EXPECT_EQ(KivoOwnedHostSnapshot::negotiate({2, 1}), 1);
  EXPECT_EQ(KivoOwnedHostSnapshot::negotiate({1}), 1);
  EXPECT_EQ(KivoOwnedHostSnapshot::negotiate({2, 3}), std::nullopt);
  EXPECT_EQ(KivoOwnedHostSnapshot::negotiate({}), std::nullopt);
}

// The window runs from 5 seconds before generatedAt to 45 seconds after it, both ends included.
// For a snapshot of 12:00:00, 12:00:45 is still current and 12:00:45.001 is not. The small
// allowance before zero accepts a reader whose clock is slightly behind the host's.
TEST(KivoOwnedHostSnapshotFreshness, AcceptsOnlyTheWindow) {
  const KivoOwnedHostSnapshot snapshot = validSnapshot();
  const Date generated = generatedTime();
  const struct {
    double now;  // seconds after generatedAt
    // NaN and the infinities must come out as not current. Comparisons with NaN are false, so a
    // check that merely refused ages above 45 or below -5 would let NaN through.
    bool current;
  } cases[] = {
      {0, true},
      {45, true},
      {45.001, false},
      {-5, true},
      {-5.001, false},
      {3600, false},
      {std::nan(""), false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    const Date now = generated.addingTimeInterval(c.now);
    EXPECT_EQ(snapshot.isCurrent("owned-mac", now), c.current) << c.now;
  }
  // The age is zero here, so the host id alone decides.
  EXPECT_FALSE(snapshot.isCurrent("other-mac", generated));
  KivoOwnedHostSnapshot unreadable = snapshot;
  // isCurrent() can be called on a snapshot that was never validated, so a time it cannot parse
  // must give false.
  unreadable.generatedAt = "yesterday";
  EXPECT_FALSE(unreadable.isCurrent("owned-mac", generated));
}

// With a previous snapshot, generations are compared first and revisions count within the same
// generation: generation 4 with revision 1 follows generation 3 with revision 7, but generation 2
// with revision 9 does not.
TEST(KivoOwnedHostSnapshotFreshness, MustBeNewerThanThePreviousSnapshot) {
  const Date now = generatedTime();
  const auto snapshotWith = [](std::string hostID, std::string process, std::int64_t generation,
                               std::int64_t revision) {
    KivoOwnedHostSnapshot s = validSnapshot();
    // Changes the owner but not s.host, so a snapshot with process-9 would fail validate().
    // isCurrent() is still expected to accept it, so these tests must not validate or decode what
    // this helper returns.
    s.owner = {std::move(hostID), std::move(process), generation};
    s.revision = revision;
    return s;
  };
  const KivoOwnedHostSnapshot previous = snapshotWith("owned-mac", "process-7", 3, 7);
  const struct {
    const char* name;
    KivoOwnedHostSnapshot next;
    // The last case has a higher revision but comes from another process under the same
    // generation. A change of process needs a later generation, otherwise the snapshot is refused.
    bool current;
  } cases[] = {
      {"revision 8 after 7", snapshotWith("owned-mac", "process-7", 3, 8), true},
      {"revision 7 after 7", snapshotWith("owned-mac", "process-7", 3, 7), false},
      {"revision 6 after 7", snapshotWith("owned-mac", "process-7", 3, 6), false},
      {"later generation, lower revision", snapshotWith("owned-mac", "process-9", 4, 1), true},
      {"earlier generation", snapshotWith("owned-mac", "process-7", 2, 9), false},
      {"same generation, another process", snapshotWith("owned-mac", "process-8", 3, 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.next.isCurrent("owned-mac", now, &previous), c.current) << c.name;
  // Revision 8 would beat this snapshot's 1 in the same generation, so the refusal comes from the
  // differing hosts: revisions of two hosts are not compared.
  const KivoOwnedHostSnapshot otherHost = snapshotWith("other-mac", "process-7", 3, 1);
  EXPECT_FALSE(snapshotWith("owned-mac", "process-7", 3, 8).isCurrent("owned-mac", now, &otherHost));
}

}  // namespace
}  // namespace kivo
