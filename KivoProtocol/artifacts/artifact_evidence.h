// The proof behind an artifact: the produced file (where, what type, digest, size, shape), how
// it was made, how it was validated, and optional staging, promotion and rollback notes. It
// validates itself and all its parts, and never lets its own promotion claim to be finished.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "KivoProtocol/artifacts/artifact_evidence_metadata.h"
#include "KivoProtocol/artifacts/artifact_promotion.h"
#include "KivoProtocol/artifacts/artifact_validation_result.h"
#include "Support/json/declare.h"

namespace kivo {

struct KivoArtifactEvidence {
  static constexpr std::string_view contractName = "evidence";
  static constexpr std::string_view jsonDefaultedFields[] = {"shape"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  std::string artifactID;
  KivoArtifactLocalReference localReference;
  std::string mimeType;
  std::string sha256;
  std::int64_t sizeBytes = 0;
  KivoArtifactShapeMetadata shape;
  KivoArtifactProvenance provenance;
  KivoArtifactValidationResult validation;
  std::optional<KivoArtifactStagingMetadata> staging;
  std::optional<KivoArtifactPromotionMetadata> promotion;  // never authoritative
  std::optional<KivoArtifactRollbackMetadata> rollback;

  void validate() const;
  friend bool operator==(const KivoArtifactEvidence& a, const KivoArtifactEvidence& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactEvidence, (),
                      (artifactID, localReference, mimeType, sha256, sizeBytes, shape, provenance, validation, staging,
                       promotion, rollback))
SUPPORT_JSON_DECLARE(KivoArtifactEvidence);

}  // namespace kivo
