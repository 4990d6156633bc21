// The runner lease that the host application records in a plan's execution journal, and the
// receipt that answers a plan cancellation. Both runner programs read the lease in exactly this
// JSON form: keys are the field names, unknown keys ignored at every level, optional fields absent
// when missing or null, every other key required, enumeration raw values equal to the case names.
// Nothing here judges a lease's contents; the readers do.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner {

// The decoder matches raw values exactly: "cancel_requested" and "CancelRequested" are both
// refused as dataCorrupted. The test pins the order of the cases as well as their text, so a new
// or renamed case means changing its list too. No transition rules are kept here.
SUPPORT_JSON_STRING_ENUM(RunnerLeaseState,
                         (prepared, "prepared"),
                         (dispatching, "dispatching"),
                         (running, "running"),
                         (cancelRequested, "cancelRequested"),
                         (draining, "draining"),
                         (verifying, "verifying"),
                         (completed, "completed"),
                         (failed, "failed"),
                         (cancelled, "cancelled"),
                         (partial, "partial"),
                         (unresolved, "unresolved"),
                         (retired, "retired"));

// Stored beside the lease's state, not derived from it: nothing here makes a completed lease
// terminal, so code that changes one has to consider the other.
SUPPORT_JSON_STRING_ENUM(RunnerLeaseRetentionClass,
                         (terminal, "terminal"),
                         (unresolved, "unresolved"),
                         (active, "active"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationRequester,
                         (local, "local"),
                         (cli, "cli"),
                         (kivoHub, "kivoHub"),
                         (shutdown, "shutdown"),
                         (timeout, "timeout"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationDurability,
                         (durable, "durable"),
                         (nonDurable, "nonDurable"));

// The lease's own cleanup words. The receipt uses a different set, RunnerCancellationCleanup, so a
// value has to be mapped, not copied: "hardStop" here is spelt "hardStopped" there, and
// "cooperative" has no namesake.
SUPPORT_JSON_STRING_ENUM(RunnerCleanupState,
                         (notRequested, "notRequested"),
                         (cooperative, "cooperative"),
                         (hardStop, "hardStop"),
                         (verified, "verified"),
                         (unresolved, "unresolved"));

// Five cases against the receipt's three. RunnerCancellationEffect shares only none, partial and
// unknown, so dispatched and completed need a deliberate choice when a receipt is filled from a
// lease.
SUPPORT_JSON_STRING_ENUM(RunnerEffectState,
                         (none, "none"),
                         (dispatched, "dispatched"),
                         (completed, "completed"),
                         (partial, "partial"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationAcceptance,
                         (durable, "durable"),
                         (nonDurable, "nonDurable"),
                         (notFound, "notFound"),
                         (staleGeneration, "staleGeneration"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationUnderlyingWork,
                         (notStarted, "notStarted"),
                         (running, "running"),
                         (stopped, "stopped"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationCleanup,
                         (notNeeded, "notNeeded"),
                         (observed, "observed"),
                         (hardStopped, "hardStopped"),
                         (unresolved, "unresolved"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationEffect,
                         (none, "none"),
                         (partial, "partial"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(RunnerCancellationRetry,
                         (allowedOnlyAfterNewPlan, "allowedOnlyAfterNewPlan"),
                         (blockedUntilReconciled, "blockedUntilReconciled"));

// The helper process a lease was issued to.
struct RunnerHelperIdentity {
  support::Uuid helperInstanceID;
  std::string bundleID;
  std::string bundleRevision;
  // Signed 32 bits, and the decoder keeps to that range: -2147483648 is read, while 2147483648,
  // one past the maximum, is refused as dataCorrupted at helper.pid.
  std::optional<std::int32_t> pid;
  // Seconds and microseconds are separate optional keys, so one can be present without the other;
  // a reader that needs the full start time has to test both.
  std::optional<std::uint64_t> startTimeSeconds;
  std::optional<std::uint64_t> startTimeMicroseconds;
  std::string launchNonceDigest;
  // The initializer serves records built in code. It is no fallback for decoding: JSON without
  // this key fails with keyNotFound at helper.directChild.
  bool directChild = false;

  bool operator==(const RunnerHelperIdentity&) const = default;
};
// Boost.Describe knows only the members named here. A field added to the struct but not to this
// list would count in operator== and yet be invisible to code that works from the description, so
// the two have to change together.
BOOST_DESCRIBE_STRUCT(RunnerHelperIdentity, (),
                      (helperInstanceID, bundleID, bundleRevision, pid, startTimeSeconds, startTimeMicroseconds,
                       launchNonceDigest, directChild))
SUPPORT_JSON_DECLARE(RunnerHelperIdentity);

// By default nothing is requested and the details are absent. `requested` and the optional fields
// are independent members, so the type itself allows a request without a sequence or date.
struct RunnerCancellationState {
  bool requested = false;
  std::optional<std::uint64_t> requestSequence;
  std::optional<support::Date> requestedAt;
  std::optional<RunnerCancellationRequester> requestedBy;
  std::optional<support::Date> observedAt;
  RunnerCancellationDurability durability = RunnerCancellationDurability::nonDurable;

  bool operator==(const RunnerCancellationState&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunnerCancellationState, (),
                      (requested, requestSequence, requestedAt, requestedBy, observedAt, durability))
SUPPORT_JSON_DECLARE(RunnerCancellationState);

struct RunnerCleanupEvidence {
  RunnerCleanupState state = RunnerCleanupState::notRequested;
  std::optional<support::Date> deadline;
  std::optional<support::Date> observedAt;
  std::optional<std::string> reasonCode;

  bool operator==(const RunnerCleanupEvidence&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunnerCleanupEvidence, (), (state, deadline, observedAt, reasonCode))
SUPPORT_JSON_DECLARE(RunnerCleanupEvidence);

struct RunnerEffectEvidence {
  // Starts at unknown, not none: evidence that was not filled in does not claim that nothing
  // happened.
  RunnerEffectState state = RunnerEffectState::unknown;
  std::string verification;  // free text
  std::optional<std::string> evidenceID;

  bool operator==(const RunnerEffectEvidence&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunnerEffectEvidence, (), (state, verification, evidenceID))
SUPPORT_JSON_DECLARE(RunnerEffectEvidence);

// One snapshot of a lease. The cancellation, cleanup and effect objects are required even when
// they hold just their defaults, while helper may be missing as a whole.
struct RunnerLeaseRecord {
  std::int64_t schemaVersion = 1;  // carried, never compared by the decoder
  support::Uuid planID;
  support::Uuid leaseID;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  support::Uuid cancellationID;
  std::string planDigest;
  std::string authorizationDigest;
  RunnerLeaseState state = RunnerLeaseState::prepared;
  std::optional<std::int64_t> currentStepIndex;
  std::optional<std::string> currentCommandID;
  std::optional<std::string> currentCommandDigest;
  // When present, its own required keys apply, so a helper object without directChild makes the
  // whole lease fail to decode.
  std::optional<RunnerHelperIdentity> helper;
  RunnerCancellationState cancellation;
  RunnerCleanupEvidence cleanup;
  RunnerEffectEvidence effect;
  std::uint64_t lastEventSequence = 0;
  support::Date startedAt;
  support::Date updatedAt;
  std::optional<support::Date> terminalAt;
  RunnerLeaseRetentionClass retentionClass = RunnerLeaseRetentionClass::active;

  // Compares member by member, dates included, so two leases that differ by a millisecond in
  // updatedAt are unequal.
  bool operator==(const RunnerLeaseRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunnerLeaseRecord, (),
                      (schemaVersion, planID, leaseID, generation, revision, cancellationID, planDigest,
                       authorizationDigest, state, currentStepIndex, currentCommandID, currentCommandDigest, helper,
                       cancellation, cleanup, effect, lastEventSequence, startedAt, updatedAt, terminalAt,
                       retentionClass))
SUPPORT_JSON_DECLARE(RunnerLeaseRecord);

// The answer to one plan cancellation request.
struct RunnerCancellationReceipt {
  support::Uuid planID;
  support::Uuid leaseID;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  // The starting values from here to retry claim no success: not found, work unknown, cleanup
  // unresolved, effect unknown, retry blocked. Read leaseState with care, since it is not optional
  // and says prepared until it is set, even beside notFound.
  RunnerCancellationAcceptance accepted = RunnerCancellationAcceptance::notFound;
  RunnerLeaseState leaseState = RunnerLeaseState::prepared;
  RunnerCancellationUnderlyingWork underlyingWork = RunnerCancellationUnderlyingWork::unknown;
  RunnerCancellationCleanup cleanup = RunnerCancellationCleanup::unresolved;
  RunnerCancellationEffect effect = RunnerCancellationEffect::unknown;
  RunnerCancellationRetry retry = RunnerCancellationRetry::blockedUntilReconciled;
  std::string nextAction;

  bool operator==(const RunnerCancellationReceipt&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunnerCancellationReceipt, (),
                      (planID, leaseID, generation, revision, accepted, leaseState, underlyingWork, cleanup, effect,
                       retry, nextAction))
SUPPORT_JSON_DECLARE(RunnerCancellationReceipt);

}  // namespace kivo::runner
