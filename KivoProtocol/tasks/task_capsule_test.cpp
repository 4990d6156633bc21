/*
 * Checks how a recorded task is judged for continuation and how its record is written to and read
 * from JSON. The continuation tests start from a matched pair, `capsule()` and `readyContext()`,
 * which yields a ready verdict, and then disturb one or more fields so that the resulting reasons
 * can be traced to that change. The JSON tests encode a sparse and a filled capsule, edit single
 * keys of the encoded object and decode it again, expecting either a value or an error of a given
 * kind at a given path. Each test builds its own records, so the tests need no order among
 * themselves.
 */
#include "KivoProtocol/tasks/task_capsule.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Disposition = KivoTaskContinuationDisposition;
using Outcome = KivoTaskCapsuleOutcome;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

const support::Date kCreated = support::Date::fromTimeIntervalSince1970(1700000000);
// The reason texts are compared word for word, so a change of wording in `evaluateContinuation`
// has to be made here as well.
const std::string kReadyReason = "Workspace, configuration, paths, tools, models, and approvals were revalidated.";
const std::string kApprovalReason = "Approval must be revalidated for the current scope before execution.";
const std::string kNotContinuable = "Only active, partial, or blocked capsules can be continued.";

// Sets just the role and the model and leaves the other members at their defaults. Passing
// `std::nullopt` gives a route that records no model, which the model check treats differently
// from an empty string.
KivoAutonomyModelSelection modelRoute(std::string role, std::optional<std::string> model) {
  KivoAutonomyModelSelection selection;
  selection.role = std::move(role);
  selection.model = std::move(model);
  return selection;
}

// Varies just the identifier, the severity and the disposition, since the tests tell findings
// apart by these; the rest is fixed filler.
KivoAdvisorFinding advisorFinding(std::string id, KivoAdvisorFindingSeverity severity,
                                  KivoAdvisorFindingDisposition disposition) {
  // The values are matched to members by position, so they must follow the declaration order of
  // `KivoAdvisorFinding`.
  return {std::move(id),   KivoAdvisorCheckpoint::preExecution,
          severity,        "scope",
          "touches files", {},
          "narrow it",     disposition,
          kCreated,        std::nullopt};
}

// A capsule that continues cleanly against `readyContext()`.
KivoTaskCapsule capsule() {
  KivoTaskCapsule c;
  c.id = "capsule-1";
  c.taskID = "task-1";
  c.originalIntent = "fix the build";
  c.normalizedGoal = "make the build pass";
  c.plan = {"read", "edit", "test"};
  // These name the tools "shell" and "read", and `readyContext()` offers both. A case that changes
  // the available tools without changing this list must expect both names to be checked.
  c.toolReceiptIDs = {"shell:1", "read:2"};
  // This path is missing from `readyContext()` on purpose: the unchanged pair is ready only if
  // inspected files are left out of the path check.
  c.filesInspected = {"never/checked.txt"};
  c.filesChanged = {"src/a.cpp"};
  c.modelRoutes = {modelRoute("planner", "model-a")};
  c.workspaceRevision = "r1";
  c.configurationFingerprint = "cfg-1";
  c.outcome = Outcome::active;
  c.createdAt = kCreated;
  c.updatedAt = kCreated.addingTimeInterval(30);
  return c;
}

// The counterpart of `capsule()`: the revision, path, tools, model and fingerprint here agree with
// the ones recorded there. Changing a value in one of the two functions without the other turns
// the ready cases into blocked ones.
KivoTaskContinuationContext readyContext() {
  KivoTaskContinuationContext context;
  context.currentWorkspaceRevision = "r1";
  context.availablePaths = {"src/a.cpp"};
  context.availableToolIDs = {"shell", "read"};
  context.availableModelIDs = {"model-a"};
  context.configurationFingerprint = "cfg-1";
  context.approvalsStillValid = true;
  context.externalEffectsRequireApproval = false;
  return context;
}

// One row of the verdict table. `change` edits a fresh capsule and context in place before they
// are evaluated, and `reasons` is the whole expected list, so an extra reason fails the row just
// as a missing one does.
struct ContinuationCase {
  const char* name;
  std::function<void(KivoTaskCapsule&, KivoTaskContinuationContext&)> change;
  Disposition disposition;
  std::vector<std::string> reasons;
};

// Runs the table of single and combined disturbances. It fixes the precedence too: a final outcome
// ends the evaluation at once, failed checks block, and the approval reason appears only when
// nothing blocks.
TEST(TaskContinuation, Verdicts) {
  const auto noChange = [](KivoTaskCapsule&, KivoTaskContinuationContext&) {};
  const ContinuationCase cases[] = {
      {"ready", noChange, Disposition::ready, {kReadyReason}},
      {"verified success",
       [](auto& c, auto&) { c.outcome = Outcome::verifiedSuccess; },
       Disposition::blocked,
       {kNotContinuable}},
      {"claimed success with everything else broken",
       [](auto& c, auto& x) {
         c.outcome = Outcome::claimedSuccess;
         // A default context has no paths and no valid approvals, so later checks would have
         // something to report. Just one reason is expected, which shows that the outcome is
         // tested first and stops the rest.
         x = {};
       },
       Disposition::blocked,
       {kNotContinuable}},
      {"failed", [](auto& c, auto&) { c.outcome = Outcome::failed; }, Disposition::blocked, {kNotContinuable}},
      {"cancelled", [](auto& c, auto&) { c.outcome = Outcome::cancelled; }, Disposition::blocked, {kNotContinuable}},
      {"partial", [](auto& c, auto&) { c.outcome = Outcome::partial; }, Disposition::ready, {kReadyReason}},
      {"blocked outcome", [](auto& c, auto&) { c.outcome = Outcome::blocked; }, Disposition::ready, {kReadyReason}},
      {"revision changed",
       [](auto&, auto& x) { x.currentWorkspaceRevision = "r2"; },
       Disposition::blocked,
       {"Workspace revision changed from r1 to r2."}},
      {"revision unknown now",
       [](auto&, auto& x) { x.currentWorkspaceRevision.reset(); },
       Disposition::ready,
       {kReadyReason}},
      {"revision not recorded",
       [](auto& c, auto&) { c.workspaceRevision.reset(); },
       Disposition::ready,
       {kReadyReason}},
      {"revision in another spelling",
       [](auto& c, auto& x) {
         // The same letter in two encodings: C3 A9 is the single code point U+00E9, while 65 CC 81
         // is "e" followed by the combining accent U+0301. A bytewise comparison would report a
         // changed revision.
         c.workspaceRevision = "r\xC3\xA9";
         x.currentWorkspaceRevision = "re\xCC\x81";
       },
       Disposition::ready,
       {kReadyReason}},
      {"configuration changed",
       [](auto&, auto& x) { x.configurationFingerprint = "cfg-2"; },
       Disposition::blocked,
       {"Runtime configuration changed since this capsule was recorded."}},
      {"configuration unknown now",
       [](auto&, auto& x) { x.configurationFingerprint.reset(); },
       Disposition::ready,
       {kReadyReason}},
      {"seven missing paths",
       [](auto& c, auto& x) {
         // Seven paths out of order, none available. The expected text lists p1 to p5, so the
         // paths are sorted before the list is cut to five; cutting first would have kept p7 and
         // dropped p4.
         c.filesChanged = {"p7", "p3", "p1", "p6", "p2", "p5", "p4"};
         x.availablePaths = {"elsewhere"};
       },
       Disposition::blocked,
       {"Referenced paths are unavailable: p1, p2, p3, p4, p5."}},
      {"no paths available",
       [](auto&, auto& x) { x.availablePaths.clear(); },
       Disposition::blocked,
       {"Referenced paths are unavailable: src/a.cpp."}},
      {"no paths referenced",
       [](auto& c, auto& x) {
         // Both sides have to be emptied: an empty set of available paths does not skip the path
         // check, as the case before this one shows, so readiness here comes from having nothing
         // to look for.
         c.filesChanged.clear();
         x.availablePaths.clear();
       },
       Disposition::ready,
       {kReadyReason}},
      {"rollback resource alone",
       [](auto& c, auto&) {
         // With no changed files left, the missing path can come only from the resource of the
         // rollback operation.
         c.filesChanged.clear();
         c.rollbackOperations = {{"rb", "restore", "gone.txt", std::nullopt, "restore it", false}};
       },
       Disposition::blocked,
       {"Referenced paths are unavailable: gone.txt."}},
      {"inspected files play no part",
       [](auto& c, auto&) { c.filesInspected = {"missing"}; },
       Disposition::ready,
       {kReadyReason}},
      {"tools",
       [](auto& c, auto& x) {
         // Two receipts of "shell" yield one name. "read" has no colon and "git:" has nothing
         // after it, so neither names a tool, and "git" is not reported although it is
         // unavailable.
         c.toolReceiptIDs = {"shell:1", "shell:2", "read", "git:"};
         // The set must hold something, because an empty one would skip the tool check and the
         // case would come out ready.
         x.availableToolIDs = {"read"};
       },
       Disposition::blocked,
       {"Required tools are unavailable: shell."}},
      {"leading colons",
       [](auto& c, auto& x) {
         // Leading colons are skipped, giving "shell". In "web::x" the first colon after "web" is
         // followed by another character, itself a colon, so the name is "web".
         c.toolReceiptIDs = {"::shell:1", "web::x"};
         x.availableToolIDs = {"read"};
       },
       Disposition::blocked,
       {"Required tools are unavailable: shell, web."}},
      {"tool check skipped",
       [](auto& c, auto& x) {
         // Neither tool could be found, yet no reason is given: an empty set of available tools
         // means the host does not know them, not that there are none.
         c.toolReceiptIDs = {"shell:1", "zed:1"};
         x.availableToolIDs.clear();
       },
       Disposition::ready,
       {kReadyReason}},
      {"all missing tools named",
       [](auto& c, auto& x) {
         // Seven missing tools are all named, in sorted order. The limit of five applies to paths
         // and must not be carried over to this list.
         c.toolReceiptIDs = {"t7:1", "t6:1", "t5:1", "t4:1", "t3:1", "t2:1", "t1:1"};
         x.availableToolIDs = {"read"};
       },
       Disposition::blocked,
       {"Required tools are unavailable: t1, t2, t3, t4, t5, t6, t7."}},
      {"models",
       [](auto& c, auto&) {
         // "model-a" is available and the second route records no model, which leaves "model-b" as
         // the single missing one.
         c.modelRoutes = {modelRoute("a", "model-b"), modelRoute("b", std::nullopt), modelRoute("c", "model-a")};
       },
       Disposition::blocked,
       {"Recorded models are unavailable: model-b."}},
      {"an empty model counts",
       [](auto& c, auto&) { c.modelRoutes = {modelRoute("a", "")}; },
       Disposition::blocked,
       {"Recorded models are unavailable: ."}},
      {"an absent model does not",
       [](auto& c, auto&) { c.modelRoutes = {modelRoute("a", std::nullopt)}; },
       Disposition::ready,
       {kReadyReason}},
      {"model check skipped",
       [](auto& c, auto& x) {
         // "model-z" is not on offer anywhere, but clearing the available models below switches
         // the check off, so the capsule stays ready.
         c.modelRoutes = {modelRoute("a", "model-z")};
         x.availableModelIDs.clear();
       },
       Disposition::ready,
       {kReadyReason}},
      {"every check fails, in order",
       [](auto& c, auto& x) {
         // Fails the five blocking checks together to fix the order of their reasons: revision,
         // configuration, paths, tools, models. The "other" entries keep the tool and model sets
         // from being empty, which would skip those checks.
         c.modelRoutes = {modelRoute("a", "model-z")};
         x.currentWorkspaceRevision = "r9";
         x.configurationFingerprint = "cfg-9";
         x.availablePaths = {"other"};
         x.availableToolIDs = {"other"};
         x.availableModelIDs = {"other"};
         // Approvals are invalid as well, yet no approval reason is expected: that reason is given
         // only when nothing blocks.
         x.approvalsStillValid = false;
       },
       Disposition::blocked,
       {"Workspace revision changed from r1 to r9.", "Runtime configuration changed since this capsule was recorded.",
        "Referenced paths are unavailable: src/a.cpp.", "Required tools are unavailable: read, shell.",
        "Recorded models are unavailable: model-z."}},
      {"approvals no longer valid",
       [](auto&, auto& x) { x.approvalsStillValid = false; },
       Disposition::needsApproval,
       {kApprovalReason}},
      {"external effects",
       [](auto&, auto& x) { x.externalEffectsRequireApproval = true; },
       Disposition::needsApproval,
       {kApprovalReason}},
      {"ready despite open blockers and approval state",
       [](auto& c, auto&) {
         // An open blocker and a denied approval state leave the verdict at ready. A caller that
         // must stop for them has to ask separately, for example through `unresolvedBlockers()`.
         c.advisorFindings = {
             advisorFinding("b", KivoAdvisorFindingSeverity::blocker, KivoAdvisorFindingDisposition::open)};
         c.approvalState = "denied";
       },
       Disposition::ready,
       {kReadyReason}},
  };
  for (const ContinuationCase& c : cases) {
    // Capsule and context are rebuilt for each row, because `change` edits them and one row's
    // damage would otherwise reach the next.
    KivoTaskCapsule subject = capsule();
    KivoTaskContinuationContext context = readyContext();
    c.change(subject, context);
    const KivoTaskContinuationEvaluation evaluation = subject.evaluateContinuation(context);
    EXPECT_EQ(evaluation.disposition, c.disposition) << c.name;
    EXPECT_EQ(evaluation.reasons, c.reasons) << c.name;
  }
}

// Covers the path and tool sets when one name occurs in two Unicode spellings: duplicates
// collapse, the first spelling is the one shown, and lookup in the context ignores the difference.
TEST(TaskContinuation, SetsAndOrderUnderCanonicalEquivalence) {
  KivoTaskCapsule subject = capsule();
  // "é" decomposed first, then precomposed: one path, named in its first spelling. NFC code
  // points order "z" (U+007A) before "é" (U+00E9), whatever the first spelling's bytes.
  subject.filesChanged = {"e\xCC\x81", "\xC3\xA9", "z", "a"};
  KivoTaskContinuationContext context = readyContext();
  context.availablePaths = {"a"};
  // "a" is available and drops out. Sorting the raw bytes would put the decomposed name first,
  // since its first byte 65 is below 7A for "z"; the expected order shows that the NFC forms are
  // sorted instead.
  EXPECT_EQ(subject.evaluateContinuation(context).reasons,
            std::vector<std::string>{"Referenced paths are unavailable: z, e\xCC\x81."});

  // Available paths match in either spelling.
  context.availablePaths = {"\xC3\xA9", "z", "a"};
  EXPECT_EQ(subject.evaluateContinuation(context).disposition, Disposition::ready);

  // Starts again from the plain pair, so the path edits above cannot influence the tool check.
  subject = capsule();
  subject.toolReceiptIDs = {"caf\xC3\xA9:1"};
  context = readyContext();
  context.availableToolIDs = {"cafe\xCC\x81"};
  EXPECT_EQ(subject.evaluateContinuation(context).disposition, Disposition::ready);
}

// Covers the edges of the receipt rule. "git:" names nothing because no text follows the colon,
// while in "git::" the second colon counts as that text. "a:b:c" stops at the first colon and
// gives "a".
TEST(TaskContinuation, ToolNamedByReceiptID) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"shell:1", "shell"}, {"::shell:1", "shell"}, {"read", std::nullopt}, {"git:", std::nullopt},
      {"git::", "git"},     {":", std::nullopt},    {"", std::nullopt},     {"a:b:c", "a"},
  };
  for (const auto& [id, tool] : cases) EXPECT_EQ(toolNamedByReceiptID(id), tool) << id;
}

// Covers the shorter yes-or-no check, in which the caller passes in whether the tools are
// available instead of having it worked out from the receipts.
TEST(TaskContinuation, Revalidation) {
  struct Case {
    Outcome outcome;
    std::optional<std::string> recorded, current;
    bool approvals, tools, expected;
  };
  // The first three rows pass, two of them with a revision unknown on one side. Each later row
  // breaks one condition: revision, approvals, tools, then the outcome twice. The last row shows
  // that two unknown revisions do not rescue a final outcome.
  const Case cases[] = {
      {Outcome::partial, "r1", std::nullopt, true, true, true},
      {Outcome::active, "r1", "r1", true, true, true},
      {Outcome::blocked, std::nullopt, "r2", true, true, true},
      {Outcome::active, "r1", "r2", true, true, false},
      {Outcome::active, "r1", "r1", false, true, false},
      {Outcome::active, "r1", "r1", true, false, false},
      {Outcome::verifiedSuccess, "r1", "r1", true, true, false},
      {Outcome::claimedSuccess, std::nullopt, std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    KivoTaskCapsule subject = capsule();
    subject.outcome = c.outcome;
    subject.workspaceRevision = c.recorded;
    EXPECT_EQ(subject.revalidatedForContinuation(c.current, c.approvals, c.tools), c.expected)
        << support::json::rawValue(c.outcome);
  }
}

TEST(TaskCapsule, OutcomesAndWhichContinue) {
  // The rows follow the declaration order of the enum, because the loop compares them with
  // `allCases` index by index. A new outcome needs a row at the matching place.
  const std::pair<Outcome, const char*> rows[] = {
      {Outcome::active, "active"},
      {Outcome::verifiedSuccess, "verified_success"},
      {Outcome::claimedSuccess, "claimed_success"},
      {Outcome::partial, "partial"},
      {Outcome::blocked, "blocked"},
      {Outcome::failed, "failed"},
      {Outcome::cancelled, "cancelled"},
  };
  const auto outcomes = support::json::allCases<Outcome>();
  // This has to be an assertion that ends the test: with more outcomes than rows the loop below
  // would read past the end of `rows`.
  ASSERT_EQ(outcomes.size(), std::size(rows));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i], rows[i].first);
    EXPECT_EQ(support::json::rawValue(rows[i].first), rows[i].second);
    // The rule is written out again here instead of calling `isContinuable`, so that the function
    // is measured against an independent statement.
    const bool continuable =
        rows[i].first == Outcome::active || rows[i].first == Outcome::partial || rows[i].first == Outcome::blocked;
    EXPECT_EQ(isContinuable(rows[i].first), continuable) << rows[i].second;
  }
  EXPECT_EQ(support::json::rawValue(Disposition::needsApproval), "needs_approval");
}

TEST(TaskCapsule, UnresolvedBlockersAreOpenBlockersInOrder) {
  using Severity = KivoAdvisorFindingSeverity;
  using State = KivoAdvisorFindingDisposition;
  KivoTaskCapsule subject = capsule();
  // Covers severity and disposition separately: the warning and the note are open but not
  // blockers, and b2 to b4 are blockers but no longer open. Only b1 and b5 meet both conditions,
  // and they keep their order.
  subject.advisorFindings = {advisorFinding("b1", Severity::blocker, State::open),
                             advisorFinding("w", Severity::warning, State::open),
                             advisorFinding("n", Severity::note, State::open),
                             advisorFinding("b2", Severity::blocker, State::accepted),
                             advisorFinding("b3", Severity::blocker, State::rejected),
                             advisorFinding("b4", Severity::blocker, State::resolved),
                             advisorFinding("b5", Severity::blocker, State::open)};
  std::vector<std::string> ids;
  for (const KivoAdvisorFinding& finding : subject.unresolvedBlockers()) ids.push_back(finding.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b5"}));
}

// Extends `capsule()` until each optional field is set and each list has an element. The round
// trip then reaches the nested records, and `NestedRecordsFailAtTheirPath` relies on the first
// elements being there.
KivoTaskCapsule fullCapsule() {
  KivoTaskCapsule c = capsule();
  c.parentTaskID = "task-0";
  c.childTaskIDs = {"task-2"};
  c.constraints = {"no network"};
  c.actions = {"edited src/a.cpp"};
  c.commands = {"make"};
  // Nested records in braces are filled by position, so a member added or moved in their structs
  // can shift the values here.
  c.transitions = {{"8C3B1B1E-0D2A-4B6F-9E61-6F1E0B8B9A11",
                    KivoTaskLifecyclePhase::planning,
                    KivoTaskLifecyclePhase::executing,
                    KivoTaskTransitionActor::planner,
                    "go",
                    {{"k", "v"}},
                    kCreated}};
  // Joins the sparse route from `capsule()`, so the list holds one route with the optional details
  // left out and one with them filled in.
  KivoAutonomyModelSelection full = modelRoute("executor", "model-a");
  full.provider = "local";
  full.reasoningEffort = "high";
  full.route = "chat:local:model-a";
  c.modelRoutes.push_back(full);
  c.advisorFindings = {advisorFinding("f", KivoAdvisorFindingSeverity::note, KivoAdvisorFindingDisposition::open)};
  c.verificationRequirements = {
      {"req-1", KivoCapabilityVerificationStrategy::buildResult, "make test", "passes", true}};
  c.verificationResults = {"passed"};
  // The vector type is spelled out because the field is an optional list, in which absent and
  // empty are different states.
  c.structuredVerificationResults =
      std::vector<KivoTaskVerificationResult>{{"res-1",
                                               "req-1",
                                               KivoCapabilityVerificationStrategy::buildResult,
                                               KivoAutonomyVerificationState::retryableFailure,
                                               "flaky",
                                               {"ev-1"},
                                               2,
                                               kCreated,
                                               kCreated.addingTimeInterval(5)}};
  KivoSpecialistAssignment assignment;
  assignment.id = "as-1";
  assignment.parentTaskID = "task-1";
  assignment.role = KivoSpecialistRole::windowsParity;
  assignment.objective = "check Windows";
  assignment.depth = 2;
  assignment.modelRoute = modelRoute("specialist", "model-b");
  assignment.state = KivoSpecialistAssignmentState::awaitingApproval;
  assignment.createdAt = kCreated;
  assignment.updatedAt = kCreated;
  c.specialistAssignments = {assignment};
  KivoTaskHandoff handoff;
  handoff.phase = KivoTaskHandoffPhase::continuation;
  handoff.sourceModel = modelRoute("planner", "model-a");
  handoff.knownFailures = {"flaky test"};
  handoff.createdAt = kCreated;
  c.handoff = handoff;
  c.memoriesUsed = {"uses cmake"};
  c.rollbackOperations = {{"rb", "restore", "src/a.cpp", "snap-1", "restore it", true}};
  c.approvalState = "approved";
  // 0.75 has an exact binary form, so the round trip compares equal without any rounding
  // allowance.
  c.confidence = 0.75;
  return c;
}

// Covers the top-level keys: which may be missing or null, which errors the required ones raise,
// and what happens to unknown keys and versions.
TEST(TaskCapsule, JSONForm) {
  expectRoundTrips(capsule());
  expectRoundTrips(fullCapsule());

  const Value bare = jsonObjectOf(capsule());
  // Only five of the eight optional keys are listed, because `capsule()` sets the other three: the
  // task identifier, the workspace revision and the configuration fingerprint.
  for (const char* absent :
       {"parentTaskID", "structuredVerificationResults", "handoff", "approvalState", "confidence"}) {
    EXPECT_FALSE(hasKey(bare, absent)) << absent;
  }
  EXPECT_TRUE(hasKey(bare, "childTaskIDs"));  // empty lists are written
  for (const char* optional : {"taskID", "parentTaskID", "structuredVerificationResults", "handoff", "approvalState",
                               "workspaceRevision", "configurationFingerprint", "confidence"}) {
    // Decodes an explicit null and encodes the result again. The key is then gone, so null and
    // missing end up as the same state and null is not written back.
    EXPECT_FALSE(hasKey(jsonObjectOf(decodeStateCache<KivoTaskCapsule>(withMember(bare, optional, Value()))), optional))
        << optional;
  }
  EXPECT_EQ(decodeStateCache<KivoTaskCapsule>(withMember(bare, "handoff", Value())).handoff, std::nullopt);

  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(withoutKey(bare, "plan"), Kind::keyNotFound, "plan"));
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(withoutKey(bare, "childTaskIDs"), Kind::keyNotFound, "childTaskIDs"));
  // A required key that is present but null raises a different error from a missing one:
  // `valueNotFound` instead of `keyNotFound`. An unknown word, as in the next check, is
  // `dataCorrupted`.
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(withMember(bare, "outcome", Value()), Kind::valueNotFound, "outcome"));
  EXPECT_TRUE(
      failsToDecodeAt<KivoTaskCapsule>(withMember(bare, "outcome", Value("done")), Kind::dataCorrupted, "outcome"));

  // The current version is 1, yet 7 decodes without an error and is written back as 7. Code that
  // cares about the version has to compare it itself.
  const KivoTaskCapsule seven = decodeStateCache<KivoTaskCapsule>(withMember(bare, "schemaVersion", Value(7)));
  EXPECT_EQ(seven.schemaVersion, 7);
  EXPECT_EQ(jsonObjectOf(seven).find("schemaVersion")->asInt64() != nullptr, true);
  EXPECT_EQ(*jsonObjectOf(seven).find("schemaVersion")->asInt64(), 7);
  // The unknown key leaves no trace: the decoded value equals the capsule it was made from.
  EXPECT_EQ(decodeStateCache<KivoTaskCapsule>(withMember(bare, "future", Value("x"))), capsule());
}

TEST(TaskCapsule, NestedRecordsFailAtTheirPath) {
  const Value full = jsonObjectOf(fullCapsule());
  // Copies the first element of the list, replaces one key in it and puts it back as the only
  // element, so the expected error path has index 0. The list must not be empty in
  // `fullCapsule()`.
  const auto nested = [&](const char* list, const char* key, Value value) {
    Value element = (*full.find(list)->asArray())[0];
    element.set(key, std::move(value));
    return withMember(full, list, Value(Value::Array{element}));
  };
  // Does the same but removes the key, to provoke `keyNotFound` inside an element.
  const auto nestedWithout = [&](const char* list, const char* key) {
    return withMember(full, list, Value(Value::Array{withoutKey((*full.find(list)->asArray())[0], key)}));
  };
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(nested("transitions", "actor", Value("robot")), Kind::dataCorrupted,
                                               "transitions[0].actor"));
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(nestedWithout("transitions", "diagnostics"), Kind::keyNotFound,
                                               "transitions[0].diagnostics"));
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(nestedWithout("verificationRequirements", "required"), Kind::keyNotFound,
                                               "verificationRequirements[0].required"));
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(nested("structuredVerificationResults", "state", Value("flaky")),
                                               Kind::dataCorrupted, "structuredVerificationResults[0].state"));
  EXPECT_TRUE(failsToDecodeAt<KivoTaskCapsule>(nested("specialistAssignments", "role", Value("windows")),
                                               Kind::dataCorrupted, "specialistAssignments[0].role"));
  // The handoff is a single object, not a list, so it is edited directly and its error path
  // carries no index.
  EXPECT_TRUE(
      failsToDecodeAt<KivoTaskCapsule>(withMember(full, "handoff", withoutKey(*full.find("handoff"), "knownFailures")),
                                       Kind::keyNotFound, "handoff.knownFailures"));
}

TEST(TaskContinuationEvaluation, JSONForm) {
  const KivoTaskContinuationEvaluation evaluation{Disposition::needsApproval, {kApprovalReason}};
  expectRoundTrips(evaluation);
  // Compares the exact text, which also fixes the key order and the absence of spaces. The reason
  // can be pasted in unescaped because it contains no quotes, backslashes or control characters.
  EXPECT_EQ(support::json::encode(evaluation, KivoCodable::makeStateCacheEncoder()),
            R"({"disposition":"needs_approval","reasons":[")" + kApprovalReason + R"("]})");
  EXPECT_TRUE(failsToDecodeAt<KivoTaskContinuationEvaluation>(withoutKey(jsonObjectOf(evaluation), "reasons"),
                                                              Kind::keyNotFound, "reasons"));
}

}  // namespace
}  // namespace kivo
