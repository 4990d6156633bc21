/*
 * Tests the record's JSON coding, its equality and its two projections. Small builders make a
 * minimal record, a fully filled one and the receipts, events and capsules they hold; each test
 * changes a few fields of such a record and compares the result with values written out by hand.
 * Many tests run a table of cases, with the input or a case name in the failure message where one
 * is given. Since the builders return fresh values, no test depends on another or on the order in
 * which they run.
 */
#include "KivoProtocol/receipts/replay_run_record.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

Date at(double seconds) { return Date::fromTimeIntervalSince1970(seconds); }

// Sets just the six keys that JSON requires and leaves the rest at their defaults. The status is
// success, so the approval and recommendation rules can apply as soon as a test adds the other
// conditions.
KivoReplayRunRecord minimalRecord() {
  KivoReplayRunRecord record;
  record.id = "run-1";
  record.title = "Fix build";
  record.mode = KivoReplayRunMode::cli;
  record.startedAt = at(1'700'000'000);
  record.status = KivoReplayRunStatus::success;
  record.prompt = "fix the build";
  return record;
}

// Starts ten seconds after the run and has no finish time, artifact links, evidence or
// verification state. Tests that need one of these set it on the returned value.
KivoToolExecutionReceipt receipt(std::string id, std::string toolName) {
  return {.id = std::move(id),
          .toolName = std::move(toolName),
          .toolLabel = "Tool",
          .summary = "ran",
          .input = {},
          .preflightChecks = {},
          .startedAt = at(1'700'000'010)};
}

// Passing nullopt gives evidence that names no approval, which is a different case from a receipt
// without evidence.
KivoActionEvidence evidence(std::optional<std::string> approvalID) {
  KivoActionEvidence e;
  e.approvalID = std::move(approvalID);
  return e;
}

// The events share one id, which does no harm here because summary() does not read it. The default
// severity is info, so an event does not raise the warning count unless a test asks for it.
KivoReplayEvent event(KivoReplayEventType type, KivoReplayEventPayload payload = {},
                      KivoReplayEventSeverity severity = KivoReplayEventSeverity::info) {
  return {.id = "e",
          .runId = "run-1",
          .timestamp = at(1'700'000'020),
          .type = type,
          .title = "t",
          .shortDescription = "d",
          .payload = std::move(payload),
          .severity = severity};
}

KivoTaskCapsule capsule(KivoTaskCapsuleOutcome outcome) {
  KivoTaskCapsule c;
  c.id = "capsule-1";
  c.originalIntent = "fix";
  c.outcome = outcome;
  c.createdAt = at(1'700'000'000);
  c.updatedAt = at(1'700'000'100);
  return c;
}

// Gives a value to each field of the record, so a field lost in coding or copying shows up as a
// difference. A new field should be set here as well, or the round trip and the summary comparison
// will not exercise it.
KivoReplayRunRecord fullRecord() {
  KivoReplayRunRecord r = minimalRecord();
  r.model = "model";
  r.provider = "provider";
  r.runtime = "runtime";
  r.routeCapability = "code";
  r.routeReason = "fast";
  r.escalationOccurred = true;
  r.approvalState = "pending";
  r.approvalSource = "user";
  r.systemProfile = "default";
  r.taskID = "task-1";
  r.jobID = "job-1";
  r.requestID = "request-1";
  // The repeated and the empty identifier are there because the summary has to keep recorded
  // identifiers as stored.
  r.approvalIDs = {"approval-1", "approval-1", ""};
  r.finishedAt = at(1'700'000'060);
  // Differs from the 60 seconds between start and finish, so a duration worked out from the two
  // dates would not match the stored one.
  r.durationSeconds = 60.25;
  r.authorityState = KivoReplayAuthorityState::authoritative;
  r.finalResponseSummary = "Done";
  r.diagnosticsSummary = "diagnostics";
  r.likelyFailureCause = "none";
  r.failureCategory = KivoReplayFailureCategory::unknown;
  r.nextSuggestedAction = "ship";
  r.verificationStatus = KivoReplayVerificationStatus::passed;
  r.verificationStrength = KivoReplayVerificationStrength::moderate;
  r.verificationNotes = "ok";
  r.continuationAnchorID = "anchor";
  r.sourceReceiptID = "receipt-0";
  r.sourceCapsuleID = "capsule-0";
  r.projectContext = KivoReplayProjectContext{.projectName = "Demo"};
  r.agentTrail = KivoAutonomyAgentTrail{};
  r.agentTrail->plan = {"build"};
  r.changedFiles = {{.path = "a.swift", .operation = "modified"}};
  r.commands = {{.command = "swift build", .exitCode = 0, .timestamp = at(1'700'000'030)}};
  r.evidenceSidecars = {{.id = "s1", .kind = "log", .label = "Build log", .path = "/tmp/log"}};
  r.receiptEvidence = KivoReceiptEvidenceReference{.schemaVersion = 1,
                                                   .receiptID = "receipt-1",
                                                   .runID = "run-1",
                                                   .bundlePath = "/b",
                                                   .receiptJSONPath = "/b/r.json",
                                                   .createdAt = at(1'700'000'000),
                                                   .updatedAt = at(1'700'000'001)};
  r.verifyEvidencePack = KivoReceiptVerifyEvidencePack{.schemaVersion = 3, .verificationOutcome = "passed"};
  KivoToolExecutionReceipt shell = receipt("t1", "shell");
  // Kind and label "log" and "Output" without a path make a key unlike that of the recorded "Build
  // log" sidecar, so both survive the merge in the summary.
  shell.artifactLinks = std::vector<KivoToolArtifactLink>{{.id = "a1", .kind = "log", .label = "Output"}};
  shell.evidence = evidence("approval-2");
  r.toolReceipts = {shell};
  // This one event supplies both the summary's single route and its single warning.
  r.events = {event(KivoReplayEventType::stepStarted, {{"route", "local"}}, KivoReplayEventSeverity::warning)};
  r.capsule = capsule(KivoTaskCapsuleOutcome::blocked);
  r.resolvedByRunID = "run-2";
  return r;
}

// Must name the same keys as jsonDefaultedFields in the record; a list added only there would go
// untested.
constexpr const char* kListKeys[] = {"approvalIDs",      "changedFiles", "commands",
                                     "evidenceSidecars", "toolReceipts", "events"};

// The full record covers optional fields that are present, the minimal one those that are absent.
TEST(KivoReplayRunRecordCoding, RoundTripUnderBothCoders) {
  expectRoundTrips(fullRecord());
  expectRoundTrips(minimalRecord());
}

TEST(KivoReplayRunRecordEquality, EveryFieldTextsCanonically) {
  KivoReplayRunRecord decomposed = fullRecord();
  decomposed.prompt = "cafe\u0301";
  decomposed.events[0].payload = {{"route", "re\u0301seau"}};
  KivoReplayRunRecord precomposed = fullRecord();
  precomposed.prompt = "caf\u00E9";
  precomposed.events[0].payload = {{"route", "r\u00E9seau"}};
  EXPECT_EQ(decomposed, precomposed);
  // Each summary keeps its own spelling of the route, so this holds only because summaries, too,
  // compare text by canonical equivalence.
  EXPECT_EQ(decomposed.summary(), precomposed.summary());

  // The resolver belongs to the record but not to its summary, so clearing it makes the records
  // differ while the summaries stay equal.
  KivoReplayRunRecord resolved = fullRecord();
  resolved.resolvedByRunID.reset();
  EXPECT_NE(resolved, fullRecord());
  EXPECT_EQ(resolved.summary(), fullRecord().summary());
  // A change deep inside a nested value must make the records unequal too.
  KivoReplayRunRecord otherCapsule = fullRecord();
  otherCapsule.capsule->outcome = KivoTaskCapsuleOutcome::failed;
  EXPECT_NE(otherCapsule, fullRecord());
}

TEST(KivoReplayRunRecordCoding, SixRequiredKeysGiveSixEmptyLists) {
  // The date is counted from 2001-01-01 UTC, not from 1970: 1,700,000,000 - 978,307,200 =
  // 721,692,800.
  const auto decoded = support::json::decode<KivoReplayRunRecord>(
      R"({"id":"run-1","title":"Fix build","mode":"cli","startedAt":721692800,"status":"success",)"
      R"("prompt":"fix the build"})");
  EXPECT_EQ(decoded, minimalRecord());
  // Keys come out in the order of the BOOST_DESCRIBE_STRUCT list, so reordering that list changes
  // this text. Absent optionals are left out, while the six lists are written as [].
  EXPECT_EQ(support::json::encode(decoded),
            R"({"id":"run-1","title":"Fix build","mode":"cli","approvalIDs":[],"startedAt":721692800,)"
            R"("status":"success","prompt":"fix the build","changedFiles":[],"commands":[],"evidenceSidecars":[],)"
            R"("toolReceipts":[],"events":[]})");
  const Value json = toValue(fullRecord());
  // Takes each list in turn, once set to null and once removed, and expects the same record from
  // both.
  for (const char* key : kListKeys) {
    const auto nulled = fromValue<KivoReplayRunRecord>(replacing(json, {key}, Value()));
    const auto missing = fromValue<KivoReplayRunRecord>(without(json, {key}));
    EXPECT_EQ(nulled, missing) << key;
    // The full record has at least one element in each list, so being unequal to it shows that the
    // list was really emptied.
    EXPECT_NE(nulled, fullRecord()) << key;
    EXPECT_NE(support::json::encode(nulled).find(std::string("\"") + key + "\":[]"), std::string::npos) << key;
  }
  // The loop compares decoded records with each other and looks at their text; this reads the
  // field itself.
  EXPECT_TRUE(fromValue<KivoReplayRunRecord>(replacing(json, {"toolReceipts"}, Value())).toolReceipts.empty());
}

TEST(KivoReplayRunRecordCoding, RefusalsNameTheKey) {
  const Value json = toValue(fullRecord());
  struct Case {
    Value json;
    DecodingErrorKind kind;
    std::string path;
  };
  // A missing key, a null, an unknown enum text and a value of the wrong JSON type each have their
  // own error kind. An unknown verificationStatus is refused although the field is optional; it is
  // not read as absent. Paths reach into lists and nested objects, as in "approvalIDs[0]" and
  // "capsule.outcome".
  std::vector<Case> cases = {
      {without(json, {"prompt"}), DecodingErrorKind::keyNotFound, "prompt"},
      {replacing(json, {"prompt"}, Value()), DecodingErrorKind::valueNotFound, "prompt"},
      {replacing(json, {"status"}, Value("done")), DecodingErrorKind::dataCorrupted, "status"},
      {replacing(json, {"verificationStatus"}, Value("verified")), DecodingErrorKind::dataCorrupted,
       "verificationStatus"},
      {replacing(json, {"events"}, Value("none")), DecodingErrorKind::typeMismatch, "events"},
      {replacing(json, {"approvalIDs"}, Value(Value::Array{Value(1)})), DecodingErrorKind::typeMismatch,
       "approvalIDs[0]"},
      {replacing(json, {"capsule", "outcome"}, Value("done")), DecodingErrorKind::dataCorrupted, "capsule.outcome"},
  };
  // Together with "prompt" in the table above, these make up the six required keys.
  for (const char* key : {"id", "title", "mode", "startedAt", "status"}) {
    cases.push_back({without(json, {key}), DecodingErrorKind::keyNotFound, key});
  }
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoReplayRunRecord>(c.json, c.kind, c.path)) << c.path;
  }
}

TEST(KivoReplayRunRecordSidecars, DerivedFromArtifactLinks) {
  KivoReplayRunRecord record = minimalRecord();
  // The blanks around the name are kept on purpose in the expected source, "tool_receipt: shell ",
  // while kind, label, path and url are trimmed.
  KivoToolExecutionReceipt first = receipt("r1", " shell ");
  first.verificationState = KivoAutonomyVerificationState::hardFailure;
  first.verificationSummary = "  exit 1 ";
  first.finishedAt = at(1'700'000'050);
  // The four links walk through the label's fallbacks: a1 has its own label, a2 has only a url
  // left, a3 has neither path nor url and gets the fixed text, and a4 takes its path.
  first.artifactLinks = std::vector<KivoToolArtifactLink>{
      {.id = "a1", .kind = " log ", .label = " Build log ", .path = " /tmp/log ", .url = "  "},
      {.id = "a2", .kind = "", .label = " ", .path = "  ", .url = " https://example.invalid/x "},
      {.id = "a3", .kind = "\t", .label = ""},
      {.id = "a4", .kind = "file", .label = "", .path = "/tmp/out"}};
  KivoToolExecutionReceipt unfinished = receipt("r2", "edit");
  unfinished.summary = " ";
  unfinished.artifactLinks = std::vector<KivoToolArtifactLink>{{.id = "b1", .kind = "diff", .label = "Diff"}};
  KivoToolExecutionReceipt noLinks = receipt("r3", "read");
  noLinks.artifactLinks = std::vector<KivoToolArtifactLink>{};
  // The receipt r0 has no link list and r3 has an empty one; neither adds a sidecar. Four links
  // from r1 and one from r2 make the five expected, in the order of the receipts and not of their
  // ids.
  record.toolReceipts = {first, receipt("r0", "none"), noLinks, unfinished};

  const auto sidecars = record.derivedEvidenceSidecars();
  ASSERT_EQ(sidecars.size(), 5u);
  EXPECT_EQ(sidecars[0], (KivoReplayEvidenceSidecar{.id = "tool:r1:a1",
                                                    .kind = "log",
                                                    .label = "Build log",
                                                    .summary = "exit 1",
                                                    .path = "/tmp/log",
                                                    .url = std::nullopt,
                                                    .verificationStatus = KivoReplayVerificationStatus::failed,
                                                    .createdAt = at(1'700'000'050),
                                                    .source = "tool_receipt: shell "}));
  EXPECT_EQ(sidecars[1].id, "tool:r1:a2");
  EXPECT_EQ(sidecars[1].kind, "artifact");
  EXPECT_EQ(sidecars[1].label, "https://example.invalid/x");
  EXPECT_EQ(sidecars[1].path, std::nullopt);
  EXPECT_EQ(sidecars[2].label, "Evidence artifact");
  EXPECT_EQ(sidecars[2].kind, "artifact");
  EXPECT_EQ(sidecars[3].label, "/tmp/out");
  // Without a finish time the date is the receipt's start, and the summary " " trims to nothing,
  // so it is absent.
  EXPECT_EQ(sidecars[4], (KivoReplayEvidenceSidecar{.id = "tool:r2:b1",
                                                    .kind = "diff",
                                                    .label = "Diff",
                                                    .summary = std::nullopt,
                                                    .verificationStatus = std::nullopt,
                                                    .createdAt = at(1'700'000'010),
                                                    .source = "tool_receipt:edit"}));

  struct StateCase {
    std::optional<KivoAutonomyVerificationState> state;
    std::optional<KivoReplayVerificationStatus> status;
  };
  using A = KivoAutonomyVerificationState;
  using R = KivoReplayVerificationStatus;
  // Goes through the states that replayStatus maps, plus the absent one, which must stay absent.
  for (const StateCase& c : {StateCase{A::pending, R::pending}, StateCase{A::success, R::passed},
                             StateCase{A::retryableFailure, R::failed}, StateCase{A::hardFailure, R::failed},
                             StateCase{A::skipped, R::unavailable}, StateCase{std::nullopt, std::nullopt}}) {
    KivoReplayRunRecord one = minimalRecord();
    KivoToolExecutionReceipt r = receipt("r", "t");
    r.verificationState = c.state;
    r.artifactLinks = std::vector<KivoToolArtifactLink>{{.id = "l", .kind = "k", .label = "x"}};
    one.toolReceipts = {r};
    EXPECT_EQ(one.derivedEvidenceSidecars().at(0).verificationStatus, c.status);
    // These receipts have no verification summary, so the general summary "ran" is used whatever
    // the state.
    EXPECT_EQ(one.derivedEvidenceSidecars().at(0).summary, "ran");
  }
}

TEST(KivoReplayRunRecordSummary, MinimalRecord) {
  const KivoReplayRunSummary s = minimalRecord().summary();
  EXPECT_EQ(s.id, "run-1");
  // The tool names are an empty list, but routes and sidecars are absent when there are none;
  // readers of the summary can meet both forms.
  EXPECT_EQ(s.toolNames, std::vector<std::string>{});
  EXPECT_EQ(s.executionRoutes, std::nullopt);
  EXPECT_EQ(s.evidenceSidecars, std::nullopt);
  EXPECT_EQ(s.approvalIDs, std::vector<std::string>{});
  EXPECT_EQ(s.approvalState, std::nullopt);
  EXPECT_EQ(s.isRecommendationOnly, false);
  // With no anchor, task or job, the run's own id is the last fallback.
  EXPECT_EQ(s.continuationAnchorID, "run-1");
  EXPECT_EQ(s.warningCount, 0);
  EXPECT_EQ(s.capsuleID, std::nullopt);
  EXPECT_EQ(s.capsuleResumable, false);
  EXPECT_FALSE(s.finalResponseSummary);
}

TEST(KivoReplayRunRecordSummary, CopiesAndLeavesOut) {
  const KivoReplayRunRecord record = fullRecord();
  const KivoReplayRunSummary s = record.summary();
  // Filled in field by field and compared as a whole, so a field that summary() fails to set, or
  // sets without being expected to, breaks the test.
  KivoReplayRunSummary expected;
  expected.id = record.id;
  expected.title = record.title;
  expected.mode = record.mode;
  expected.status = record.status;
  expected.authorityState = record.authorityState;
  expected.taskID = record.taskID;
  expected.jobID = record.jobID;
  expected.requestID = record.requestID;
  // The three recorded identifiers come first, untouched, followed by the one that the receipt's
  // evidence adds.
  expected.approvalIDs = std::vector<std::string>{"approval-1", "approval-1", "", "approval-2"};
  expected.model = record.model;
  expected.provider = record.provider;
  expected.runtime = record.runtime;
  expected.routeCapability = record.routeCapability;
  expected.routeReason = record.routeReason;
  expected.escalationOccurred = record.escalationOccurred;
  expected.approvalState = "pending";
  expected.startedAt = record.startedAt;
  expected.finishedAt = record.finishedAt;
  expected.durationSeconds = record.durationSeconds;
  expected.finalResponseSummary = "Done";
  expected.nextSuggestedAction = record.nextSuggestedAction;
  expected.likelyFailureCause = record.likelyFailureCause;
  expected.failureCategory = record.failureCategory;
  expected.verificationStatus = record.verificationStatus;
  expected.verificationStrength = record.verificationStrength;
  expected.verificationNotes = record.verificationNotes;
  // False for two reasons: the run's verification passed, and its only event is a step start, not
  // a completed task.
  expected.isRecommendationOnly = false;
  expected.continuationAnchorID = "anchor";
  expected.sourceReceiptID = record.sourceReceiptID;
  expected.sourceCapsuleID = record.sourceCapsuleID;
  expected.projectContext = record.projectContext;
  expected.agentTrail = record.agentTrail;
  expected.warningCount = 1;
  expected.changedFiles = record.changedFiles;
  expected.commands = record.commands;
  // The recorded sidecar precedes the derived one; reversing the merge would fail here.
  expected.evidenceSidecars =
      std::vector<KivoReplayEvidenceSidecar>{record.evidenceSidecars[0], record.derivedEvidenceSidecars()[0]};
  expected.receiptEvidence = record.receiptEvidence;
  expected.toolNames = std::vector<std::string>{"shell"};
  expected.executionRoutes = std::vector<std::string>{"local"};
  expected.verifyEvidencePack = record.verifyEvidencePack;
  expected.capsuleID = "capsule-1";
  expected.capsuleResumable = true;
  EXPECT_EQ(s, expected) << support::json::encode(s);
  // The prompt, approval source, system profile, diagnostics and resolver do not reach it.
  const Value json = toValue(s);
  // Looks for the keys in the encoded summary, since the type has no such fields to compare. The
  // diagnostics text could only appear under finalResponseSummary, and here "Done" takes that
  // place.
  for (const char* key : {"prompt", "approvalSource", "systemProfile", "diagnosticsSummary", "resolvedByRunID"}) {
    EXPECT_EQ(json.find(key), nullptr) << key;
  }
}

// Pads to three digits so that text order equals number order: 7 becomes "007" and sorts before
// "010". Takes 0 to 999 only; with four digits, 3 - text.size() would wrap around to a huge count.
std::string padded(int i) {
  std::string text = std::to_string(i);
  return std::string(3 - text.size(), '0') + text;
}

TEST(KivoReplayRunRecordSummary, ToolNames) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  const std::string long256 = std::string(255, 'a') + "\u00E9";  // 256 characters, 257 bytes
  const std::string long257 = std::string(257, 'b');
  // 255 letters plus one letter with two marks make 256 characters in 258 code points and 260
  // bytes, so a limit counted in either of those would wrongly drop it.
  const std::string combining256 = std::string(255, 'c') + "e\u0301\u0301";  // marks join their letter
  const Case cases[] = {
      {{" shell ", "shell", "\tshell\n"}, {"shell"}},
      {{"run tool", "a\u00A0b", "a\u2028b", "", "   ", long257}, {}},
      {{long256, combining256}, {long256, combining256}},
      {{"b", "B", "a", "_", "Z"}, {"B", "Z", "_", "a", "b"}},
      // First spelling kept, placed by its NFC form.
      {{"z", "cafe\u0301", "caf\u00E9", "cafd"}, {"cafd", "cafe\u0301", "z"}},
      {{"\u00E9", "f", "e"}, {"e", "f", "\u00E9"}},
  };
  for (const Case& c : cases) {
    KivoReplayRunRecord record = minimalRecord();
    // Receipts sharing the id "r" are fine here, since names are told apart by their text alone.
    for (const std::string& name : c.names) record.toolReceipts.push_back(receipt("r", name));
    EXPECT_EQ(record.summary().toolNames, c.expected);
  }

  KivoReplayRunRecord many = minimalRecord();
  // Added from the highest number down, so a limit applied before sorting would keep tool199 to
  // tool072 instead of tool000 to tool127.
  for (int i = 199; i >= 0; --i) many.toolReceipts.push_back(receipt("r", "tool" + padded(i)));
  const auto names = many.summary().toolNames.value();
  ASSERT_EQ(names.size(), 128u);
  EXPECT_EQ(names.front(), "tool000");
  EXPECT_EQ(names.back(), "tool127");
}

TEST(KivoReplayRunRecordSummary, ExecutionRoutes) {
  using T = KivoReplayEventType;
  KivoReplayRunRecord record = minimalRecord();
  // Dropped are the route of a completed task, the blank one, the one under "Route" (payload keys
  // are case-sensitive), the repeated "remote" and the one of 129 characters. The one of 128 sits
  // exactly at the limit and stays, as does "with blank".
  record.events = {event(T::taskCompleted, {{"route", "ignored"}}),
                   event(T::stepStarted, {{"route", "  "}}),
                   event(T::stepStarted, {{"Route", "cased key"}}),
                   event(T::stepStarted, {{"route", " remote "}}),
                   event(T::stepStarted, {{"route", "local"}}),
                   event(T::stepStarted, {{"route", "remote"}}),
                   event(T::stepStarted, {{"route", "with blank"}}),
                   event(T::stepStarted, {{"route", std::string(129, 'x')}}),
                   event(T::stepStarted, {{"route", std::string(128, 'y')}}),
                   event(T::stepStarted)};
  EXPECT_EQ(record.summary().executionRoutes,
            (std::vector<std::string>{"local", "remote", "with blank", std::string(128, 'y')}));

  KivoReplayRunRecord many = minimalRecord();
  // Forty routes, again added in reverse; the 32 that sort first remain, which are 000 to 031.
  for (int i = 39; i >= 0; --i) many.events.push_back(event(T::stepStarted, {{"route", "route" + padded(i)}}));
  const auto routes = many.summary().executionRoutes.value();
  ASSERT_EQ(routes.size(), 32u);
  EXPECT_EQ(routes.front(), "route000");
  EXPECT_EQ(routes.back(), "route031");

  KivoReplayRunRecord none = minimalRecord();
  none.events = {event(T::taskCompleted, {{"route", "ignored"}})};
  // A route on an event that is not a step start leaves the field absent, not an empty list.
  EXPECT_FALSE(none.summary().executionRoutes);
}

TEST(KivoReplayRunRecordSummary, ApprovalIdsAndState) {
  using S = KivoReplayRunStatus;
  const auto withApproval = [](std::optional<std::string> id) {
    KivoToolExecutionReceipt r = receipt("r", "tool");
    r.evidence = evidence(std::move(id));
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::string> recorded;
    std::vector<std::optional<std::string>> fromReceipts;
    std::optional<std::string> approvalState;
    S status;
    std::vector<std::string> ids;
    std::optional<std::string> state;
  };
  // In "recorded kept as stored", the three recorded identifiers stay, the receipts' "a1" is
  // already listed, the empty and the absent one are skipped, and only "a2" is added. Equivalent
  // spellings count as one identifier, but " a1" and "a1" are two, as identifiers are not trimmed.
  // The failed and running rows show that the approval is still listed though no state is made up
  // for it.
  const Case cases[] = {
      {"same id twice", {}, {"a1", "a1"}, std::nullopt, S::partial, {"a1"}, "approved"},
      {"success", {}, {"a1"}, std::nullopt, S::success, {"a1"}, "approved"},
      {"failed run", {}, {"a1", "a1"}, std::nullopt, S::failed, {"a1"}, std::nullopt},
      {"running", {}, {"a1"}, std::nullopt, S::running, {"a1"}, std::nullopt},
      {"stated state kept", {}, {"a1"}, "denied", S::success, {"a1"}, "denied"},
      {"blank state replaced", {}, {"a1"}, "   ", S::success, {"a1"}, "approved"},
      {"blank state without approvals kept", {}, {}, "   ", S::success, {}, "   "},
      {"recorded kept as stored",
       {"a1", "a1", ""},
       {"a1", "", std::nullopt, "a2"},
       std::nullopt,
       S::success,
       {"a1", "a1", "", "a2"},
       "approved"},
      {"equivalent ids", {"caf\u00E9"}, {"cafe\u0301"}, std::nullopt, S::success, {"caf\u00E9"}, "approved"},
      {"ids not trimmed", {"a1"}, {" a1"}, std::nullopt, S::success, {"a1", " a1"}, "approved"},
      // An empty identifier names no approval.
      {"only an empty id", {""}, {}, std::nullopt, S::success, {""}, std::nullopt},
      {"only empty ids", {"", ""}, {""}, std::nullopt, S::partial, {"", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    KivoReplayRunRecord record = minimalRecord();
    record.approvalIDs = c.recorded;
    for (const auto& id : c.fromReceipts) record.toolReceipts.push_back(withApproval(id));
    // Adds a receipt with no evidence to each case, so the check that comes before reading its
    // approval is exercised every time.
    record.toolReceipts.push_back(receipt("no evidence", "tool"));
    record.approvalState = c.approvalState;
    record.status = c.status;
    const KivoReplayRunSummary s = record.summary();
    EXPECT_EQ(s.approvalIDs, c.ids) << c.name;
    EXPECT_EQ(s.approvalState, c.state) << c.name;
  }
}

TEST(KivoReplayRunRecordSummary, RecommendationOnly) {
  using T = KivoReplayEventType;
  using V = KivoReplayVerificationStatus;
  struct Case {
    const char* name;
    KivoReplayRunStatus status;
    std::optional<V> verification;
    std::vector<KivoReplayEvent> events;
    bool expected;
  };
  const auto completed = [](std::string status) { return event(T::taskCompleted, {{"status", std::move(status)}}); };
  // Each false row breaks one condition of the first: the verification, the exact status text, the
  // run's status, the event type or the presence of an event. The "unavailable" row also shows
  // that one matching event is enough, even after another completed task with a different status.
  const Case cases[] = {
      {"recommendation", KivoReplayRunStatus::success, std::nullopt, {completed("recommendation")}, true},
      {"unavailable",
       KivoReplayRunStatus::success,
       V::unavailable,
       {completed("x"), completed("recommendation")},
       true},
      {"verified", KivoReplayRunStatus::success, V::passed, {completed("recommendation")}, false},
      {"capital R", KivoReplayRunStatus::success, std::nullopt, {completed("Recommendation")}, false},
      {"padded", KivoReplayRunStatus::success, std::nullopt, {completed(" recommendation")}, false},
      {"partial run", KivoReplayRunStatus::partial, std::nullopt, {completed("recommendation")}, false},
      {"other event",
       KivoReplayRunStatus::success,
       std::nullopt,
       {event(T::stepStarted, {{"status", "recommendation"}})},
       false},
      {"no events", KivoReplayRunStatus::success, std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    KivoReplayRunRecord record = minimalRecord();
    record.status = c.status;
    record.verificationStatus = c.verification;
    record.events = c.events;
    EXPECT_EQ(record.summary().isRecommendationOnly, c.expected) << c.name;
  }
}

TEST(KivoReplayRunRecordSummary, AnchorResponseWarningsCapsule) {
  KivoReplayRunRecord record = minimalRecord();
  // The anchor's sources are added from the weakest to the strongest, so each step must override
  // the one before: the job, then the task, then the record's own anchor.
  record.jobID = "job-1";
  EXPECT_EQ(record.summary().continuationAnchorID, "job-1");
  record.taskID = "task-1";
  EXPECT_EQ(record.summary().continuationAnchorID, "task-1");
  // An empty anchor is still present, so it must not fall back to the task.
  record.continuationAnchorID = "";
  EXPECT_EQ(record.summary().continuationAnchorID, "");

  record.diagnosticsSummary = "diagnostics";
  EXPECT_EQ(record.summary().finalResponseSummary, "diagnostics");
  // The same rule holds for the response: once set, even to an empty text, it displaces the
  // diagnostics.
  record.finalResponseSummary = "";
  EXPECT_EQ(record.summary().finalResponseSummary, "");

  using Sev = KivoReplayEventSeverity;
  // Three events, of which the info one does not count, leave two.
  record.events = {event(KivoReplayEventType::runStarted, {}, Sev::info),
                   event(KivoReplayEventType::warningRaised, {}, Sev::warning),
                   event(KivoReplayEventType::taskFailed, {}, Sev::error)};
  EXPECT_EQ(record.summary().warningCount, 2);

  using O = KivoTaskCapsuleOutcome;
  struct CapsuleCase {
    O outcome;
    bool resumable;
  };
  // An active, partial or blocked capsule can be resumed; one that succeeded, failed or was
  // cancelled cannot. The capsule's id is reported in either case.
  for (const CapsuleCase& c :
       {CapsuleCase{O::active, true}, CapsuleCase{O::partial, true}, CapsuleCase{O::blocked, true},
        CapsuleCase{O::verifiedSuccess, false}, CapsuleCase{O::claimedSuccess, false}, CapsuleCase{O::failed, false},
        CapsuleCase{O::cancelled, false}}) {
    record.capsule = capsule(c.outcome);
    EXPECT_EQ(record.summary().capsuleResumable, c.resumable) << support::json::rawValue(c.outcome);
    EXPECT_EQ(record.summary().capsuleID, "capsule-1");
  }
}

TEST(KivoReplayRunRecordSummary, SidecarMerge) {
  KivoReplayRunRecord record = minimalRecord();
  // Of the seven, "recorded-again" falls to the first once trimmed, its blank url counting as
  // none, and "cafe" falls to the entry before it, being the same text in NFC. "case" stays, since
  // capitals make a different key.
  record.evidenceSidecars = {
      {.id = "recorded", .kind = " log ", .label = "Output", .path = "/tmp/out"},
      // The same as the first once trimmed: dropped.
      {.id = "recorded-again", .kind = "log", .label = " Output\n", .path = " /tmp/out ", .url = " "},
      // Texts that a joined key would confuse stay apart.
      {.id = "pipe-1", .kind = "a|b", .label = "c"},
      {.id = "pipe-2", .kind = "a", .label = "b|c"},
      {.id = "caf\u00E9", .kind = "caf\u00E9", .label = "x"},
      {.id = "cafe", .kind = "cafe\u0301", .label = "x"},
      {.id = "case", .kind = "CAF\u00C9", .label = "x"},
  };
  KivoToolExecutionReceipt shell = receipt("t", "shell");
  // Link a repeats the kind, label and path of the first recorded sidecar, so its derived sidecar
  // is dropped in favour of the recorded one; link b says something new and is placed last.
  shell.artifactLinks = std::vector<KivoToolArtifactLink>{
      {.id = "a", .kind = "log", .label = "Output", .path = "/tmp/out"}, {.id = "b", .kind = "log", .label = "Other"}};
  record.toolReceipts = {shell};
  std::vector<std::string> ids;
  // Kept in a variable because the loop below refers into it; looping over a list inside a
  // temporary summary would, before C++23, read it after its destruction.
  const KivoReplayRunSummary summary = record.summary();
  for (const auto& sidecar : summary.evidenceSidecars.value()) ids.push_back(sidecar.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"recorded", "pipe-1", "pipe-2", "caf\u00E9", "case", "tool:t:b"}));
}

}  // namespace
}  // namespace kivo
