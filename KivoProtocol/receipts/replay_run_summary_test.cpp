/*
 * Pins how a run summary travels as JSON, how two summaries compare and how the two predicates
 * decide. The coding tests start from a full or a minimal fixture, change one part and check the
 * decoded record, the text or the refusal. The predicate tests build small runs in memory and
 * never pass through JSON.
 */
#include "KivoProtocol/receipts/replay_run_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "KivoProtocol/receipts/testing/replay_run_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// The third record sits between the two fixtures: its optional lists are present but hold nothing,
// a state the coding has to carry through unchanged.
TEST(KivoReplayRunSummaryCoding, RoundTripUnderBothCoders) {
  expectRoundTrips(fullSummary());
  expectRoundTrips(minimalSummary());
  KivoReplayRunSummary emptyLists = minimalSummary();
  emptyLists.approvalIDs.emplace();
  emptyLists.toolNames.emplace();
  emptyLists.executionRoutes.emplace();
  emptyLists.evidenceSidecars.emplace();
  expectRoundTrips(emptyLists);
  // Without this check a coder that dropped empty lists could go unnoticed, if equality also
  // treated an empty list and an absent one as the same.
  EXPECT_NE(emptyLists, minimalSummary());
}

// Compares the whole text, so it fixes the key order as well as the key set: keys follow the order
// of the described members, and absent optionals write nothing at all, not even null.
TEST(KivoReplayRunSummaryCoding, MinimalWritesEightKeysAndRequiredListsAsArrays) {
  EXPECT_EQ(support::json::encode(minimalSummary()),
            R"({"id":"run-1","title":"Fix build","mode":"cli","status":"success","startedAt":721692800,)"
            R"("warningCount":0,"changedFiles":[],"commands":[]})");
  // The same record with an empty optional list gains a ninth key, which is how a reader learns
  // that the tools were recorded and there were none.
  KivoReplayRunSummary emptyTools = minimalSummary();
  emptyTools.toolNames.emplace();
  EXPECT_NE(support::json::encode(emptyTools).find(R"("toolNames":[])"), std::string::npos);
}

TEST(KivoReplayRunSummaryCoding, AbsentOptionalListsStayAbsent) {
  const auto decoded = fromValue<KivoReplayRunSummary>(toValue(minimalSummary()));
  EXPECT_FALSE(decoded.approvalIDs);
  EXPECT_FALSE(decoded.toolNames);
  EXPECT_FALSE(decoded.executionRoutes);
  EXPECT_FALSE(decoded.authorityState);
  const Value json = toValue(fullSummary());
  // An explicit null for an optional key reads as absent. For a required key such as `title` the
  // same null is refused with valueNotFound.
  const auto nullTools = fromValue<KivoReplayRunSummary>(replacing(json, {"toolNames"}, Value()));
  EXPECT_FALSE(nullTools.toolNames);
  // Encoding again leaves the key out, so a null that was read does not come back as a null.
  EXPECT_EQ(toValue(nullTools).find("toolNames"), nullptr);
  EXPECT_FALSE(fromValue<KivoReplayRunSummary>(replacing(json, {"verificationStatus"}, Value())).verificationStatus);
}

// A refusal has to report both the right kind and the path of the offending key, because callers
// can tell a missing field from a malformed one only through these two.
TEST(KivoReplayRunSummaryCoding, RefusalsNameTheKey) {
  const Value json = toValue(fullSummary());
  struct Case {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // Each row spoils one key of a full record. A removed key gives keyNotFound, a null gives
  // valueNotFound, the string "2" where an integer belongs gives typeMismatch, and a string
  // outside the vocabulary gives dataCorrupted. The last row shows that a nested failure joins the
  // outer and inner keys with a dot.
  const Case cases[] = {
      {without(json, {"warningCount"}), DecodingErrorKind::keyNotFound, "warningCount"},
      {without(json, {"changedFiles"}), DecodingErrorKind::keyNotFound, "changedFiles"},
      {without(json, {"commands"}), DecodingErrorKind::keyNotFound, "commands"},
      {without(json, {"startedAt"}), DecodingErrorKind::keyNotFound, "startedAt"},
      {replacing(json, {"commands"}, Value()), DecodingErrorKind::valueNotFound, "commands"},
      {replacing(json, {"title"}, Value()), DecodingErrorKind::valueNotFound, "title"},
      {replacing(json, {"warningCount"}, Value("2")), DecodingErrorKind::typeMismatch, "warningCount"},
      {replacing(json, {"verificationStatus"}, Value("verified")), DecodingErrorKind::dataCorrupted,
       "verificationStatus"},
      {replacing(json, {"mode"}, Value("agentReady")), DecodingErrorKind::dataCorrupted, "mode"},
      {replacing(json, {"failureCategory"}, Value("Unknown")), DecodingErrorKind::dataCorrupted, "failureCategory"},
      {replacing(json, {"projectContext", "repoRoot"}, Value(1)), DecodingErrorKind::typeMismatch,
       "projectContext.repoRoot"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoReplayRunSummary>(c.json, c.kind, c.path)) << c.path;
  }
  // Unknown keys are ignored.
  EXPECT_EQ(fromValue<KivoReplayRunSummary>(replacing(json, {"prompt"}, Value("hello"))), fullSummary());
}

TEST(KivoReplayRunSummaryEquality, EveryFieldCountsTextsCanonically) {
  // The two titles look alike but differ in code points: five with the combining accent, four with
  // the single accented letter. Canonical equivalence makes them equal, so a bytewise comparison
  // would fail here.
  KivoReplayRunSummary decomposed = fullSummary();
  decomposed.title = "Cafe\u0301";
  KivoReplayRunSummary precomposed = fullSummary();
  precomposed.title = "Caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);

  // Lists compare element by element in order, so a different sequence of tool names makes a
  // different record.
  KivoReplayRunSummary reordered = fullSummary();
  reordered.toolNames = std::vector<std::string>{"edit", "shell"};
  EXPECT_NE(reordered, fullSummary());
  // Clearing an optional flag counts as a change too; absent is not folded into false by equality,
  // even where a reader might treat them alike.
  KivoReplayRunSummary noResumable = fullSummary();
  noResumable.capsuleResumable.reset();
  EXPECT_NE(noResumable, fullSummary());
  // Canonical equivalence does not fold case, so "RUN-1" and "run-1" stay different identities.
  KivoReplayRunSummary cased = fullSummary();
  cased.id = "RUN-1";
  EXPECT_NE(cased, fullSummary());
}

TEST(KivoReplayRunSummaryPredicates, WorkReceiptByMode) {
  EXPECT_FALSE(minimalSummary("r", KivoReplayRunMode::chat).isWorkReceipt());
  EXPECT_TRUE(minimalSummary("r", KivoReplayRunMode::rarova).isWorkReceipt());
  EXPECT_TRUE(minimalSummary("r", KivoReplayRunMode::cli).isWorkReceipt());
  EXPECT_TRUE(minimalSummary("r", KivoReplayRunMode::agentReady).isWorkReceipt());
}

// Builds the starting point for the table below: the minimal run with a tool list that is present
// and empty. Without the emplace the list would be absent and isAnswerOnly would be false before
// any edit.
KivoReplayRunSummary answer(KivoReplayRunMode mode) {
  KivoReplayRunSummary summary = minimalSummary("r", mode);
  summary.toolNames.emplace();
  return summary;
}

TEST(KivoReplayRunSummaryPredicates, AnswerOnly) {
  using Edit = void (*)(KivoReplayRunSummary&);
  // An edit takes no captured state, which lets each lambda convert to the plain function pointer.
  struct Case {
    const char* name;
    KivoReplayRunMode mode;
    Edit edit;
    bool expected;
  };
  // Apart from the rows that vary only the mode, each row changes one property, so a wrong result
  // points at one condition of isAnswerOnly. The last row matters because the count must equal
  // zero: -1 fails just as 1 does.
  const Case cases[] = {
      {"chat answer", KivoReplayRunMode::chat, [](KivoReplayRunSummary&) {}, true},
      {"agent_ready answer", KivoReplayRunMode::agentReady, [](KivoReplayRunSummary&) {}, true},
      {"tool names absent", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.toolNames.reset(); }, false},
      {"a tool ran", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.toolNames->push_back("shell"); }, false},
      {"unavailable verification", KivoReplayRunMode::agentReady,
       [](KivoReplayRunSummary& s) { s.verificationStatus = KivoReplayVerificationStatus::unavailable; }, true},
      {"passed verification", KivoReplayRunMode::agentReady,
       [](KivoReplayRunSummary& s) { s.verificationStatus = KivoReplayVerificationStatus::passed; }, false},
      {"recommendation only", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.isRecommendationOnly = true; },
       false},
      {"not recommendation", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.isRecommendationOnly = false; },
       true},
      {"rarova", KivoReplayRunMode::rarova, [](KivoReplayRunSummary&) {}, false},
      {"cli", KivoReplayRunMode::cli, [](KivoReplayRunSummary&) {}, false},
      {"partial", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.status = KivoReplayRunStatus::partial; },
       false},
      {"a command", KivoReplayRunMode::chat,
       [](KivoReplayRunSummary& s) { s.commands.push_back({.command = "ls", .timestamp = {}}); }, false},
      {"a changed file", KivoReplayRunMode::chat,
       [](KivoReplayRunSummary& s) { s.changedFiles.push_back({.path = "a", .operation = "added"}); }, false},
      {"a warning", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.warningCount = 1; }, false},
      {"negative warnings", KivoReplayRunMode::chat, [](KivoReplayRunSummary& s) { s.warningCount = -1; }, false},
  };
  for (const Case& c : cases) {
    // A fresh summary per row keeps one edit from leaking into the next. It also guarantees that
    // the tool list exists when an edit pushes into it.
    KivoReplayRunSummary summary = answer(c.mode);
    c.edit(summary);
    EXPECT_EQ(summary.isAnswerOnly(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kivo
