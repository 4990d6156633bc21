// An artifact's promotion, its rollback and the lifecycle stage it is in. A promotion in status
// promoted must be complete and its target hash must equal the independently read-back hash;
// the rules tying these to a specification and evidence are the artifact record's.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

// Reading takes just the quoted text: awaiting_approval is accepted, while the enumerator's
// spelling awaitingApproval is refused. Changing a text therefore changes the JSON form.
SUPPORT_JSON_STRING_ENUM(KivoArtifactPromotionStatus, (notRequested, "not_requested"),
                         (awaitingApproval, "awaiting_approval"), (promoted, "promoted"), (rejected, "rejected"),
                         (failed, "failed"));
// validate() does not tie these to the other rollback fields, so available does not imply that a
// snapshotID is there.
SUPPORT_JSON_STRING_ENUM(KivoArtifactRollbackStatus, (unavailable, "unavailable"), (available, "available"),
                         (applied, "applied"), (failed, "failed"));
// Raw values keep lower camel case.
SUPPORT_JSON_STRING_ENUM(KivoArtifactLifecycle, (designed, "designed"), (generating, "generating"),
                         (rendered, "rendered"), (validating, "validating"), (readyForReview, "readyForReview"),
                         (awaitingPromotion, "awaitingPromotion"), (promoted, "promoted"), (rejected, "rejected"),
                         (cancelled, "cancelled"), (failed, "failed"));

// A default-constructed record is valid: unavailable, with the details absent. Absent and empty
// differ, since a text that is present has to hold at least one character.
struct KivoArtifactRollbackMetadata {
  // Reading reports a failed validate() under this name, which tells a rollback fault from one in
  // the promotion around it.
  static constexpr std::string_view contractName = "rollback";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  KivoArtifactRollbackStatus status = KivoArtifactRollbackStatus::unavailable;
  std::optional<std::string> reference;
  std::optional<std::string> snapshotID;
  std::optional<std::string> summary;
  // Held as text, whose form validate() checks when it is present.
  std::optional<std::string> createdAt;

  void validate() const;
  friend bool operator==(const KivoArtifactRollbackMetadata& a, const KivoArtifactRollbackMetadata& b);
};
// A new member has to be listed here too, or code that walks the described members will miss it.
BOOST_DESCRIBE_STRUCT(KivoArtifactRollbackMetadata, (), (status, reference, snapshotID, summary, createdAt))
SUPPORT_JSON_DECLARE(KivoArtifactRollbackMetadata);

// The fields other than status are optional so that one type serves each stage; validate() demands
// eleven of them once the status is promoted.
struct KivoArtifactPromotionMetadata {
  static constexpr std::string_view contractName = "promotion";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  KivoArtifactPromotionStatus status = KivoArtifactPromotionStatus::notRequested;
  std::optional<std::string> targetReference;
  std::optional<std::string> targetID;
  std::optional<std::string> approvalID;
  std::optional<std::string> approvalActorID;
  // Has to be present when promoted, but validate() does not compare it with targetHash.
  std::optional<std::string> sourceHash;
  std::optional<std::string> targetHash;
  // Has to match targetHash when promoted, letter case included; in the other statuses the two may
  // differ.
  std::optional<std::string> readbackHash;
  std::optional<std::string> targetSnapshotID;
  std::optional<std::string> readbackVerifierID;
  std::optional<std::string> readbackVerifiedAt;
  std::optional<std::string> promotedAt;
  std::optional<std::string> summary;
  // Validated whenever it is present, whatever the status of the promotion.
  std::optional<KivoArtifactRollbackMetadata> rollback;

  void validate() const;
  friend bool operator==(const KivoArtifactPromotionMetadata& a, const KivoArtifactPromotionMetadata& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactPromotionMetadata, (),
                      (status, targetReference, targetID, approvalID, approvalActorID, sourceHash, targetHash,
                       readbackHash, targetSnapshotID, readbackVerifierID, readbackVerifiedAt, promotedAt, summary,
                       rollback))
SUPPORT_JSON_DECLARE(KivoArtifactPromotionMetadata);

}  // namespace kivo
