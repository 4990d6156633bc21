// The runner service's answer to one workspace mutation request (what happened, what changed on
// disk, identities and hashes before and after, verification, rollback and recovery, error code
// and message), and the cancellation of an in-flight request with its answer.
// Plain values coded like the request: unknown keys ignored, optional fields absent when missing
// or null, every other key required; no reader checks `schemaVersion`.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/uuid/uuid.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(WorkspaceMutationOutcome,
                         (committed, "committed"),
                         (rejected, "rejected"),
                         (cancelled, "cancelled"),
                         (partial, "partial"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(WorkspaceMutationSideEffect,
                         (none, "none"),
                         (attempted, "attempted"),
                         (committed, "committed"),
                         (partial, "partial"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(WorkspaceMutationVerification,
                         (notRun, "not_run"),
                         (passed, "passed"),
                         (failed, "failed"),
                         (unknown, "unknown"));

// The type of both `rollback` and `recovery`.
SUPPORT_JSON_STRING_ENUM(WorkspaceMutationRecovery,
                         (notAttempted, "not_attempted"),
                         (notAvailable, "not_available"),
                         (reconcileByIdentity, "reconcile_by_identity"),
                         (reconcileByHash, "reconcile_by_hash"));

struct WorkspaceMutationResponse {
  std::int64_t schemaVersion = 1;
  support::Uuid requestID;
  support::Uuid planID;
  std::string stableStepID;
  WorkspaceMutationOperation operation = WorkspaceMutationOperation::create;
  WorkspaceMutationOutcome outcome = WorkspaceMutationOutcome::unknown;
  WorkspaceMutationSideEffect sideEffect = WorkspaceMutationSideEffect::unknown;
  std::optional<WorkspaceMutationIdentity> beforeTargetIdentity;
  std::optional<WorkspaceMutationIdentity> afterTargetIdentity;
  std::optional<WorkspaceMutationIdentity> beforeSourceIdentity;
  std::optional<WorkspaceMutationIdentity> afterSourceIdentity;
  std::optional<std::string> beforeTargetHash;
  std::optional<std::string> afterTargetHash;
  std::optional<std::string> beforeSourceHash;
  std::optional<std::string> afterSourceHash;
  std::int64_t bytes = 0;
  WorkspaceMutationVerification verification = WorkspaceMutationVerification::notRun;
  WorkspaceMutationRecovery rollback = WorkspaceMutationRecovery::notAttempted;
  WorkspaceMutationRecovery recovery = WorkspaceMutationRecovery::notAttempted;
  WorkspaceMutationProvenance provenance;
  std::optional<std::string> errorCode;  // free text; the runner service's codes are snake_case
  std::optional<std::string> errorMessage;

  bool operator==(const WorkspaceMutationResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationResponse, (),
                      (schemaVersion, requestID, planID, stableStepID, operation, outcome, sideEffect,
                       beforeTargetIdentity, afterTargetIdentity, beforeSourceIdentity, afterSourceIdentity,
                       beforeTargetHash, afterTargetHash, beforeSourceHash, afterSourceHash, bytes, verification,
                       rollback, recovery, provenance, errorCode, errorMessage))
SUPPORT_JSON_DECLARE(WorkspaceMutationResponse);

// Asks the runner service to cancel the request with this (`requestID`, `cancellationID`) pair.
struct WorkspaceMutationCancellationRequest {
  std::int64_t schemaVersion = 1;
  support::Uuid requestID;
  support::Uuid cancellationID;

  bool operator==(const WorkspaceMutationCancellationRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationCancellationRequest, (), (schemaVersion, requestID, cancellationID))
SUPPORT_JSON_DECLARE(WorkspaceMutationCancellationRequest);

// `accepted` says the cancellation was recorded, not that the mutation stopped.
struct WorkspaceMutationCancellationResponse {
  std::int64_t schemaVersion = 1;
  support::Uuid requestID;
  support::Uuid cancellationID;
  bool accepted = false;

  bool operator==(const WorkspaceMutationCancellationResponse&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationCancellationResponse, (), (schemaVersion, requestID, cancellationID, accepted))
SUPPORT_JSON_DECLARE(WorkspaceMutationCancellationResponse);

}  // namespace kivo

// Memberwise hashing, fields in table order; pairs with the memberwise equality.
template <>
struct std::hash<kivo::WorkspaceMutationResponse> {
  std::size_t operator()(const kivo::WorkspaceMutationResponse& value) const noexcept;
};
template <>
struct std::hash<kivo::WorkspaceMutationCancellationRequest> {
  std::size_t operator()(const kivo::WorkspaceMutationCancellationRequest& value) const noexcept;
};
template <>
struct std::hash<kivo::WorkspaceMutationCancellationResponse> {
  std::size_t operator()(const kivo::WorkspaceMutationCancellationResponse& value) const noexcept;
};
