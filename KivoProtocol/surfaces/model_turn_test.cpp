/*
 * Pins the JSON form of the task assessment, the turn request and the turn result: enum spellings,
 * omitted optionals, round trips and the errors raised on bad input. Two builders supply filled-in
 * values; the tests encode them and then edit the string by hand to get input the encoder would
 * not write. Those edits rely on compact JSON with no space after a colon, and on the searched
 * text being present.
 */
#include "KivoProtocol/surfaces/model_turn.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::decode;
using support::json::DecodingError;
using support::json::DecodingErrorKind;
using support::json::encode;
using Assessment = KivoTaskAssessment;

// Only the two inputs that the offersTools checks vary are parameters. The schema is not set, so
// encoded values carry the type's default.
Assessment assessment(Assessment::Path path, bool finalAnswerOnly) {
  return {.revision = "r1",
          .objective = "Fix the build",
          .sourceSurface = "chat",
          .path = path,
          .complexity = Assessment::Complexity::moderate,
          .evidence = Assessment::Evidence::currentState,
          .missingContext = {"log"},
          .candidateToolIDs = {"shell", "git"},
          .finalAnswerOnly = finalAnswerOnly};
}

// Enums, flags and the tool-call count are set away from their defaults, so a field lost in a
// round trip shows up as a difference. selectedToolID and taskAssessment stay empty for the checks
// on omitted keys.
KivoUltraTurnRequest request() {
  return KivoUltraTurnRequest::make({.schema = KivoUltraModelContract::schema,
                                     .modelFamilyID = KivoUltraModelContract::modelFamilyID,
                                     .rawUserText = "fix it",
                                     .sourceSurface = "chat",
                                     .taskProfile = "coding",
                                     .privacyMode = KivoUltraPrivacyMode::cloudOptIn,
                                     .latencyClass = KivoUltraLatencyClass::patient,
                                     .safetyMode = KivoUltraSafetyMode::restrictedAppStore,
                                     .toolRequired = true,
                                     .allowedToolIDs = {"shell", "git"},
                                     .currentModelSummary = "local 8B",
                                     .maxToolCalls = 4,
                                     .receiptRequired = true});
}

// The JSON of `value` with one key taken out.
template <class T>
std::string without(const T& value, const std::string& key) {
  // Cuts from the quoted key to the first ',' or '}' after its colon, so it suits only values that
  // contain neither, such as "fix it" or ["log"]; a two-element array would be cut in the middle.
  // The key must exist. Taking a out of {"a":1,"b":2} also removes the comma after it and leaves
  // {"b":2}.
  std::string json = encode(value);
  const std::size_t at = json.find("\"" + key + "\":");
  const std::size_t end = json.find_first_of(",}", json.find(':', at));
  json.erase(at, end - at + (json[end] == ',' ? 1 : 0));
  // When the last key goes, the comma before it would be left dangling: {"a":1,"b":2} without b is
  // first {"a":1,} and then {"a":1}.
  if (json[at - 1] == ',' && json[at] == '}') json.erase(at - 1, 1);
  return json;
}

TEST(KivoTaskAssessment, VocabularyAndTools) {
  expectRawValues<Assessment::Path>(
      {"answer", "clarify", "plan", "observe", "wait", "answer_from_state", "bounded_work", "goal"});
  expectRawValues<Assessment::Complexity>({"simple", "moderate", "deep"});
  expectRawValues<Assessment::Evidence>({"none", "current_state", "observed_and_verified", "goal_grounding"});
  EXPECT_EQ(Assessment{}.schema, "korvane.task_assessment.v1");
  using P = Assessment::Path;
  // One row for each path named above: plan, observe, bounded work and goal offer tools, the rest
  // do not.
  const std::pair<P, bool> offers[] = {{P::answer, false},     {P::clarify, false}, {P::plan, true},
                                       {P::observe, true},     {P::wait, false},    {P::answerFromState, false},
                                       {P::boundedWork, true}, {P::goal, true}};
  for (const auto& [path, expected] : offers) {
    EXPECT_EQ(assessment(path, false).offersTools(), expected) << support::json::rawValue(path);
    // finalAnswerOnly overrides the path, even for those that otherwise offer tools.
    EXPECT_FALSE(assessment(path, true).offersTools());
  }
  // The offer does not depend on the candidate list: observe still offers tools when the list is
  // empty.
  Assessment noCandidates = assessment(P::observe, false);
  noCandidates.candidateToolIDs.clear();
  EXPECT_TRUE(noCandidates.offersTools());
}

TEST(KivoTaskAssessment, Coding) {
  const Assessment a = assessment(Assessment::Path::answerFromState, false);
  // Comparing the whole string fixes the key order and the spacing as well as the values.
  EXPECT_EQ(
      encode(a),
      R"({"schema":"korvane.task_assessment.v1","revision":"r1","objective":"Fix the build","sourceSurface":"chat",)"
      R"("path":"answer_from_state","complexity":"moderate","evidence":"current_state","missingContext":["log"],)"
      R"("candidateToolIDs":["shell","git"],"finalAnswerOnly":false})");
  EXPECT_EQ(decode<Assessment>(encode(a)), a);
  std::string other = encode(a);
  // 26 is the length of the replaced schema text. Decoding accepts an unknown schema and hands it
  // back as read.
  other.replace(other.find("korvane.task_assessment.v1"), 26, "x.v9");
  EXPECT_EQ(decode<Assessment>(other).schema, "x.v9");
  std::string camel = encode(a);
  // The enumerator's C++ spelling is not accepted as JSON; only the snake-case form is.
  camel.replace(camel.find("answer_from_state"), 17, "answerFromState");
  EXPECT_TRUE(decodeFailsWith<Assessment>(camel, DecodingErrorKind::dataCorrupted));
  // Caught by hand rather than with EXPECT_THROW, so that both the error kind and the key named in
  // its message can be checked.
  try {
    (void)decode<Assessment>(without(a, "missingContext"));
    ADD_FAILURE() << "decoded without missingContext";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::keyNotFound);
    EXPECT_NE(std::string(error.what()).find("missingContext"), std::string::npos) << error.what();
  }
  // Equality respects the order of the tools, so the same two ids swapped make a different value.
  Assessment swapped = a;
  std::swap(swapped.candidateToolIDs[0], swapped.candidateToolIDs[1]);
  EXPECT_NE(swapped, a);
}

TEST(KivoUltraTurnRequest, ConstructionClampsDecodingKeeps) {
  KivoUltraTurnRequest fields = request();
  fields.maxToolCalls = -3;
  EXPECT_EQ(KivoUltraTurnRequest::make(fields).maxToolCalls, 0);
  std::string json = encode(request());
  // The replaced text `"maxToolCalls":4` is 16 characters long, so a change to the count in
  // request() must be matched here. Decoding does not apply the clamp that make does, hence -3
  // survives.
  json.replace(json.find("\"maxToolCalls\":4"), 16, "\"maxToolCalls\":-3");
  EXPECT_EQ(decode<KivoUltraTurnRequest>(json).maxToolCalls, -3);
}

TEST(KivoUltraTurnRequest, Coding) {
  expectRawValues<KivoUltraPrivacyMode>({"local_only", "provider_neutral", "cloud_opt_in"});
  expectRawValues<KivoUltraLatencyClass>({"interactive", "fast", "balanced", "patient"});
  expectRawValues<KivoUltraSafetyMode>({"normal", "approval_required", "restricted_app_store", "read_only"});
  const KivoUltraTurnRequest bare = request();
  const std::string json = encode(bare);
  // Empty optionals are left out of the JSON altogether, not written as null, and decoding takes a
  // missing key as empty.
  EXPECT_EQ(json.find("selectedToolID"), std::string::npos);
  EXPECT_EQ(json.find("taskAssessment"), std::string::npos);
  EXPECT_EQ(decode<KivoUltraTurnRequest>(json), bare);
  // Fills both optionals, so the round trip also covers a nested assessment.
  KivoUltraTurnRequest full = bare;
  full.selectedToolID = "shell";
  full.taskAssessment = assessment(Assessment::Path::goal, false);
  EXPECT_EQ(decode<KivoUltraTurnRequest>(encode(full)), full);
  std::string hyphen = json;
  // A near miss in the spelling is an error rather than a fall back to the default mode.
  hyphen.replace(hyphen.find("cloud_opt_in"), 12, "cloud-opt-in");
  EXPECT_TRUE(decodeFailsWith<KivoUltraTurnRequest>(hyphen, DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoUltraTurnRequest>(without(bare, "rawUserText"), DecodingErrorKind::keyNotFound));
  KivoUltraTurnRequest swapped = bare;
  std::swap(swapped.allowedToolIDs[0], swapped.allowedToolIDs[1]);
  EXPECT_NE(swapped, bare);
  // The two texts look the same, but one holds "e" plus a combining accent and the other a single
  // code point: 6 bytes against 5 in UTF-8. Equality does no Unicode normalisation.
  KivoUltraTurnRequest composed = bare;
  composed.rawUserText = "cafe\u0301";
  KivoUltraTurnRequest precomposed = bare;
  precomposed.rawUserText = "caf\u00e9";
  EXPECT_NE(composed, precomposed);
}

TEST(KivoUltraTurnResult, Coding) {
  expectRawValues<KivoUltraTurnDisposition>(
      {"answer", "clarify", "plan", "tool_call", "approval_required", "verification_pending", "wait", "handoff"});
  // text, selectedToolID and reason are left empty for the omitted-key check below.
  const KivoUltraTurnResult bare{.schema = KivoUltraModelContract::schema,
                                 .modelFamilyID = KivoUltraModelContract::modelFamilyID,
                                 .disposition = KivoUltraTurnDisposition::toolCall,
                                 .route = "editor",
                                 .approvalRequired = true,
                                 .verificationStrategy = "tests",
                                 .receiptRequired = false};
  const std::string json = encode(bare);
  EXPECT_NE(json.find("\"tool_call\""), std::string::npos);
  // Searches for the bare names, which works because no other key or value of `bare` contains
  // them; a new field with "text" in its name would break this.
  for (const char* key : {"text", "selectedToolID", "reason"}) EXPECT_EQ(json.find(key), std::string::npos) << key;
  EXPECT_EQ(decode<KivoUltraTurnResult>(json), bare);
  KivoUltraTurnResult full = bare;
  full.text = "done";
  full.selectedToolID = "shell";
  full.reason = "asked";
  EXPECT_EQ(decode<KivoUltraTurnResult>(encode(full)), full);
  std::string camel = json;
  // Both spellings differ in length (9 and 8 characters), so the count passed is that of the old
  // one.
  camel.replace(camel.find("tool_call"), 9, "toolCall");
  EXPECT_TRUE(decodeFailsWith<KivoUltraTurnResult>(camel, DecodingErrorKind::dataCorrupted));
  try {
    (void)decode<KivoUltraTurnResult>(without(bare, "route"));
    ADD_FAILURE() << "decoded without route";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::keyNotFound);
    EXPECT_NE(std::string(error.what()).find("route"), std::string::npos) << error.what();
  }
  // The display name is no part of the encoded result, so it is checked on its own.
  EXPECT_EQ(std::string(KivoUltraModelContract::displayName), "Kivo Ultra");
}

}  // namespace
}  // namespace kivo
