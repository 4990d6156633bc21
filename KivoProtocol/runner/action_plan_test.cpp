/*
 * Pins the JSON form of action plans: the raw values of the enums, the wrapper around each step,
 * and which omissions, nulls and unknown names are accepted. Steps are tested alone first and then
 * inside a whole plan, where the same errors must arrive with a longer path. The last test covers
 * the small value types and their hashes. Refusal cases are made by changing one thing in a valid
 * value, so the expected error has a single cause.
 */
#include "KivoProtocol/runner/action_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Support/json/codec.h"

namespace kivo::runner {
namespace {

using namespace kivo::runner::testing;

// Wraps a payload the way a step is written. The kind is not checked against the known ones, so
// tests can also build steps that must be refused.
Value step(std::string_view kind, Value payload) {
  return Value(Value::Object{{"kind", Value(kind)}, {"payload", std::move(payload)}});
}

Value object(Value::Object members) { return Value(std::move(members)); }

TEST(ActionPlanVocabulary, CasesInOrder) {
  const auto risks = support::json::allCases<RiskLevel>();
  // A fatal check, since the next line reads index 2 and would run past a shorter list.
  ASSERT_EQ(risks.size(), 3u);
  EXPECT_EQ(support::json::rawValue(risks[2]), "high");
  const auto blockers = support::json::allCases<ActionBlockerKind>();
  ASSERT_EQ(blockers.size(), 16u);
  EXPECT_EQ(support::json::rawValue(blockers[0]), "missing_input");
  // Indexes count from zero, so this is the twelfth case; a case inserted before it or moved
  // across it breaks the check.
  EXPECT_EQ(support::json::rawValue(blockers[11]), "finder_selection_required");
  EXPECT_EQ(support::json::rawValue(blockers[15]), "unknown");
  // The C++ name of a case is not accepted in place of its raw value, although for ResourceRefKind
  // the two happen to be the same text.
  EXPECT_FALSE(support::json::fromRawValue<ActionBlockerKind>("missingInput"));
}

TEST(ActionPlanCoding, RoundTripsEveryStepKind) {
  const ActionPlan plan = samplePlan();
  // This goes through real JSON text. It would still pass if a key were renamed in both
  // directions, which is why the checks below look at the written names themselves.
  EXPECT_EQ(support::json::decode<ActionPlan>(support::json::encode(plan)), plan);

  const Value json = toValue(plan);
  // Same order as the alternatives of the step variant. The sample plan has to hold one step of
  // each kind in this order, so a new kind needs an entry both there and here.
  const std::vector<std::string_view> kinds = {"open_application",
                                               "reveal_in_finder",
                                               "read_file",
                                               "write_file",
                                               "move_file",
                                               "delete_file",
                                               "run_shortcut",
                                               "run_terminal_command",
                                               "execute_registered_tool"};
  const Value::Array& steps = *json.find("steps")->asArray();
  ASSERT_EQ(steps.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(*steps[i].find("kind")->asString(), kinds[i]);
  // Index 8 is the registered tool step, the last of the nine. The capability is written as a bare
  // string, with no object around `rawValue`.
  EXPECT_EQ(*steps[8].find("payload")->find("capabilityID")->asString(), "calendar.write");
  // Byte contents are written as one string, not as an array of numbers.
  EXPECT_EQ(*steps[3].find("payload")->find("contents")->asString(), "bmV3IHRleHQ=");
  EXPECT_EQ(*steps[2].find("payload")->find("fileURL")->asString(), "file:///Users/kim/Projects/demo/notes.txt");
}

TEST(ActionPlanCoding, StepDecodingCases) {
  const Value readFile =
      step("read_file", object({{"fileURL", Value("file:///tmp/a.txt")}, {"maxBytes", Value(4096)}}));
  const AnyActionStep decoded = fromValue<AnyActionStep>(readFile);
  // Must hold before the next line, because `std::get` throws when the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<ReadFileStep>(decoded.step));
  EXPECT_EQ(std::get<ReadFileStep>(decoded.step).maxBytes, 4096);
  // Two calls on the same step give different identifiers, so `id()` cannot be used to find or
  // match a step; equality compares the step record alone.
  EXPECT_NE(decoded.id(), decoded.id());

  try {
    (void)fromValue<AnyActionStep>(replacing(readFile, {"kind"}, Value("READ_FILE")));
    // Records a failure when nothing is thrown, which the catch block by itself would not notice.
    ADD_FAILURE() << "decoded";
  } catch (const support::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(error.codingPath(), "kind");
    EXPECT_EQ(error.debugDescription(), "Unsupported action step kind: READ_FILE");
  }

  const Value shortcut = step("run_shortcut", object({{"name", Value("Resize")}}));
  // A missing input and a null one decode to the same empty optional, and encoding leaves the key
  // out for both, so a null does not survive a round trip.
  for (const Value& json : {shortcut, replacing(shortcut, {"payload", "input"}, Value())}) {
    const AnyActionStep s = fromValue<AnyActionStep>(json);
    EXPECT_FALSE(std::get<RunShortcutStep>(s.step).input);
    EXPECT_EQ(toValue(s).find("payload")->find("input"), nullptr);
  }

  // Two tolerances in one step: the unknown key `extra` is ignored, and the absent grant
  // identifier becomes an empty optional.
  const AnyActionStep open = fromValue<AnyActionStep>(
      step("open_application", object({{"bundleID", Value("com.apple.Notes")}, {"extra", Value(1)}})));
  EXPECT_FALSE(std::get<OpenApplicationStep>(open.step).authorizationGrantID);

  struct Case {
    const char* name;
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // Errors about the wrapper name `kind` or `payload` alone, while errors inside the record start
  // with `payload`. A map entry adds its own key, so the number under `a` is reported at
  // `payload.toolInput.a`. An empty URL and the capitalised "Low" have the right JSON type but an
  // unacceptable value, so they are dataCorrupted and not typeMismatch.
  const std::vector<Case> refusals = {
      {"kind without payload", without(readFile, {"payload"}), DecodingErrorKind::keyNotFound, "payload"},
      {"null payload", replacing(readFile, {"payload"}, Value()), DecodingErrorKind::valueNotFound, "payload"},
      {"no kind", without(readFile, {"kind"}), DecodingErrorKind::keyNotFound, "kind"},
      {"kind not a string", replacing(readFile, {"kind"}, Value(3)), DecodingErrorKind::typeMismatch, "kind"},
      {"open application without bundleID", step("open_application", object({})), DecodingErrorKind::keyNotFound,
       "payload.bundleID"},
      {"empty URL", replacing(readFile, {"payload", "fileURL"}, Value("")), DecodingErrorKind::dataCorrupted,
       "payload.fileURL"},
      {"tool input that is not a map of texts",
       step("execute_registered_tool", object({{"toolName", Value("t")},
                                               {"toolInput", object({{"a", Value(1)}})},
                                               {"stepRisk", Value("low")},
                                               {"capabilityID", Value("c")},
                                               {"resourceRefs", Value(Value::Array{})},
                                               {"summary", Value("s")}})),
       DecodingErrorKind::typeMismatch, "payload.toolInput.a"},
      {"capitalised step risk",
       step("execute_registered_tool", object({{"toolName", Value("t")},
                                               {"toolInput", object({})},
                                               {"stepRisk", Value("Low")},
                                               {"capabilityID", Value("c")},
                                               {"resourceRefs", Value(Value::Array{})},
                                               {"summary", Value("s")}})),
       DecodingErrorKind::dataCorrupted, "payload.stepRisk"},
  };
  for (const Case& c : refusals) EXPECT_TRUE(failsToDecode<AnyActionStep>(c.json, c.kind, c.path)) << c.name;
}

TEST(ActionPlanCoding, PlanDecodingCases) {
  const Value full = toValue(samplePlan());
  const auto plan = [&](const Value& json) { return fromValue<ActionPlan>(json); };

  // Required does not mean filled: both lists may be empty, yet leaving out either key is refused
  // further down.
  EXPECT_TRUE(plan(replacing(full, {"preflight"}, Value(Value::Array{}))).preflight.empty());
  EXPECT_TRUE(plan(replacing(full, {"affectedResources"}, Value(Value::Array{}))).affectedResources.empty());
  // The rollback plan is the opposite case, where null and a missing key both mean there is none.
  EXPECT_FALSE(plan(replacing(full, {"rollbackPlan"}, Value())).rollbackPlan);
  EXPECT_FALSE(plan(without(full, {"rollbackPlan"})).rollbackPlan);
  // The added key is dropped without an error, and the result still equals the sample plan.
  EXPECT_EQ(plan(replacing(full, {"unknown"}, Value("x"))), samplePlan());

  Value::Array steps = *full.find("steps")->asArray();
  // Placed second, between valid steps, so the expected index is 1. One unknown step refuses the
  // whole plan; it is not skipped while the others are kept.
  steps.insert(steps.begin() + 1, step("launch_rocket", object({})));

  struct Case {
    const char* name;
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // An optional rollback plan may be absent, but once present it has to be complete, so its
  // missing summary is an error at `rollbackPlan.summary`. Raw values are case-sensitive, which is
  // why "High" fails where "high" would pass.
  const std::vector<Case> refusals = {
      {"no preflight", without(full, {"preflight"}), DecodingErrorKind::keyNotFound, "preflight"},
      {"no affected resources", without(full, {"affectedResources"}), DecodingErrorKind::keyNotFound,
       "affectedResources"},
      {"rollback plan without summary", without(full, {"rollbackPlan", "summary"}), DecodingErrorKind::keyNotFound,
       "rollbackPlan.summary"},
      {"one unknown step among valid ones", replacing(full, {"steps"}, Value(steps)), DecodingErrorKind::dataCorrupted,
       "steps[1].kind"},
      {"capitalised risk", replacing(full, {"risk"}, Value("High")), DecodingErrorKind::dataCorrupted, "risk"},
      {"null summary", replacing(full, {"summary"}, Value()), DecodingErrorKind::valueNotFound, "summary"},
  };
  for (const Case& c : refusals) EXPECT_TRUE(failsToDecode<ActionPlan>(c.json, c.kind, c.path)) << c.name;
}

TEST(ActionPlanVocabulary, ResourcesAndCapabilities) {
  // An empty value is accepted, since the carried text is not checked; the kind is, and "Repo"
  // with a capital is refused below.
  const ResourceRef repo = fromValue<ResourceRef>(object({{"kind", Value("repo")}, {"value", Value("")}}));
  EXPECT_EQ(repo, (ResourceRef{ResourceRefKind::repo, ""}));
  EXPECT_TRUE(failsToDecode<ResourceRef>(object({{"kind", Value("Repo")}, {"value", Value("")}}),
                                         DecodingErrorKind::dataCorrupted, "kind"));
  EXPECT_TRUE(failsToDecode<ResourceRef>(object({{"kind", Value("repo")}}), DecodingErrorKind::keyNotFound, "value"));

  EXPECT_EQ(support::json::encode(CapabilityID{"calendar.write"}), "\"calendar.write\"");
  // An empty capability name decodes, unlike an empty URL, which the step cases above refuse.
  EXPECT_EQ(support::json::decode<CapabilityID>("\"\""), CapabilityID{""});

  // Three entries give two elements: the repeated url reference collapses, while the repo one
  // stays apart because the kind takes part in equality, though the text is the same.
  const std::unordered_set<ResourceRef> refs = {
      {ResourceRefKind::url, "a"}, {ResourceRefKind::repo, "a"}, {ResourceRefKind::url, "a"}};
  EXPECT_EQ(refs.size(), 2u);
  const PreflightCheck check = samplePlan().preflight[0];
  // Only the rule that equal values hash alike is checked, using a copy; nothing is asserted about
  // checks that differ.
  EXPECT_EQ(std::hash<PreflightCheck>{}(check), std::hash<PreflightCheck>{}(PreflightCheck(check)));
}

}  // namespace
}  // namespace kivo::runner
