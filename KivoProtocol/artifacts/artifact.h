// The artifact record: one produced piece of work with its links, tags, privacy posture and
// times, and optionally its media, preview, specification, lifecycle, evidence, promotion and
// rollback. validate() binds these to each other and to the artifact's identity; it runs as the
// last step of reading and before anything is written, so an invalid artifact neither enters
// nor leaves in JSON. Dates are written as ISO 8601 UTC text with milliseconds; one outside the
// years 0001 to 9999, which no reader takes back, is refused before anything is written
// (support::json::EncodingError "Invalid artifact timestamp" at its key).
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "KivoProtocol/artifacts/artifact_evidence.h"
#include "KivoProtocol/artifacts/artifact_kind.h"
#include "KivoProtocol/artifacts/artifact_promotion.h"
#include "KivoProtocol/artifacts/artifact_spec.h"
#include "KivoProtocol/artifacts/media_artifact_reference.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoArtifact {
  static constexpr std::string_view contractName = "artifact";
  static constexpr std::size_t maxBodyLength = 1'000'000;

  std::string id;
  std::string title;
  KivoArtifactKind kind = KivoArtifactKind::plan;
  KivoArtifactSource source = KivoArtifactSource::manual;
  std::string body;
  std::optional<std::string> linkedMissionID;
  std::optional<std::string> linkedReceiptID;
  std::optional<std::string> linkedWorkpadPageID;
  std::vector<std::string> tags;
  KivoArtifactPrivacyPosture privacyPosture = KivoArtifactPrivacyPosture::localOnly;
  std::optional<std::string> exportPath;
  std::int64_t version = 1;
  support::Date createdAt;
  support::Date updatedAt;
  std::optional<KivoMediaArtifactReference> media;
  std::optional<std::string> previewPNGBase64;
  std::optional<KivoArtifactSpec> spec;
  std::optional<KivoArtifactLifecycle> lifecycle;
  std::optional<KivoArtifactEvidence> evidence;
  std::optional<KivoArtifactPromotionMetadata> promotion;
  std::optional<KivoArtifactRollbackMetadata> rollback;

  KivoArtifact() = default;
  // Every field but the preview, which is set afterwards; `version` is stored as at least 1.
  // Checks nothing else.
  KivoArtifact(std::string id, std::string title, KivoArtifactKind kind, KivoArtifactSource source, std::string body,
               std::optional<std::string> linkedMissionID, std::optional<std::string> linkedReceiptID,
               std::optional<std::string> linkedWorkpadPageID, std::vector<std::string> tags,
               KivoArtifactPrivacyPosture privacyPosture, std::optional<std::string> exportPath, std::int64_t version,
               support::Date createdAt, support::Date updatedAt,
               std::optional<KivoMediaArtifactReference> media = std::nullopt,
               std::optional<KivoArtifactSpec> spec = std::nullopt,
               std::optional<KivoArtifactLifecycle> lifecycle = std::nullopt,
               std::optional<KivoArtifactEvidence> evidence = std::nullopt,
               std::optional<KivoArtifactPromotionMetadata> promotion = std::nullopt,
               std::optional<KivoArtifactRollbackMetadata> rollback = std::nullopt);

  // Throws KivoArtifactContractValidationError for the first broken rule.
  void validate() const;
  friend bool operator==(const KivoArtifact& a, const KivoArtifact& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifact, (),
                      (id, title, kind, source, body, linkedMissionID, linkedReceiptID, linkedWorkpadPageID, tags,
                       privacyPosture, exportPath, version, createdAt, updatedAt, media, previewPNGBase64, spec,
                       lifecycle, evidence, promotion, rollback))
// Writing throws the bare KivoArtifactContractValidationError of an invalid artifact.
SUPPORT_JSON_DECLARE(KivoArtifact);

}  // namespace kivo
