// The seven string enumerations of an execution checkpoint and the lifecycle
// rules of the checkpoint state and the teardown state. Raw values are exact
// and case-sensitive; the tables below list cases in their canonical order.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

// A new case needs more than a line here: a row in the raw value table below, a case in the
// allowsTransition switch, and a mention in isTerminal if nothing may follow it. The pair test
// needs a row as well, because it compares its row count with the number of cases in the table.
enum class KivoExecutionCheckpointState {
  started,
  completed,
  interrupted,
  reconciling,
  verified,
  awaitingApproval,
  verifying,
  failed,
  cancelled,
  needsReconciliation,
  blocked,
};

// A checkpoint decoded without this field gets externalNonIdempotent, the last enumerator.
// Value-initialising the enum yields pure instead, so code that needs the record's default must
// take it from the record and not from this type.
enum class KivoExecutionEffectClass {
  pure,
  localReversible,
  localConsequential,
  externalIdempotent,
  externalNonIdempotent,
};

// Shares the names failed and blocked with the checkpoint state, but as a scoped enum it neither
// converts to nor compares with it. The two are tied by validation: a verified checkpoint must
// carry passed, and passed is rejected on a failed checkpoint.
enum class KivoExecutionVerificationState {
  unknown,
  notRun,
  pending,
  passed,
  failed,
  blocked,
  reverifyRequired,
};

// The record's default is unknown, which stands last here, while a value-initialised variable
// holds notRequired. The two must not be confused: a missing approval field reads as unknown, not
// as an approval that was not needed.
enum class KivoExecutionApprovalState { notRequired, pending, approved, denied, expired, unknown };

// The cancellation part of a checkpoint holds this state next to an unresolved flag, and
// validation rejects a flag that does not match the state. Change the two together.
enum class KivoExecutionCleanupState { notStarted, requested, inProgress, completed, failed, unresolved };

// Same cases and raw values as the cleanup state, but only this one has a
// transition rule.
enum class KivoExecutionTeardownState { notStarted, requested, inProgress, completed, failed, unresolved };

// The kind matters beyond labelling: a checkpoint whose first evidence reference is of kind log
// fails the check that binds its verification proof.
enum class KivoExecutionReferenceKind { output, artifact, evidence, receipt, replay, log, other };

// Raw value tables, found by argument-dependent lookup; their order is the
// order of all cases (support::json::allCases, rawValue, fromRawValue).
constexpr auto jsonEnumValues(KivoExecutionCheckpointState) {
  using S = KivoExecutionCheckpointState;
  // The unnamed parameter serves only to select the overload by type; its value is not read. Being
  // constexpr makes the function implicitly inline, so several source files can include this
  // header. Because the return type is deduced, the body has to be visible before a call.
  // Multi-word cases are spelled with underscores: awaitingApproval becomes awaiting_approval, and
  // the text awaitingApproval does not read back.
  return support::json::enumTable<S>("KivoExecutionCheckpointState", {{S::started, "started"},
                                                                      {S::completed, "completed"},
                                                                      {S::interrupted, "interrupted"},
                                                                      {S::reconciling, "reconciling"},
                                                                      {S::verified, "verified"},
                                                                      {S::awaitingApproval, "awaiting_approval"},
                                                                      {S::verifying, "verifying"},
                                                                      {S::failed, "failed"},
                                                                      {S::cancelled, "cancelled"},
                                                                      {S::needsReconciliation, "needs_reconciliation"},
                                                                      {S::blocked, "blocked"}});
}

constexpr auto jsonEnumValues(KivoExecutionEffectClass) {
  using E = KivoExecutionEffectClass;
  // The strings are what encoded checkpoints contain, so renaming an enumerator is harmless to
  // stored data, but changing a string makes older data unreadable.
  return support::json::enumTable<E>("KivoExecutionEffectClass",
                                     {{E::pure, "pure"},
                                      {E::localReversible, "local_reversible"},
                                      {E::localConsequential, "local_consequential"},
                                      {E::externalIdempotent, "external_idempotent"},
                                      {E::externalNonIdempotent, "external_non_idempotent"}});
}

constexpr auto jsonEnumValues(KivoExecutionVerificationState) {
  using V = KivoExecutionVerificationState;
  // The row order sets the order of all cases, so moving a row changes what a loop over them
  // visits first.
  return support::json::enumTable<V>("KivoExecutionVerificationState", {{V::unknown, "unknown"},
                                                                        {V::notRun, "not_run"},
                                                                        {V::pending, "pending"},
                                                                        {V::passed, "passed"},
                                                                        {V::failed, "failed"},
                                                                        {V::blocked, "blocked"},
                                                                        {V::reverifyRequired, "reverify_required"}});
}

constexpr auto jsonEnumValues(KivoExecutionApprovalState) {
  using A = KivoExecutionApprovalState;
  return support::json::enumTable<A>("KivoExecutionApprovalState", {{A::notRequired, "not_required"},
                                                                    {A::pending, "pending"},
                                                                    {A::approved, "approved"},
                                                                    {A::denied, "denied"},
                                                                    {A::expired, "expired"},
                                                                    {A::unknown, "unknown"}});
}

constexpr auto jsonEnumValues(KivoExecutionCleanupState) {
  using C = KivoExecutionCleanupState;
  // Kept separate from the teardown table with the same strings, since each enum type needs its
  // own overload to be found.
  return support::json::enumTable<C>("KivoExecutionCleanupState", {{C::notStarted, "not_started"},
                                                                   {C::requested, "requested"},
                                                                   {C::inProgress, "in_progress"},
                                                                   {C::completed, "completed"},
                                                                   {C::failed, "failed"},
                                                                   {C::unresolved, "unresolved"}});
}

constexpr auto jsonEnumValues(KivoExecutionTeardownState) {
  using T = KivoExecutionTeardownState;
  return support::json::enumTable<T>("KivoExecutionTeardownState", {{T::notStarted, "not_started"},
                                                                    {T::requested, "requested"},
                                                                    {T::inProgress, "in_progress"},
                                                                    {T::completed, "completed"},
                                                                    {T::failed, "failed"},
                                                                    {T::unresolved, "unresolved"}});
}

constexpr auto jsonEnumValues(KivoExecutionReferenceKind) {
  using K = KivoExecutionReferenceKind;
  return support::json::enumTable<K>("KivoExecutionReferenceKind", {{K::output, "output"},
                                                                    {K::artifact, "artifact"},
                                                                    {K::evidence, "evidence"},
                                                                    {K::receipt, "receipt"},
                                                                    {K::replay, "replay"},
                                                                    {K::log, "log"},
                                                                    {K::other, "other"}});
}

// True for verified, failed, cancelled and blocked.
bool isTerminal(KivoExecutionCheckpointState state) noexcept;

// Whether a step may move from `from` to `to`; staying put is always allowed.
bool allowsTransition(KivoExecutionCheckpointState from, KivoExecutionCheckpointState to) noexcept;
// The way to completed leads through requested and inProgress, one call per step. After failed or
// unresolved the cycle starts over at requested, and completed is final.
bool allowsTransition(KivoExecutionTeardownState from, KivoExecutionTeardownState to) noexcept;

}  // namespace kivo
