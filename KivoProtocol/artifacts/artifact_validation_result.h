// A verifier's report on a produced artifact, and the binding that lets a passed report count as
// proof: it must match the artifact spec's validation contract, the artifact, that artifact spec
// and the evidence's file hash. Construction checks nothing; reading is strict and validates.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "KivoProtocol/artifacts/artifact_spec.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoArtifactValidationStatus, (notRun, "not_run"), (passed, "passed"), (failed, "failed"),
                         (partial, "partial"), (blocked, "blocked"));

// The outcome of one check; its identity in lists is `checkID`.
struct KivoArtifactValidationCheckResult {
  static constexpr std::string_view contractName = "validation.checkResult";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  std::string checkID;
  KivoArtifactValidationStatus status = KivoArtifactValidationStatus::notRun;
  std::string summary;

  void validate() const;
  friend bool operator==(const KivoArtifactValidationCheckResult& a, const KivoArtifactValidationCheckResult& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactValidationCheckResult, (), (checkID, status, summary))
SUPPORT_JSON_DECLARE(KivoArtifactValidationCheckResult);

struct KivoArtifactValidationResult {
  static constexpr std::string_view contractName = "validation.result";
  static constexpr std::string_view jsonDefaultedFields[] = {"checks", "structuralCheckIDs", "semanticRequirementIDs"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  KivoArtifactValidationStatus status = KivoArtifactValidationStatus::notRun;
  KivoArtifactValidationStatus structuralStatus = KivoArtifactValidationStatus::notRun;
  KivoArtifactValidationStatus semanticStatus = KivoArtifactValidationStatus::notRun;
  std::string summary;
  std::vector<KivoArtifactValidationCheckResult> checks;
  std::vector<std::string> structuralCheckIDs;
  std::vector<std::string> semanticRequirementIDs;
  std::optional<std::string> artifactID;
  std::optional<std::string> specID;
  std::optional<std::string> validatedHash;
  std::optional<std::string> verifierID;
  std::optional<std::string> verifierVersion;
  std::optional<std::string> validatedAt;

  void validate() const;
  // Runs validate() and the contract's validate(); a passed result must then be bound to the
  // contract's identifiers, the artifact, its artifact spec and the evidence hash, else
  // invalidCombination("validation proof is not bound to the declared spec and evidence hash").
  void validateBinding(const KivoArtifactValidationContract& contract, std::string_view artifactID,
                       std::string_view specID, std::string_view evidenceHash) const;
  friend bool operator==(const KivoArtifactValidationResult& a, const KivoArtifactValidationResult& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactValidationResult, (),
                      (status, structuralStatus, semanticStatus, summary, checks, structuralCheckIDs,
                       semanticRequirementIDs, artifactID, specID, validatedHash, verifierID, verifierVersion,
                       validatedAt))
SUPPORT_JSON_DECLARE(KivoArtifactValidationResult);

}  // namespace kivo
