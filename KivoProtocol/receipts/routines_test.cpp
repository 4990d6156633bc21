/*
 * Checks the structural rules of a procedure, the conditions for an automatic run, and the JSON
 * coding and equality of routine definitions. The helpers build a valid procedure and a definition
 * that may run automatically; the rule tables then apply one edit to a fresh copy and look at the
 * verdict. The coding tests damage the JSON of that same definition and check the error kind and
 * path.
 */
#include "KivoProtocol/receipts/routines.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Sets every text the validity rule requires, so a step from here can fail only through its id,
// its dependencies or a later edit.
KivoRoutineStep step(std::string id, std::vector<std::string> dependsOn = {}) {
  return {.id = std::move(id),
          .toolName = "shell",
          .input = {{"command", "make test"}},
          .dependsOn = std::move(dependsOn),
          .verifierStrategy = "exit_code_zero",
          .expectedOutcome = "tests pass",
          .compatibility = "macos-14"};
}

// Two steps, the second depending on the first, so that the table can break ordering and id rules
// by editing a single field.
KivoRoutineProcedure validProcedure() {
  return {.schemaVersion = 1,
          .steps = {step("a"), step("b", {"a"})},
          .preconditions = {"clean tree"},
          .rollbackPosture = "git revert"};
}

// Meets each condition of canRunAutomatically(). The last run and the revocation reason are left
// absent, and the absent reason is what keeps the routine from counting as revoked.
KivoRoutineDefinition automaticDefinition() {
  return {.id = "routine-1",
          .name = "Run tests",
          .sourceReceiptID = "receipt-1",
          .createdAt = support::Date::fromTimeIntervalSince1970(1'700'000'000),
          .enabled = true,
          .scope = "repo",
          .toolAllowlist = {"shell"},
          .requiredCapabilities = {},
          .approvalLevel = KivoRoutineApprovalLevel::allowLowRisk,
          .verifierStrategy = "tests",
          .procedure = validProcedure()};
}

TEST(KivoRoutineVocabulary, ApprovalLevels) {
  expectRawValues<KivoRoutineApprovalLevel>({"ask_every_time", "allow_low_risk", "manual_only"});
}

TEST(KivoRoutineProcedureValidity, TableOfRules) {
  EXPECT_TRUE(validProcedure().isStructurallyValid());
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each edit works only
    // on the procedure passed to it.
    void (*edit)(KivoRoutineProcedure&);
    bool valid;
  };
  const Case cases[] = {
      {"version 0", [](KivoRoutineProcedure& p) { p.schemaVersion = 0; }, false},
      {"version 2", [](KivoRoutineProcedure& p) { p.schemaVersion = 2; }, false},
      {"no steps", [](KivoRoutineProcedure& p) { p.steps.clear(); }, false},
      {"32 steps",
       [](KivoRoutineProcedure& p) {
         p.steps.clear();
         // The ids s0 to s31 are distinct and have no dependencies, so the step count is the only
         // thing this case puts to the test.
         for (int i = 0; i < 32; ++i) p.steps.push_back(step("s" + std::to_string(i)));
       },
       true},
      {"33 steps",
       [](KivoRoutineProcedure& p) {
         p.steps.clear();
         // One step past the limit of 32, with everything else still valid.
         for (int i = 0; i < 33; ++i) p.steps.push_back(step("s" + std::to_string(i)));
       },
       false},
      {"empty rollback posture", [](KivoRoutineProcedure& p) { p.rollbackPosture.clear(); }, false},
      {"blank rollback posture", [](KivoRoutineProcedure& p) { p.rollbackPosture = " "; }, true},
      {"empty tool", [](KivoRoutineProcedure& p) { p.steps[1].toolName.clear(); }, false},
      {"empty compatibility", [](KivoRoutineProcedure& p) { p.steps[0].compatibility.clear(); }, false},
      {"empty expected outcome", [](KivoRoutineProcedure& p) { p.steps[0].expectedOutcome.clear(); }, false},
      {"verifier passed", [](KivoRoutineProcedure& p) { p.steps[1].verifierStrategy = "passed"; }, false},
      {"verifier Passed", [](KivoRoutineProcedure& p) { p.steps[1].verifierStrategy = "Passed"; }, true},
      {"verifier passed blank", [](KivoRoutineProcedure& p) { p.steps[1].verifierStrategy = "passed "; }, true},
      {"depends on itself", [](KivoRoutineProcedure& p) { p.steps[1].dependsOn = {"b"}; }, false},
      {"depends on later", [](KivoRoutineProcedure& p) { p.steps[0].dependsOn = {"b"}; }, false},
      {"depends on nothing known", [](KivoRoutineProcedure& p) { p.steps[1].dependsOn = {"z"}; }, false},
      {"earlier step twice",
       [](KivoRoutineProcedure& p) {
         // Naming a dependency twice is harmless, because the rule only asks whether each name has
         // been seen before.
         p.steps[1].dependsOn = {"a", "a"};
       },
       true},
      {"same ids", [](KivoRoutineProcedure& p) { p.steps[1].id = "a"; }, false},
      {"canonically equal ids",
       [](KivoRoutineProcedure& p) {
         // The composed and decomposed spellings differ in bytes but share one NFC form, so the
         // second id counts as a duplicate.
         p.steps[0].id = "caf\u00E9";
         p.steps[1].id = "cafe\u0301";
         // The second step depended on "a", which no longer exists after the renaming. Left in
         // place, it would fail the procedure before the duplicate id was reached, and the case
         // would prove nothing about ids.
         p.steps[1].dependsOn.clear();
       },
       false},
      {"33 inputs",
       [](KivoRoutineProcedure& p) {
         for (int i = 0; i < 33; ++i) p.steps[0].input["k" + std::to_string(i)] = "v";
       },
       false},
      {"value of 65536 bytes", [](KivoRoutineProcedure& p) { p.steps[0].input["k"] = std::string(65'536, 'x'); }, true},
      {"value of 65537 bytes", [](KivoRoutineProcedure& p) { p.steps[0].input["k"] = std::string(65'537, 'x'); },
       false},
      {"two-byte character counts two",
       [](KivoRoutineProcedure& p) { p.steps[0].input["k"] = std::string(65'535, 'x') + "\u00E9"; }, false},
      {"long key", [](KivoRoutineProcedure& p) { p.steps[0].input[std::string(100'000, 'k')] = "v"; }, true},
  };
  for (const Case& c : cases) {
    // A new procedure for each case keeps one edit from affecting the next.
    KivoRoutineProcedure procedure = validProcedure();
    c.edit(procedure);
    EXPECT_EQ(procedure.isStructurallyValid(), c.valid) << c.name;
  }
}

TEST(KivoRoutineDefinitionAutomaticRun, TableOfRules) {
  EXPECT_TRUE(automaticDefinition().canRunAutomatically());
  struct Case {
    const char* name;
    void (*edit)(KivoRoutineDefinition&);
  };
  // Each edit breaks one condition of a definition that otherwise passes, so each condition is
  // shown to block by itself. An empty revocation reason blocks too, since its presence is what
  // counts.
  const Case blocked[] = {
      {"disabled", [](KivoRoutineDefinition& d) { d.enabled = false; }},
      {"empty revocation reason", [](KivoRoutineDefinition& d) { d.revocationReason = ""; }},
      {"ask every time", [](KivoRoutineDefinition& d) { d.approvalLevel = KivoRoutineApprovalLevel::askEveryTime; }},
      {"manual only", [](KivoRoutineDefinition& d) { d.approvalLevel = KivoRoutineApprovalLevel::manualOnly; }},
      {"no procedure", [](KivoRoutineDefinition& d) { d.procedure.reset(); }},
      {"invalid procedure", [](KivoRoutineDefinition& d) { d.procedure->steps.clear(); }},
  };
  for (const Case& c : blocked) {
    KivoRoutineDefinition definition = automaticDefinition();
    c.edit(definition);
    EXPECT_FALSE(definition.canRunAutomatically()) << c.name;
  }
}

TEST(KivoRoutineCoding, RoundTripsAndDecodingCases) {
  expectRoundTrips(automaticDefinition());
  // The counterpart of the full definition: no procedure but a last run, so both optional fields
  // are round-tripped present and absent.
  KivoRoutineDefinition bare = automaticDefinition();
  bare.procedure.reset();
  bare.lastRunReceiptID = "receipt-2";
  expectRoundTrips(bare);

  const Value json = toValue(automaticDefinition());
  const auto withoutProcedure = fromValue<KivoRoutineDefinition>(without(json, {"procedure"}));
  EXPECT_FALSE(withoutProcedure.procedure.has_value());
  // An absent optional is left out of the JSON altogether and not written as null.
  EXPECT_EQ(toValue(withoutProcedure).find("procedure"), nullptr);
  // An explicit null reads as absent. If it became an empty text instead, the routine would count
  // as revoked.
  EXPECT_EQ(fromValue<KivoRoutineDefinition>(replacing(json, {"revocationReason"}, Value())), automaticDefinition());
  // enabled and approvalLevel have member initializers in the struct, yet their keys are still
  // required: an initializer is no decoding default.
  for (const char* key : {"id", "createdAt", "enabled", "toolAllowlist", "approvalLevel", "verifierStrategy"}) {
    EXPECT_TRUE(failsToDecode<KivoRoutineDefinition>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // The enumerator's C++ name, a different letter case and an unknown word are all refused, so an
  // unrecognised level never falls back to another one.
  for (const char* level : {"allowLowRisk", "Allow_Low_Risk", "always"}) {
    EXPECT_TRUE(failsToDecode<KivoRoutineDefinition>(replacing(json, {"approvalLevel"}, Value(level)),
                                                     DecodingErrorKind::dataCorrupted, "approvalLevel"));
  }
  // Any version decodes; only the validity rule looks at it.
  const auto future = fromValue<KivoRoutineDefinition>(replacing(json, {"procedure", "schemaVersion"}, Value(99)));
  EXPECT_EQ(future.procedure->schemaVersion, 99);
  // Everything else in this definition allows an automatic run, so the version alone blocks it.
  EXPECT_FALSE(future.canRunAutomatically());
  // A number written as text is a type mismatch and is not converted.
  EXPECT_TRUE(failsToDecode<KivoRoutineDefinition>(replacing(json, {"procedure", "schemaVersion"}, Value("1")),
                                                   DecodingErrorKind::typeMismatch, "procedure.schemaVersion"));
  EXPECT_TRUE(failsToDecode<KivoRoutineDefinition>(without(json, {"procedure", "rollbackPosture"}),
                                                   DecodingErrorKind::keyNotFound, "procedure.rollbackPosture"));
}

TEST(KivoRoutineEquality, CanonicalTextsHashEqually) {
  // The two definitions differ in bytes at the top level and inside a step's input value, so
  // equality has to reach through the nested procedure.
  KivoRoutineDefinition composed = automaticDefinition();
  composed.name = "Caf\u00E9 tests";
  composed.procedure->steps[0].input["note"] = "\u00E9";
  KivoRoutineDefinition decomposed = automaticDefinition();
  decomposed.name = "Cafe\u0301 tests";
  decomposed.procedure->steps[0].input["note"] = "e\u0301";
  EXPECT_EQ(composed, decomposed);
  // Equal values must hash alike, or an unordered container could hold the same routine twice.
  EXPECT_EQ(support::json::CanonicalHash{}(composed), support::json::CanonicalHash{}(decomposed));
  KivoRoutineDefinition later = automaticDefinition();
  // Canonical equality loosens texts only; a changed creation time still makes two definitions
  // differ.
  later.createdAt = later.createdAt.addingTimeInterval(1);
  EXPECT_NE(later, automaticDefinition());
}

}  // namespace
}  // namespace kivo
