/*
 * Pins how a tool receipt is coded, where a bad one fails, and what makes two receipts or
 * preflight checks equal. The samples build on each other: fullReceipt() starts from
 * minimalReceipt() and takes in sampleCheck(). Coding tests turn a sample into a Value, alter one
 * member and decode it, looking at the error's kind and its path. Equality tests alter a copy of
 * the struct directly, which reaches the receipt's own operator== and its special handling of
 * input. The samples are built anew on each call, so no test affects another.
 */
#include "KivoProtocol/receipts/tool_execution_receipt.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// The id has to be a well-formed UUID, unlike the free-text ids of targets and links.
KivoToolPreflightCheck sampleCheck() {
  return {.id = uuid("0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8"),
          .title = "Workspace is clean",
          .detail = "git status shows nothing",
          .required = true};
}

// Holds just what a receipt must carry: nine fields are given here, requiresApproval and approved
// keep their false defaults, and the optionals stay unset.
KivoToolExecutionReceipt minimalReceipt() {
  return {.id = "receipt-1",
          .toolName = "shell",
          .toolLabel = "Shell",
          .mode = KivoToolExecutionMode::analysis,
          .state = KivoToolExecutionState::completed,
          .summary = "Listed files",
          .input = {},
          .preflightChecks = {},
          .startedAt = Date::fromTimeIntervalSince1970(1'700'000'000)};
}

// Gives each optional of the receipt a value, so a field left out of coding or comparison has
// something to lose. Its dates lie on whole seconds because the wire coder drops fractions.
KivoToolExecutionReceipt fullReceipt() {
  KivoToolExecutionReceipt receipt = minimalReceipt();
  receipt.mode = KivoToolExecutionMode::action;
  receipt.state = KivoToolExecutionState::waitingOnYou;
  receipt.detail = "detail";
  receipt.contextSummary = "context";
  receipt.planSummary = "plan";
  receipt.actionPerformed = "ran ls";
  receipt.input = {{"command", "ls -la"}, {"cwd", "/tmp"}};
  // One target has a detail and the other has none, so both forms of the nested optional are
  // coded.
  receipt.touchedTargets = std::vector<KivoToolTouchedTarget>{
      {.id = "t1", .kind = KivoToolTouchedTargetKind::file, .label = "a.txt", .detail = "read"},
      {.id = "t2", .kind = KivoToolTouchedTargetKind::other, .label = "clipboard"}};
  receipt.artifactLinks = std::vector<KivoToolArtifactLink>{
      {.id = "a1", .kind = "any words at all", .label = "Log", .path = "/tmp/log.txt", .url = "file:///tmp/log.txt"}};
  receipt.preflightChecks = {sampleCheck()};
  receipt.requiresApproval = true;
  receipt.approved = true;
  receipt.authorizationDecision = "allowed";
  // A false result is deliberate: it must stay distinct from no result at all.
  receipt.resultOK = false;
  receipt.verificationState = KivoAutonomyVerificationState::retryableFailure;
  receipt.verificationMethod = "exit code";
  receipt.verificationSummary = "exit 1";
  receipt.outputPreview = "total 0";
  receipt.failureSummary = "failed";
  receipt.failureKind = "runtime";
  receipt.failureCode = "E1";
  receipt.failureHint = "retry";
  receipt.finishedAt = Date::fromTimeIntervalSince1970(1'700'000'005);
  receipt.replayRunID = "run-1";
  receipt.taskID = "task-1";
  receipt.jobID = "job-1";
  receipt.nextRecommendedStep = "look again";
  receipt.evidence = KivoActionEvidence{.schemaVersion = 1,
                                        .actionID = "action-1",
                                        .correlationID = "corr-1",
                                        .executionStatus = KivoEvidenceExecutionStatus::failed,
                                        .verificationStatus = KivoEvidenceVerificationStatus::failed,
                                        .revision = 2,
                                        .updatedAt = Date::fromTimeIntervalSince1970(1'700'000'006)};
  return receipt;
}

TEST(KivoToolExecutionReceiptCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(fullReceipt());
  expectRoundTrips(minimalReceipt());
  expectRoundTrips(sampleCheck());
}

TEST(KivoToolExecutionReceiptCoding, MinimalReceiptWritesElevenKeys) {
  const Value json = toValue(minimalReceipt());
  std::vector<std::string> keys;
  for (const auto& member : *json.asObject()) keys.push_back(member.first);
  // The keys are listed in sorted order, not in the order the struct declares them; the 11 names
  // are the nine given fields plus the two approval flags.
  EXPECT_EQ(keys, (std::vector<std::string>{"approved", "id", "input", "mode", "preflightChecks", "requiresApproval",
                                            "startedAt", "state", "summary", "toolLabel", "toolName"}));
  // Neither input nor preflightChecks is optional, so when empty they are written as an empty
  // object and an empty array and not left out.
  EXPECT_EQ(*json.find("input"), Value(Value::Object{}));
  EXPECT_EQ(*json.find("preflightChecks"), Value(Value::Array{}));
  EXPECT_EQ(fromValue<KivoToolExecutionReceipt>(json), minimalReceipt());
}

TEST(KivoToolExecutionReceiptCoding, RequiredKeysAndClosedValues) {
  const Value json = toValue(fullReceipt());
  // The same 11 keys that the minimal receipt writes. Each is tried twice, dropped and then set to
  // null, and the two mistakes give different error kinds.
  for (const char* key : {"id", "toolName", "toolLabel", "mode", "state", "summary", "input", "preflightChecks",
                          "requiresApproval", "approved", "startedAt"}) {
    EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(replacing(json, {key}, Value()),
                                                        DecodingErrorKind::valueNotFound, key));
  }
  // An argument's value must be a string, and the path names the argument inside the map.
  EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(replacing(json, {"input", "cwd"}, Value(3)),
                                                      DecodingErrorKind::typeMismatch, "input.cwd"));
  EXPECT_EQ(fromValue<KivoToolExecutionReceipt>(replacing(json, {"state"}, Value("waiting_on_you"))).state,
            KivoToolExecutionState::waitingOnYou);
  EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(replacing(json, {"state"}, Value("waitingOnYou")),
                                                      DecodingErrorKind::dataCorrupted, "state"));
  // The word passed belongs to the evidence verification status; this field uses the other
  // vocabulary, whose word is success.
  EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(replacing(json, {"verificationState"}, Value("passed")),
                                                      DecodingErrorKind::dataCorrupted, "verificationState"));
  EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(replacing(json, {"resultOK"}, Value("yes")),
                                                      DecodingErrorKind::typeMismatch, "resultOK"));
}

TEST(KivoToolExecutionReceiptCoding, ABadElementFailsTheReceiptAtItsPath) {
  const Value json = toValue(fullReceipt());
  // Both references point into json, which must outlive them; replacing() hands back a changed
  // copy and leaves json as it was.
  const Value& firstTarget = json.find("touchedTargets")->asArray()->at(0);
  const Value& check = json.find("preflightChecks")->asArray()->at(0);
  struct Case {
    const char* field;
    Value list;
    DecodingErrorKind kind;
    const char* path;
  };
  // The first case puts a good target before the bad one, so the index 1 in the path shows that
  // the position is really counted. The second leaves out label alone among the required keys,
  // since path and url may be absent.
  const Case cases[] = {
      {"touchedTargets", Value(Value::Array{firstTarget, replacing(firstTarget, {"kind"}, Value("folder"))}),
       DecodingErrorKind::dataCorrupted, "touchedTargets[1].kind"},
      {"artifactLinks", Value(Value::Array{Value(Value::Object{{"id", Value("a")}, {"kind", Value("k")}})}),
       DecodingErrorKind::keyNotFound, "artifactLinks[0].label"},
      {"preflightChecks", Value(Value::Array{replacing(check, {"id"}, Value("check-1"))}),
       DecodingErrorKind::dataCorrupted, "preflightChecks[0].id"},
      {"preflightChecks", Value(Value::Array{replacing(check, {"required"}, Value())}),
       DecodingErrorKind::valueNotFound, "preflightChecks[0].required"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(replacing(json, {c.field}, c.list), c.kind, c.path)) << c.path;
  }
  // The evidence as a whole is optional, but once present it must be complete; a gap inside it
  // fails the receipt and is not read as missing evidence.
  EXPECT_TRUE(failsToDecode<KivoToolExecutionReceipt>(without(json, {"evidence", "revision"}),
                                                      DecodingErrorKind::keyNotFound, "evidence.revision"));
}

TEST(KivoToolExecutionReceiptCoding, AbsentAndEmptyListsStayApart) {
  KivoToolExecutionReceipt empty = minimalReceipt();
  // Engages the optional with an empty vector, which is a different value from leaving it unset.
  empty.touchedTargets.emplace();
  const Value emptyJSON = toValue(empty);
  ASSERT_NE(emptyJSON.find("touchedTargets"), nullptr);
  EXPECT_EQ(*emptyJSON.find("touchedTargets"), Value(Value::Array{}));
  EXPECT_EQ(toValue(minimalReceipt()).find("touchedTargets"), nullptr);
  EXPECT_NE(empty, minimalReceipt());
  expectRoundTrips(empty);
  // Null turns into the absent list and not the empty one, so the result equals the minimal
  // receipt.
  EXPECT_EQ(fromValue<KivoToolExecutionReceipt>(replacing(emptyJSON, {"touchedTargets"}, Value())), minimalReceipt());
}

TEST(KivoToolExecutionReceiptCoding, ResultOKHasThreeValues) {
  const Value json = toValue(minimalReceipt());
  for (const std::optional<bool> resultOK :
       {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    KivoToolExecutionReceipt receipt = minimalReceipt();
    receipt.resultOK = resultOK;
    expectRoundTrips(receipt);
    // True and false both write the key; the unset value leaves it out.
    EXPECT_EQ(toValue(receipt).find("resultOK") != nullptr, resultOK.has_value());
  }
  EXPECT_EQ(fromValue<KivoToolExecutionReceipt>(replacing(json, {"resultOK"}, Value())).resultOK, std::nullopt);
  EXPECT_EQ(fromValue<KivoToolExecutionReceipt>(replacing(json, {"resultOK"}, Value(false))).resultOK, false);
}

TEST(KivoToolExecutionReceiptEquality, InputIsASetUnderCanonicalEquivalence) {
  KivoToolExecutionReceipt a = minimalReceipt();
  KivoToolExecutionReceipt b = minimalReceipt();
  // The NFC form sorts after "caff", the NFD form before it; the sets are still the same.
  a.input = {{"caf\u00E9", "x"}, {"caff", "y"}};
  // Byte order puts caff first in a but second in b, so comparing entry by entry would pair caff
  // with the accented key. The comparison rebuilds both maps under NFC keys first, which lines
  // them up.
  b.input = {{"cafe\u0301", "x"}, {"caff", "y"}};
  EXPECT_EQ(a, b);
  // Values still count: the keys match, but y and Y differ.
  b.input["caff"] = "Y";
  EXPECT_NE(a, b);
  // One entry against two is settled by size, before any text is normalized.
  b.input = {{"cafe\u0301", "x"}};
  EXPECT_NE(a, b);

  KivoToolExecutionReceipt later = fullReceipt();
  // A quarter of a second is enough, so equality is finer than the whole seconds of the wire form.
  later.finishedAt = later.finishedAt->addingTimeInterval(0.25);
  EXPECT_NE(later, fullReceipt());
  KivoToolExecutionReceipt otherEvidence = fullReceipt();
  // Shows that the comparison reaches into the nested evidence.
  otherEvidence.evidence->revision = 3;
  EXPECT_NE(otherEvidence, fullReceipt());
}

TEST(KivoToolPreflightCheckHash, EqualChecksHashEqually) {
  KivoToolPreflightCheck decomposed = sampleCheck();
  decomposed.title = "Cafe\u0301 is clean";
  KivoToolPreflightCheck precomposed = sampleCheck();
  precomposed.title = "Caf\u00E9 is clean";
  EXPECT_EQ(decomposed, precomposed);
  // Needed because the texts are equal under canonical equivalence while their bytes differ; a
  // hash of the raw bytes could place equal checks in different buckets.
  EXPECT_EQ(std::hash<KivoToolPreflightCheck>{}(decomposed), std::hash<KivoToolPreflightCheck>{}(precomposed));
  EXPECT_EQ(std::hash<KivoToolPreflightCheck>{}(sampleCheck()), std::hash<KivoToolPreflightCheck>{}(sampleCheck()));

  KivoToolPreflightCheck optional = sampleCheck();
  optional.required = false;
  // Inequality alone is asserted here, since unequal checks may still share a hash.
  EXPECT_NE(optional, sampleCheck());
  // Four checks go in and three remain: the two accented titles count as one, beside the plain
  // sample and the one that is not required.
  const std::unordered_set<KivoToolPreflightCheck> checks{sampleCheck(), decomposed, precomposed, optional};
  EXPECT_EQ(checks.size(), 3u);
}

}  // namespace
}  // namespace kivo
