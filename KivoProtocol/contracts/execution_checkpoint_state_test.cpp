/*
 * Checks the transition rules and raw value tables of the checkpoint enumerations. The allowed
 * moves are written out a second time as sets, and each pair of states is run through
 * allowsTransition and compared with them, so a change to a rule must be made in both places. The
 * pairs come from allCases, which reads the raw value tables; a state missing from its table would
 * therefore go untested as a target. Further tests pin the terminal states and the exact spelling
 * of raw values.
 */
#include "KivoProtocol/contracts/execution_checkpoint_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kivo {
namespace {

using S = KivoExecutionCheckpointState;
using T = KivoExecutionTeardownState;

// Allowed targets besides the state itself, written out as the rule states them.
struct CheckpointRow {
  // The state itself is left out of allowed; the tests add the rule that staying put is permitted.
  S from;
  std::set<S> allowed;
};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::vector<CheckpointRow>& checkpointTable() {
  static const std::vector<CheckpointRow> rows = {
      {S::started,
       {S::completed, S::interrupted, S::reconciling, S::needsReconciliation, S::awaitingApproval, S::verifying,
        S::failed, S::cancelled, S::blocked}},
      {S::completed, {S::verifying, S::verified, S::reconciling, S::needsReconciliation, S::failed, S::blocked}},
      {S::interrupted, {S::reconciling, S::needsReconciliation, S::cancelled, S::failed, S::blocked}},
      {S::reconciling,
       {S::started, S::completed, S::verifying, S::verified, S::needsReconciliation, S::failed, S::cancelled,
        S::blocked}},
      {S::verified, {}},
      {S::awaitingApproval, {S::started, S::interrupted, S::failed, S::cancelled, S::blocked}},
      {S::verifying,
       {S::verified, S::completed, S::interrupted, S::reconciling, S::needsReconciliation, S::failed, S::cancelled,
        S::blocked}},
      {S::failed, {}},
      {S::cancelled, {}},
      {S::needsReconciliation,
       {S::started, S::completed, S::verifying, S::verified, S::reconciling, S::failed, S::cancelled, S::blocked}},
      {S::blocked, {}},
  };
  return rows;
}

TEST(ExecutionCheckpointState, TransitionTableCoversEveryPair) {
  // Stops the test if a state was added to the enum's table without a row here. With 11 rows and
  // 11 cases, the loops below check 121 pairs.
  ASSERT_EQ(checkpointTable().size(), support::json::allCases<S>().size());
  for (const CheckpointRow& row : checkpointTable()) {
    for (const S to : support::json::allCases<S>()) {
      // A set holds a value at most once, so count gives 0 or 1. For started to started the first
      // operand already makes the result true.
      const bool expected = row.from == to || row.allowed.count(to) == 1;
      EXPECT_EQ(allowsTransition(row.from, to), expected)
          << support::json::rawValue(row.from) << " -> " << support::json::rawValue(to);
    }
  }
}

TEST(ExecutionCheckpointState, TerminalStatesHaveNoWayOut) {
  const std::set<S> terminal = {S::verified, S::failed, S::cancelled, S::blocked};
  for (const S state : support::json::allCases<S>()) {
    EXPECT_EQ(isTerminal(state), terminal.count(state) == 1) << support::json::rawValue(state);
  }
  // Being terminal does not forbid staying put; only moves to another state are refused.
  EXPECT_TRUE(allowsTransition(S::verified, S::verified));
  // Work that has completed can no longer be cancelled or started again directly, though it can
  // still fail or be blocked.
  EXPECT_FALSE(allowsTransition(S::completed, S::cancelled));
  EXPECT_FALSE(allowsTransition(S::completed, S::started));
  EXPECT_FALSE(allowsTransition(S::started, S::verified));
  EXPECT_FALSE(allowsTransition(S::awaitingApproval, S::completed));
}

// Same method as the checkpoint test: 6 rows by 6 cases give 36 pairs. The set for completed is
// empty, so only completed to completed is expected to pass.
TEST(ExecutionTeardownState, TransitionTableCoversEveryPair) {
  struct Row {
    T from;
    std::set<T> allowed;
  };
  const Row rows[] = {
      {T::notStarted, {T::requested}},
      {T::requested, {T::inProgress, T::failed, T::unresolved}},
      {T::inProgress, {T::completed, T::failed, T::unresolved}},
      {T::completed, {}},
      {T::failed, {T::requested}},
      {T::unresolved, {T::requested}},
  };
  for (const Row& row : rows) {
    for (const T to : support::json::allCases<T>()) {
      const bool expected = row.from == to || row.allowed.count(to) == 1;
      EXPECT_EQ(allowsTransition(row.from, to), expected)
          << support::json::rawValue(row.from) << " -> " << support::json::rawValue(to);
    }
  }
}

TEST(ExecutionCheckpointEnumerations, RawValuesAreExactAndCaseSensitive) {
  EXPECT_EQ(support::json::rawValue(S::awaitingApproval), "awaiting_approval");
  EXPECT_EQ(support::json::rawValue(S::needsReconciliation), "needs_reconciliation");
  EXPECT_EQ(support::json::rawValue(KivoExecutionEffectClass::externalNonIdempotent), "external_non_idempotent");
  EXPECT_EQ(support::json::rawValue(KivoExecutionVerificationState::reverifyRequired), "reverify_required");
  EXPECT_EQ(support::json::rawValue(KivoExecutionApprovalState::notRequired), "not_required");
  EXPECT_EQ(support::json::rawValue(KivoExecutionCleanupState::inProgress), "in_progress");
  EXPECT_EQ(support::json::rawValue(T::notStarted), "not_started");
  EXPECT_EQ(support::json::rawValue(KivoExecutionReferenceKind::receipt), "receipt");

  EXPECT_EQ(support::json::fromRawValue<S>("awaiting_approval"), S::awaitingApproval);
  // The enumerator's own name is not a raw value, a capital letter breaks the match, and a hyphen
  // does not stand in for an underscore. Each miss gives an empty optional and no error.
  EXPECT_EQ(support::json::fromRawValue<S>("awaitingApproval"), std::nullopt);
  EXPECT_EQ(support::json::fromRawValue<S>("Verified"), std::nullopt);
  EXPECT_EQ(support::json::fromRawValue<KivoExecutionVerificationState>("not-run"), std::nullopt);
  EXPECT_EQ(support::json::fromRawValue<KivoExecutionVerificationState>("not_run"),
            KivoExecutionVerificationState::notRun);

  // Every raw value reads back as its own case.
  for (const S state : support::json::allCases<S>())
    EXPECT_EQ(support::json::fromRawValue<S>(support::json::rawValue(state)), state);
  // Would fail if two cases shared one string, because at least one of them would read back as the
  // other.
  for (const T state : support::json::allCases<T>())
    EXPECT_EQ(support::json::fromRawValue<T>(support::json::rawValue(state)), state);
}

}  // namespace
}  // namespace kivo
