// The metadata that stamps an autonomy snapshot with the contract it follows, and the one pure
// evaluator that grades it before a consumer acts on the snapshot. The evaluator reads no clock,
// keeps no state and never fails: every defect of its input becomes a graded result.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(AutonomyStateContractStatus,
                         (current, "current"),
                         (aging, "aging"),
                         (stale, "stale"),
                         (legacy, "legacy"),
                         (invalid, "invalid"),
                         (incompatible, "incompatible"));

SUPPORT_JSON_STRING_ENUM(AutonomyStateContractReason,
                         (unknownAuthority, "unknown_authority"),
                         (malformedMetadata, "malformed_metadata"),
                         (invalidGeneratedAt, "invalid_generated_at"),
                         (futureSkew, "future_skew"),
                         (wrongContract, "wrong_contract"),
                         (wrongAuthority, "wrong_authority"),
                         (wrongScope, "wrong_scope"),
                         (wrongWorkspace, "wrong_workspace"),
                         (futureMajor, "future_major"),
                         (minorVersionUnnegotiated, "minor_version_unnegotiated"),
                         (replayed, "replayed"),
                         (superseded, "superseded"),
                         (stale, "stale"));

// Every field of the three metadata records is optional: a missing key or null leaves it absent,
// and only a value of the wrong JSON type fails decoding. Completeness is the evaluator's concern.
struct AutonomyStateContractVersion {
  std::optional<std::int64_t> major = std::nullopt;
  std::optional<std::int64_t> minor = std::nullopt;

  friend bool operator==(const AutonomyStateContractVersion&, const AutonomyStateContractVersion&) = default;
};
BOOST_DESCRIBE_STRUCT(AutonomyStateContractVersion, (), (major, minor))
SUPPORT_JSON_DECLARE(AutonomyStateContractVersion);

struct AutonomyStateContractScope {
  std::optional<std::string> kind = std::nullopt;  // "host" or "workspace"
  std::optional<std::string> workspaceID = std::nullopt;

  friend bool operator==(const AutonomyStateContractScope& a, const AutonomyStateContractScope& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(AutonomyStateContractScope, (), (kind, workspaceID))
SUPPORT_JSON_DECLARE(AutonomyStateContractScope);

struct AutonomyStateContract {
  std::optional<std::string> contractID = std::nullopt;
  std::optional<AutonomyStateContractVersion> version = std::nullopt;
  std::optional<std::string> authority = std::nullopt;
  std::optional<std::string> producerInstanceID = std::nullopt;  // a UUID in its 36-character text form
  std::optional<std::int64_t> revision = std::nullopt;           // 1 ... maxSafeRevision
  std::optional<std::string> generatedAt = std::nullopt;         // ISO 8601 internet date-time
  std::optional<AutonomyStateContractScope> scope = std::nullopt;

  static constexpr std::int64_t currentMajor = 1;
  static constexpr std::int64_t currentMinor = 0;
  static constexpr double futureSkewSeconds = 5;
  static constexpr double hostCurrentSeconds = 45;
  static constexpr double hostStaleSeconds = 90;
  static constexpr double workspaceCurrentSeconds = 12;
  static constexpr double workspaceStaleSeconds = 45;
  static constexpr std::int64_t maxSafeRevision = 9'007'199'254'740'991;  // 2^53 - 1

  static constexpr std::string_view snapshotContractID = "korvane.autonomy.snapshot";
  static constexpr std::string_view snapshotAuthority = "korvane.macos.autonomy-runtime";
  static constexpr std::string_view remoteContractID = "korvane.autonomy.remote";
  static constexpr std::string_view remoteAuthority = "korvane.macos.service-host";
  static constexpr std::string_view workspaceSyncContractID = "korvane.workspace.sync";
  static constexpr std::string_view workspaceSyncAuthority = "korvane.workspace.sync-store";

  // Every field present; the version passed last.
  static AutonomyStateContract make(std::string contractID, std::string authority, std::string producerInstanceID,
                                    std::int64_t revision, std::string generatedAt, AutonomyStateContractScope scope,
                                    AutonomyStateContractVersion version);

  friend bool operator==(const AutonomyStateContract& a, const AutonomyStateContract& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(AutonomyStateContract, (),
                      (contractID, version, authority, producerInstanceID, revision, generatedAt, scope))
SUPPORT_JSON_DECLARE(AutonomyStateContract);

// The grade of one snapshot's metadata; never serialised.
struct AutonomyStateContractEvaluation {
  AutonomyStateContractStatus status = AutonomyStateContractStatus::invalid;
  bool readable = true;
  bool actionable = false;  // only current and aging snapshots may be acted on
  std::optional<AutonomyStateContractReason> reason = std::nullopt;
  std::optional<double> ageSeconds = std::nullopt;  // now - generatedAt, once computed
  std::optional<AutonomyStateContract> metadata = std::nullopt;

  friend bool operator==(const AutonomyStateContractEvaluation&, const AutonomyStateContractEvaluation&) = default;
};

struct AutonomyStateContractEvaluator {
  AutonomyStateContractEvaluator() = delete;

  // Applies the checks in their fixed order; the first that decides ends the evaluation. Texts
  // compare under canonical equivalence and case-sensitively, so one producer UUID written in two
  // letter cases names two producers. Times compare and subtract in whole nanoseconds; only a
  // non-finite `now`, or an age beyond 64-bit nanoseconds, is subtracted in doubles. An age that
  // cannot be known (a NaN `now`) grades stale.
  static AutonomyStateContractEvaluation evaluate(const std::optional<AutonomyStateContract>& metadata,
                                                  std::string_view expectedContractID,
                                                  const std::optional<std::string>& expectedWorkspaceID,
                                                  support::Date now,
                                                  const std::optional<AutonomyStateContract>& previousAccepted,
                                                  const std::optional<std::string>& payloadUpdatedAt,
                                                  bool requirePayloadTimestampMatch);
};

}  // namespace kivo
