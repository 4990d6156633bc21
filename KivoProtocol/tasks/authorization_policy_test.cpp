/*
 * Checks the policy's decisions, the corrections made by the make functions and the JSON form of
 * the types. The ladder test starts from a context that runs, changes a few fields per case and
 * compares the whole decision, flattened to one string, with the expected text. The other two
 * tests build values, edit their JSON objects and decode them again, to show which values are
 * corrected, kept or rejected. Each case builds its own context, so the cases do not depend on one
 * another.
 */
#include "KivoProtocol/tasks/authorization_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

// Everything favourable: an explicit, confirmed, verifiable local change in auto-review.
KivoAuthorizationContext favourable() {
  // Undo and reversibility start out false, so the baseline ends in a plain run and the undo cases
  // have to switch both on.
  const KivoActionMetadata metadata =
      KivoActionMetadata::make(KivoActionEffect::localReversibleChange, KivoActionRisk::safeLocal, true, false, false,
                               true, false, false, false, false, false, 1);
  // userConfirmed starts as false, which lets the Safe Mode and consequence cases ask without
  // further setup. The limit of 5 leaves room to test the quantity on both sides of it.
  return KivoAuthorizationContext::make(true, "rename the file", 0.9, true, true, std::nullopt,
                                        KivoActionMode::autoReview, metadata, false, std::nullopt, 1, 5, false, false,
                                        true);
}

// Flattens a decision into one string with a prefix for its kind, so a single comparison covers
// both the kind and all its wording. The expectations inside also run for every ask and block that
// passes through, checking that consequence stays empty and that blocks are hard boundaries.
std::string outcome(const KivoAuthorizationDecision& d) {
  if (d.isRun()) return "run";
  if (const auto* undo = d.runWithUndoPayload()) return "undo:" + undo->undoSummary.value_or("");
  if (const auto* p = d.prompt()) {
    EXPECT_FALSE(p->consequence.has_value());
    return "ask:" + p->title + "|" + p->question + "|" + p->reason + "|" + p->preview;
  }
  // The other three kinds have returned by now, so the block payload is present and the pointer
  // can be dereferenced.
  const auto* b = d.blockPayload();
  EXPECT_TRUE(b->hardBoundary);
  return "block:" + b->reason + "|" + b->nextSafeStep;
}

// Must stay above the strings that append it: globals in one source file are initialised from top
// to bottom. The texts are written out here rather than shared with the policy, so a change of
// wording there fails these tests.
const std::string kScope = "Review the exact target and scope before continuing.";
const std::string kFolder =
    "block:Rilo isn't allowed in that folder yet.|Grant the folder under System > Access > Grant Folder, then ask "
    "again.";
const std::string kSafe =
    "ask:Approve this change|Run this exact action now?|Safe Mode asks before Rilo changes "
    "anything on your Mac.|" +
    kScope;
const std::string kCapability =
    "block:Required access is unavailable.|Grant the required access, then retry the same bounded request.";
const std::string kTarget =
    "ask:Kivo needs one decision|Resolve the target before running this action.|Kivo needs "
    "one exact target so it does not affect the wrong item.|" +
    kScope;
const std::string kScopeAsk =
    "ask:Kivo needs one decision|Confirm the exact scope before running this action.|Kivo "
    "cannot safely extend the requested scope on its own.|" +
    kScope;
const std::string kQuantity =
    "block:The requested quantity exceeds Kivo's bounded action limit.|Reduce the batch size and run the remaining "
    "items as a separate bounded request.";
const std::string kIntent =
    "ask:Kivo needs one decision|Confirm what Kivo should do.|The request is not explicit "
    "enough to authorize a state-changing action.|" +
    kScope;
const std::string kPermission =
    "ask:Grant access before Kivo continues|Grant the required permission?|This action needs access that is not "
    "currently attached to the request.|Review the permission request in System Settings.";
const std::string kConsequence =
    "ask:Review this consequential action|Run this exact action now?|The request identifies the action, but the "
    "final external, sensitive, or irreversible consequence still needs an execution-time choice.|" +
    kScope;
const std::string kVerification =
    "ask:Confirm before running an unverified change|Run this action without a reliable verification step?|Kivo "
    "cannot prove the intended result or safely recover if it fails.|Review the action and its recovery limits.";
const std::string kUndo = "undo:Undo or recovery is available.";

// Cases follow the order of the checks in evaluate. Those that trip two checks at once pin down
// which comes first, and those at a boundary pin down the comparison, such as quantity 5 passing
// and 6 blocking against the limit of 5.
TEST(AuthorizationPolicy, LadderStepByStep) {
  struct Case {
    const char* name;
    // Edits a fresh favourable context in place. Fields are set directly, so values that make
    // would correct, such as a limit of 0 or a confidence of 1.5, reach the policy unchanged.
    std::function<void(KivoAuthorizationContext&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"favourable", [](auto&) {}, "run"},
      {"folder missing", [](auto& c) { c.folderGrantMissing = true; }, kFolder},
      {"folder missing beats everything",
       [](auto& c) {
         // Safe mode and missing capability would each stop the action by themselves; the folder
         // text shows that the folder check comes first.
         c.folderGrantMissing = true;
         c.mode = KivoActionMode::safe;
         c.capabilityAvailable = false;
       },
       kFolder},
      {"folder granted", [](auto& c) { c.folderGrantMissing = false; }, "run"},
      {"safe mode", [](auto& c) { c.mode = KivoActionMode::safe; }, kSafe},
      {"guided is safe", [](auto& c) { c.mode = KivoActionMode::guided; }, kSafe},
      {"safe before capability",
       [](auto& c) {
         // Both checks would fire, and the expected prompt shows that Safe Mode asks before the
         // missing access is reported.
         c.mode = KivoActionMode::safe;
         c.capabilityAvailable = false;
       },
       kSafe},
      {"safe confirmed with undo",
       [](auto& c) {
         // Confirmation clears the Safe Mode check, and the action then goes down the rest of the
         // ladder to the undo result.
         c.mode = KivoActionMode::safe;
         c.userConfirmed = true;
         c.undoAvailable = true;
         c.isReversible = true;
       },
       kUndo},
      {"safe observe",
       [](auto& c) {
         // The mode would ask about a change, but an observing effect is exempt and leaves at the
         // observe exit.
         c.mode = KivoActionMode::safe;
         c.effect = KivoActionEffect::observe;
       },
       "run"},
      {"capability", [](auto& c) { c.capabilityAvailable = false; }, kCapability},
      {"target", [](auto& c) { c.targetResolved = false; }, kTarget},
      {"scope", [](auto& c) { c.scopeResolved = false; }, kScopeAsk},
      {"scope expanded", [](auto& c) { c.expandsRequestedScope = true; }, kScopeAsk},
      {"rate limit", [](auto& c) { c.rateLimitExceeded = true; }, kQuantity},
      {"quantity equal passes", [](auto& c) { c.actionQuantity = 5; }, "run"},
      {"quantity one more blocks", [](auto& c) { c.actionQuantity = 6; }, kQuantity},
      {"decoded limit 0 blocks", [](auto& c) { c.quantityLimit = 0; }, kQuantity},
      {"observe skips intent",
       [](auto& c) {
         // Without the observe effect, the missing request would ask for intent and the missing
         // verification would ask further down. Both are passed over.
         c.effect = KivoActionEffect::observe;
         c.requestedByUser = false;
         c.verificationAvailable = false;
       },
       "run"},
      {"confidence 0.72 passes", [](auto& c) { c.intentConfidence = 0.72; }, "run"},
      {"confidence 0.71999 asks", [](auto& c) { c.intentConfidence = 0.71999; }, kIntent},
      {"confidence NaN asks", [](auto& c) { c.intentConfidence = std::numeric_limits<double>::quiet_NaN(); }, kIntent},
      {"decoded confidence 1.5 passes", [](auto& c) { c.intentConfidence = 1.5; }, "run"},
      {"not requested", [](auto& c) { c.requestedByUser = false; }, kIntent},
      {"saved trust, reversible",
       [](auto& c) {
         // The effect is still localReversibleChange, so saved trust stands in for the missing
         // request.
         c.requestedByUser = false;
         c.matchesSavedTrust = true;
       },
       "run"},
      {"saved trust, irreversible",
       [](auto& c) {
         c.requestedByUser = false;
         c.matchesSavedTrust = true;
         // This effect is outside what trust covers. The answer is the intent prompt, not the
         // consequence prompt, because the intent check comes earlier.
         c.effect = KivoActionEffect::localIrreversibleChange;
       },
       kIntent},
      {"saved trust, sensitive flag",
       [](auto& c) {
         c.requestedByUser = false;
         c.matchesSavedTrust = true;
         // The effect alone would qualify for trust; the flag is what rules it out.
         c.sensitive = true;
       },
       kIntent},
      {"permission",
       [](auto& c) {
         c.requiresNewPermission = true;
         // Confirming the action does not grant access, so the permission prompt still appears.
         c.userConfirmed = true;
       },
       kPermission},
      {"consequential effect", [](auto& c) { c.effect = KivoActionEffect::destructive; }, kConsequence},
      {"consequential flag", [](auto& c) { c.externalCommitment = true; }, kConsequence},
      {"consequence confirmed",
       [](auto& c) {
         // The effect is consequential although no flag is set. With confirmation given,
         // verification available and no undo, the ladder ends in a plain run.
         c.effect = KivoActionEffect::sensitive;
         c.userConfirmed = true;
       },
       "run"},
      {"unverified with undo",
       [](auto& c) {
         // Undo is fully available here, yet the verification check comes first and asks.
         c.verificationAvailable = false;
         c.undoAvailable = true;
         c.isReversible = true;
       },
       kVerification},
      {"undo",
       [](auto& c) {
         c.undoAvailable = true;
         c.isReversible = true;
       },
       kUndo},
      {"undo not reversible", [](auto& c) { c.undoAvailable = true; }, "run"},
  };
  for (const Case& testCase : cases) {
    // None of these three modes is restrictive, so each case must give the same result in all of
    // them.
    for (KivoActionMode mode : {KivoActionMode::autoReview, KivoActionMode::expandedTools, KivoActionMode::custom}) {
      KivoAuthorizationContext context = favourable();
      // The mode is set before the case's change, so the cases about safe and guided mode can
      // override it.
      context.mode = mode;
      testCase.change(context);
      EXPECT_EQ(outcome(KivoAuthorizationPolicy::evaluate(context)), testCase.expected) << testCase.name;
    }
  }
}

// Shows the split between the two ways in: make corrects out-of-range numbers, while decoding
// returns them as written.
TEST(AuthorizationPolicy, MakeCorrectsAndDecodingKeeps) {
  KivoActionMetadata zeroCost = KivoActionMetadata::make(KivoActionEffect::observe, KivoActionRisk::readOnly, true,
                                                         true, true, true, false, false, false, false, false, 0);
  EXPECT_EQ(zeroCost.quantityCost, 1);
  // Varies just the three numbers that make corrects; the rest stays fixed.
  const auto withConfidence = [&](double confidence, std::int64_t quantity, std::int64_t limit) {
    return KivoAuthorizationContext::make(true, "", confidence, true, true, std::nullopt, KivoActionMode::safe,
                                          zeroCost, false, std::nullopt, quantity, limit, false, false, true);
  };
  EXPECT_EQ(withConfidence(1.5, 1, 1).intentConfidence, 1);
  EXPECT_EQ(withConfidence(-0.3, 1, 1).intentConfidence, 0);
  // NaN is unequal even to itself, so it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(withConfidence(std::nan(""), 1, 1).intentConfidence));
  // Quantity 0 and limit -4 are both raised to 1, the limit independently of the quantity.
  EXPECT_EQ(withConfidence(0.5, 0, -4).actionQuantity, 1);
  EXPECT_EQ(withConfidence(0.5, 0, -4).quantityLimit, 1);

  KivoAuthorizationContext raw = favourable();
  // Assigned after make has run, so these out-of-range values survive into the JSON.
  raw.intentConfidence = 1.5;
  raw.quantityLimit = 0;
  Value object = jsonObjectOf(raw);
  // Optionals without a value are left out of the object rather than written as a placeholder.
  EXPECT_FALSE(hasKey(object, "folderGrantMissing"));
  EXPECT_FALSE(hasKey(object, "allowedThingID"));
  const KivoAuthorizationContext decoded = decodeStateCache<KivoAuthorizationContext>(object);
  EXPECT_EQ(decoded.intentConfidence, 1.5);
  EXPECT_EQ(decoded.quantityLimit, 0);
  // The key is present but holds a default Value, and it decodes to the same empty optional as a
  // missing key.
  EXPECT_EQ(decodeStateCache<KivoAuthorizationContext>(withMember(object, "allowedThingID", Value())), raw);
  // The struct's default of false does not make the field optional in JSON; leaving it out is an
  // error that names the key.
  EXPECT_TRUE(failsToDecodeAt<KivoAuthorizationContext>(withoutKey(object, "capabilityAvailable"), Kind::keyNotFound,
                                                        "capabilityAvailable"));
  // "low" is not among the declared risk strings, and an unknown one is rejected rather than
  // mapped to a default.
  EXPECT_TRUE(failsToDecodeAt<KivoAuthorizationContext>(withMember(object, "declaredRisk", Value("low")),
                                                        Kind::dataCorrupted, "declaredRisk"));

  Value metadata = jsonObjectOf(zeroCost);
  // make would turn a cost of 0 into 1, so the 0 is written into the JSON object instead.
  metadata.set("quantityCost", Value(std::int64_t{0}));
  EXPECT_EQ(decodeStateCache<KivoActionMetadata>(metadata).quantityCost, 0);
  expectRoundTrips(zeroCost);
  expectRoundTrips(raw);
}

TEST(AuthorizationPolicy, DecisionJSONForm) {
  // The run alternative has no payload, so the tag is all that is written.
  EXPECT_EQ(support::json::serialize(jsonObjectOf(KivoAuthorizationDecision::run())), R"({"kind":"run"})");
  EXPECT_EQ(support::json::serialize(jsonObjectOf(KivoAuthorizationDecision::runWithUndo(std::nullopt))),
            R"({"kind":"run_with_undo"})");
  const KivoAuthorizationPrompt prompt{"t", "q", "r", "p", std::nullopt};
  // Covers all four kinds, with the optional undo summary and the optional consequence both
  // present and absent.
  const KivoAuthorizationDecision decisions[] = {
      KivoAuthorizationDecision::run(),
      KivoAuthorizationDecision::runWithUndo("Undo or recovery is available."),
      KivoAuthorizationDecision::runWithUndo(std::nullopt),
      KivoAuthorizationDecision::ask(prompt),
      KivoAuthorizationDecision::ask({"t", "q", "r", "p", "c"}),
      KivoAuthorizationDecision::block({"why", "next", true})};
  for (const auto& decision : decisions) expectRoundTrips(decision);

  const Value askObject = jsonObjectOf(KivoAuthorizationDecision::ask(prompt));
  // The tag promises a prompt, so decoding fails at the missing payload key.
  EXPECT_TRUE(failsToDecodeAt<KivoAuthorizationDecision>(withoutKey(askObject, "prompt"), Kind::keyNotFound, "prompt"));
  EXPECT_TRUE(failsToDecodeAt<KivoAuthorizationDecision>(withMember(askObject, "kind", Value("maybe")),
                                                         Kind::dataCorrupted, "kind"));
  EXPECT_TRUE(failsToDecodeAt<KivoAuthorizationDecision>(withoutKey(askObject, "kind"), Kind::keyNotFound, "kind"));
  // The tag alone selects the alternative: the leftover "prompt" member is ignored and the result
  // equals a plain run.
  EXPECT_EQ(decodeStateCache<KivoAuthorizationDecision>(withMember(askObject, "kind", Value("run"))),
            KivoAuthorizationDecision::run());
  // Guards against an equality that ignores which alternative is held, which would make the
  // comparisons above meaningless.
  EXPECT_NE(KivoAuthorizationDecision::ask(prompt), KivoAuthorizationDecision::run());
}

}  // namespace
}  // namespace kivo
