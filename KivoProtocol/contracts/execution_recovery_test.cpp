/*
 * Checks the recovery evaluator against a table of expected decisions, states and reasons, then
 * looks closer at approvals, context validation and the JSON form of a result. Cases start from
 * shared fixtures, and small helpers change just the aspect a case is about. Each table row runs
 * through both evaluate and evaluateRestart. Reasons are compared as whole strings, so a reworded
 * message in the evaluator fails here until the expected text follows.
 */
#include "KivoProtocol/contracts/execution_recovery.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using D = KivoExecutionRecoveryDecision;
using S = KivoExecutionCheckpointState;
using E = KivoExecutionEffectClass;
using V = KivoExecutionVerificationState;
using testing::hexDigest;

constexpr std::int64_t kMaxSafe = 9'007'199'254'740'991;
const std::string kApprovalScope = hexDigest('7');

// One row of the rule table. Checkpoint and context are held by value, so a builder can push a row
// and go on changing its local copy for the next.
struct EvaluationCase {
  std::string name;
  KivoExecutionCheckpoint checkpoint;
  KivoExecutionRecoveryContext context;
  KivoExecutionRecoveryEvaluation expected;
};

// Sets only the state and effect class and adds no proof, so rows that need one start from
// provenCheckpoint instead.
KivoExecutionCheckpoint inState(S state, E effect) {
  KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
  checkpoint.state = state;
  checkpoint.effectClass = effect;
  return checkpoint;
}

// Needs a checkpoint that already holds a proof, since the optional is dereferenced. The argument
// is taken by value, so the caller's fixture stays as it was.
KivoExecutionCheckpoint reconciled(KivoExecutionCheckpoint checkpoint) {
  checkpoint.verificationProof->reconciliationID = "reconciliation-1";
  return checkpoint;
}

// An awaiting-approval checkpoint whose approval matches approvalContext().
KivoExecutionCheckpoint awaitingApproval(KivoExecutionApprovalState state) {
  // With the non-idempotent class, a pending result shows that the effect class plays no part in
  // the approval rule.
  KivoExecutionCheckpoint checkpoint = inState(S::awaitingApproval, E::externalNonIdempotent);
  checkpoint.approval = {state, "approval-1", kApprovalScope, testing::kActionHash, "2025-01-31T12:00:00.000Z"};
  return checkpoint;
}

// Matches awaitingApproval in id, scope and revision and leaves the two times to the case. Passing
// nullopt for one of them picks which time the evaluator reads.
KivoExecutionRecoveryContext approvalContext(std::optional<std::string> currentTime, std::optional<std::string> now) {
  KivoExecutionRecoveryContext context = testing::matchingContext();
  context.approvalValid = true;
  context.approvalID = "approval-1";
  context.approvalScopeHash = kApprovalScope;
  context.approvalActionRevisionHash = testing::kActionHash;
  context.currentTime = std::move(currentTime);
  context.now = std::move(now);
  return context;
}

KivoExecutionRecoveryContext withContractHash(std::string hash) {
  KivoExecutionRecoveryContext context = testing::matchingContext();
  context.contractHash = std::move(hash);
  return context;
}

// The blocked state here replaces the checkpoint's own, unlike in the stale and terminal rows,
// which keep it.
const KivoExecutionRecoveryEvaluation kInvalid{D::blocked, S::blocked,
                                               "checkpoint or recovery context failed contract validation"};
const KivoExecutionRecoveryEvaluation kApprovalGone{D::blocked, S::blocked,
                                                    "approval is no longer valid for this checkpoint"};
const KivoExecutionRecoveryEvaluation kApprovalPending{D::pendingApproval, S::awaitingApproval,
                                                       "approval remains pending for the same checkpoint"};
const KivoExecutionRecoveryEvaluation kPureChanged{D::reverify, S::verifying,
                                                   "pure completion fingerprints changed or are incomplete"};
const KivoExecutionRecoveryEvaluation kConsequential{D::reverify, S::verifying,
                                                     "consequential completion must be re-verified"};

std::vector<EvaluationCase> ruleTable() {
  const auto ctx = testing::matchingContext();
  std::vector<EvaluationCase> cases;

  // Rules 1 to 3, before the state table.
  {
    // Breaks two rules at once: an empty runID, and generation 7 against 8. Getting the invalid
    // result and not the stale one fixes the order of the first two checks.
    auto invalid = inState(S::started, E::pure);
    invalid.runID = "";
    invalid.generation = 7;
    auto other = ctx;
    other.currentGeneration = 8;
    cases.push_back({"invalid checkpoint wins over stale generation", invalid, other, kInvalid});
  }
  {
    auto badContext = ctx;
    badContext.currentGeneration = -1;
    cases.push_back({"invalid context", inState(S::started, E::pure), badContext, kInvalid});
    badContext.currentGeneration = kMaxSafe + 1;
    cases.push_back({"context generation past 2^53-1", inState(S::started, E::pure), badContext, kInvalid});
  }
  {
    // Generation 7 against 8 and an open cleanup both apply. The stale rule wins and hands back
    // interrupted, where the cleanup rule would have returned blocked.
    auto stale = inState(S::interrupted, E::pure);
    stale.generation = 7;
    stale.cancellation.cleanup = KivoExecutionCleanupState::unresolved;
    stale.cancellation.unresolved = true;
    auto later = ctx;
    later.currentGeneration = 8;
    cases.push_back({"stale generation keeps state, even with unresolved cleanup",
                     stale,
                     later,
                     {D::rejectStaleGeneration, S::interrupted, "checkpoint generation is stale and cannot publish"}});
    auto verified = testing::provenCheckpoint(S::verified, E::pure);
    // Here the checkpoint is one ahead of the caller, not behind, and is still called stale,
    // because the generations must be equal. Both values lie at the top of the allowed range, so
    // validation lets them through to that rule.
    verified.generation = kMaxSafe;
    later.currentGeneration = kMaxSafe - 1;
    cases.push_back({"stale verified checkpoint",
                     verified,
                     later,
                     {D::rejectStaleGeneration, S::verified, "checkpoint generation is stale and cannot publish"}});
  }
  {
    // Without the open cleanup this checkpoint would be reused, so the row shows the cancellation
    // rule overriding a full proof.
    auto unresolved = testing::provenCheckpoint(S::verified, E::pure);
    unresolved.cancellation.cleanup = KivoExecutionCleanupState::unresolved;
    unresolved.cancellation.unresolved = true;
    cases.push_back(
        {"unresolved cancellation",
         unresolved,
         ctx,
         {D::blocked, S::blocked, "cancellation cleanup is unresolved and cannot be replayed automatically"}});
  }

  // In-flight states.
  for (const S state : {S::started, S::interrupted, S::reconciling, S::needsReconciliation}) {
    // Four states are crossed with five effect classes, which makes 20 rows. In each state the
    // non-idempotent row is blocked and the other four ask for reconciliation.
    const std::string name(support::json::rawValue(state));
    cases.push_back({name + " non-idempotent",
                     inState(state, E::externalNonIdempotent),
                     ctx,
                     {D::blocked, S::blocked, "unknown non-idempotent effect requires manual reconciliation"}});
    for (const E effect : {E::pure, E::localReversible, E::localConsequential, E::externalIdempotent}) {
      cases.push_back({name + " " + std::string(support::json::rawValue(effect)),
                       inState(state, effect),
                       ctx,
                       {D::reconcile, S::reconciling, "in-flight checkpoint must be reconciled before retry"}});
    }
  }

  // Completed.
  cases.push_back(
      {"completed pure with bound proof and exact fingerprints",
       testing::provenCheckpoint(S::completed, E::pure),
       ctx,
       {D::reuse, S::completed, "pure completion matches all input, action, contract, and environment fingerprints"}});
  {
    // An absent hash counts as a changed one: the context offers no environment hash to compare,
    // so reuse is refused.
    auto lacking = ctx;
    lacking.environmentHash.reset();
    cases.push_back({"completed pure, context lacks a fingerprint", testing::provenCheckpoint(S::completed, E::pure),
                     lacking, kPureChanged});
    cases.push_back({"completed pure, contract changed", testing::provenCheckpoint(S::completed, E::pure),
                     withContractHash(hexDigest('9')), kPureChanged});
    // Expecting the changed result and not the invalid one shows that a passed state with no proof
    // gets through validation and is caught only by the proof check.
    auto noProof = inState(S::completed, E::pure);
    noProof.verificationState = V::passed;
    cases.push_back({"completed pure passed without proof", noProof, ctx, kPureChanged});
    cases.push_back({"completed pure not verified", inState(S::completed, E::pure), ctx, kPureChanged});
  }
  // Proof and fingerprints match in full here, yet the answer is reverify; the same fixture with
  // the pure class gives reuse.
  for (const E effect : {E::localReversible, E::localConsequential, E::externalIdempotent}) {
    cases.push_back({"completed " + std::string(support::json::rawValue(effect)),
                     testing::provenCheckpoint(S::completed, effect), ctx, kConsequential});
  }
  // The reconciliation id lifts this class from blocked to reverify, and no further. The next two
  // rows lack the id or the whole proof, and both get the same blocked answer.
  cases.push_back({"completed non-idempotent with reconciled proof",
                   reconciled(testing::provenCheckpoint(S::completed, E::externalNonIdempotent)), ctx, kConsequential});
  cases.push_back({"completed non-idempotent, proof without reconciliation",
                   testing::provenCheckpoint(S::completed, E::externalNonIdempotent),
                   ctx,
                   {D::blocked, S::blocked, "non-idempotent completion has no evidence of the observed effect"}});
  cases.push_back({"completed non-idempotent without proof",
                   inState(S::completed, E::externalNonIdempotent),
                   ctx,
                   {D::blocked, S::blocked, "non-idempotent completion has no evidence of the observed effect"}});

  // Verified.
  cases.push_back({"verified non-idempotent with reconciled proof",
                   reconciled(testing::provenCheckpoint(S::verified, E::externalNonIdempotent)),
                   ctx,
                   {D::blocked, S::verified,
                    "verified non-idempotent checkpoint requires independently validated reconciliation authority"}});
  // Like the row above, this one is blocked and stays verified. Only the reason tells a caller
  // whether a reconciliation was bound.
  cases.push_back({"verified non-idempotent without reconciliation",
                   testing::provenCheckpoint(S::verified, E::externalNonIdempotent),
                   ctx,
                   {D::blocked, S::verified, "verified non-idempotent checkpoint requires reconciliation binding"}});
  // A completed step of this class is only re-verified, but once verified it may be reused.
  cases.push_back({"verified local reversible, exact fingerprints",
                   testing::provenCheckpoint(S::verified, E::localReversible),
                   ctx,
                   {D::reuse, S::verified, "verified terminal checkpoint retains bound proof and exact fingerprints"}});
  cases.push_back({"verified local reversible, contract changed",
                   testing::provenCheckpoint(S::verified, E::localReversible),
                   withContractHash(hexDigest('9')),
                   {D::blocked, S::verified,
                    "verified terminal checkpoint proof or fingerprints are not valid for this generation"}});

  // Awaiting approval.
  cases.push_back({"pending approval still authorised", awaitingApproval(KivoExecutionApprovalState::pending),
                   approvalContext("2025-01-31T11:59:59Z", std::nullopt), kApprovalPending});
  cases.push_back({"approved approval is no longer pending", awaitingApproval(KivoExecutionApprovalState::approved),
                   approvalContext("2025-01-31T11:59:59Z", std::nullopt), kApprovalGone});

  // Verifying is answered without a look at the effect class, so even the non-idempotent class
  // isn't blocked.
  cases.push_back({"verifying non-idempotent",
                   inState(S::verifying, E::externalNonIdempotent),
                   ctx,
                   {D::reverify, S::verifying, "verification was in flight when execution stopped"}});
  // The expected state is the loop's own, which shows that failed and cancelled aren't rewritten
  // to blocked.
  for (const S state : {S::failed, S::cancelled, S::blocked}) {
    cases.push_back({std::string(support::json::rawValue(state)),
                     inState(state, E::pure),
                     ctx,
                     {D::blocked, state, "terminal checkpoint cannot be replayed automatically"}});
  }
  return cases;
}

TEST(ExecutionRecoveryEvaluator, RuleTable) {
  for (const EvaluationCase& c : ruleTable()) {
    EXPECT_EQ(KivoExecutionCheckpointEvaluator::evaluate(c.checkpoint, c.context), c.expected) << c.name;
    EXPECT_EQ(c.checkpoint.evaluateRestart(c.context), c.expected) << c.name;
  }
}

TEST(ExecutionRecoveryEvaluator, ApprovalAuthority) {
  struct Case {
    const char* name;
    KivoExecutionCheckpoint checkpoint;
    KivoExecutionRecoveryContext context;
    // True expects the pending result, false the one rejection result, which is the same whatever
    // part of the authority failed.
    bool pending;
  };
  const auto pending = awaitingApproval(KivoExecutionApprovalState::pending);
  // Starts from a context one second before expiry that would be accepted, so the change passed in
  // is what decides the case.
  const auto modified = [&](auto change) {
    auto context = approvalContext("2025-01-31T11:59:59Z", std::nullopt);
    change(context);
    return context;
  };
  const auto checkpointWith = [&](auto change) {
    auto checkpoint = pending;
    change(checkpoint);
    return checkpoint;
  };
  // Against the expiry of 12:00:00Z, 13:59:59+02:00 is 11:59:59Z and passes, while 14:00:00+02:00
  // is exactly the expiry and fails. Where both times are given, now at 11:00 would pass, but
  // currentTime at 12:30 decides. In the case of an approval for another revision, approval and
  // context move to the same digest, so only the comparison with the checkpoint's own revision can
  // fail.
  const Case cases[] = {
      {"one second before expiry", pending, approvalContext("2025-01-31T11:59:59Z", std::nullopt), true},
      {"at expiry", pending, approvalContext("2025-01-31T12:00:00Z", std::nullopt), false},
      {"after expiry", pending, approvalContext("2025-01-31T12:00:01Z", std::nullopt), false},
      {"fractional current time just before", pending, approvalContext("2025-01-31T11:59:59.999Z", std::nullopt), true},
      {"offset zone", pending, approvalContext("2025-01-31T13:59:59+02:00", std::nullopt), true},
      {"offset zone at expiry", pending, approvalContext("2025-01-31T14:00:00+02:00", std::nullopt), false},
      {"now decides without currentTime", pending, approvalContext(std::nullopt, "2025-01-31T11:00:00Z"), true},
      {"currentTime preferred over now", pending, approvalContext("2025-01-31T12:30:00Z", "2025-01-31T11:00:00Z"),
       false},
      {"no current time at all", pending, approvalContext(std::nullopt, std::nullopt), false},
      {"caller says approval invalid", pending, modified([](auto& c) { c.approvalValid = false; }), false},
      {"other approval id", pending, modified([](auto& c) { c.approvalID = "approval-2"; }), false},
      {"other scope", pending, modified([](auto& c) { c.approvalScopeHash = hexDigest('8'); }), false},
      {"other approved revision", pending, modified([](auto& c) { c.approvalActionRevisionHash = hexDigest('8'); }),
       false},
      {"context lacks approval id", pending, modified([](auto& c) { c.approvalID.reset(); }), false},
      {"approval lacks expiry", checkpointWith([](auto& c) { c.approval.expiresAt.reset(); }),
       approvalContext("2025-01-31T11:59:59Z", std::nullopt), false},
      {"approval for another revision", checkpointWith([](auto& c) { c.approval.actionRevisionHash = hexDigest('8'); }),
       modified([](auto& c) { c.approvalActionRevisionHash = hexDigest('8'); }), false},
      {"checkpoint lacks action revision", checkpointWith([](auto& c) { c.actionRevisionHash.reset(); }),
       approvalContext("2025-01-31T11:59:59Z", std::nullopt), false},
  };
  for (const Case& c : cases) {
    const auto evaluation = KivoExecutionCheckpointEvaluator::evaluate(c.checkpoint, c.context);
    EXPECT_EQ(evaluation, c.pending ? kApprovalPending : kApprovalGone) << c.name;
  }
}

TEST(ExecutionRecoveryContext, ValidatesPresentFieldsInOrder) {
  using Outcome = std::optional<Error>;
  const auto with = [](auto change) {
    KivoExecutionRecoveryContext context;
    change(context);
    return testing::validationError(context);
  };
  // Nothing is required: absent hashes, ids and times pass, and the default generation 0 is in
  // range.
  EXPECT_EQ(with([](auto&) {}), Outcome());
  EXPECT_EQ(with([](auto& c) { c.currentGeneration = kMaxSafe; }), Outcome());
  EXPECT_EQ(with([](auto& c) { c.currentGeneration = kMaxSafe + 1; }), Error::invalidField("currentGeneration"));
  EXPECT_EQ(with([](auto& c) { c.currentGeneration = -1; }), Error::invalidField("currentGeneration"));
  // Two bad fields from opposite ends of the order; inputHash is named because it is checked
  // first.
  EXPECT_EQ(with([](auto& c) {
              c.inputHash = "x";
              c.now = "x";
            }),
            Error::invalidField("inputHash"));
  EXPECT_EQ(with([](auto& c) { c.actionRevisionHash = "x"; }), Error::invalidField("actionRevisionHash"));
  EXPECT_EQ(with([](auto& c) { c.contractHash = "x"; }), Error::invalidField("contractHash"));
  EXPECT_EQ(with([](auto& c) { c.environmentHash = "x"; }), Error::invalidField("environmentHash"));
  EXPECT_EQ(with([](auto& c) { c.approvalID = "-x"; }), Error::invalidField("approvalID"));
  EXPECT_EQ(with([](auto& c) { c.approvalScopeHash = "x"; }), Error::invalidField("approvalScopeHash"));
  EXPECT_EQ(with([](auto& c) { c.approvalActionRevisionHash = "x"; }),
            Error::invalidField("approvalActionRevisionHash"));
  EXPECT_EQ(with([](auto& c) { c.currentTime = "x"; }), Error::invalidField("currentTime"));
  EXPECT_EQ(with([](auto& c) { c.now = "x"; }), Error::invalidField("now"));
}

TEST(ExecutionRecoveryEvaluation, PlainKeyedJSON) {
  const KivoExecutionRecoveryEvaluation evaluation{D::pendingApproval, S::awaitingApproval, "any reason"};
  const std::string json = support::json::encode(evaluation);
  // Keys come out in the order the header describes them, and enum values use their table spelling
  // with underscores.
  EXPECT_EQ(json, R"({"decision":"pending_approval","resultingState":"awaiting_approval","reason":"any reason"})");
  // The unknown key is ignored, where the strict placement records would refuse it.
  EXPECT_EQ(support::json::decode<KivoExecutionRecoveryEvaluation>(
                R"({"decision":"reuse","resultingState":"verified","reason":"r","extra":null})"),
            (KivoExecutionRecoveryEvaluation{D::reuse, S::verified, "r"}));
  // reason has a default in the struct, yet an absent key is still an error.
  EXPECT_THROW(
      support::json::decode<KivoExecutionRecoveryEvaluation>(R"({"decision":"reuse","resultingState":"verified"})"),
      support::json::DecodingError);
  // pendingApproval is the enumerator's name and not its JSON spelling, pending_approval, so it is
  // refused.
  EXPECT_THROW(support::json::decode<KivoExecutionRecoveryEvaluation>(
                   R"({"decision":"pendingApproval","resultingState":"verified","reason":"r"})"),
               support::json::DecodingError);
}

}  // namespace
}  // namespace kivo
