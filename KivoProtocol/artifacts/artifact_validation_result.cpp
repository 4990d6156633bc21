/*
 * Checks a validation report in two stages. validate() applies the length, list, hash and
 * timestamp rules to every status, then demands more of a passed report: passed components, passed
 * checks, and the same set of IDs in the checks as in the two proof lists. validateBinding() runs
 * that first, validates the contract, and then compares a passed report with the contract's IDs
 * and the caller's artifact, spec and hash. Both are const, return nothing and signal refusal by
 * throwing the first rule broken, so the order of the tests decides which error a caller sees.
 */
#include "KivoProtocol/artifacts/artifact_validation_result.h"

#include <set>

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace {

using Error = KivoArtifactContractValidationError;
using Limits = KivoArtifactContractLimits;
using Status = KivoArtifactValidationStatus;

// One text serves each binding mismatch, so the error doesn't tell which value differed. The tests
// compare it word for word.
constexpr std::string_view kUnboundProof = "validation proof is not bound to the declared spec and evidence hash";

// Keeps order and repeats, because the callers look for duplicates before they turn the list into
// a set.
std::vector<std::string> checkIDsOf(const std::vector<KivoArtifactValidationCheckResult>& checks) {
  std::vector<std::string> ids;
  ids.reserve(checks.size());
  for (const KivoArtifactValidationCheckResult& check : checks) ids.push_back(check.checkID);
  return ids;
}

// Neither list is deduplicated, so an ID present in both a and b shows up as a duplicate in the
// result.
std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// True for an empty list, which is why validate() tests checks.empty() separately.
bool allPassed(const std::vector<KivoArtifactValidationCheckResult>& checks) {
  for (const KivoArtifactValidationCheckResult& check : checks) {
    if (check.status != Status::passed) return false;
  }
  return true;
}

// An absent value matches nothing, not even an empty expected text.
bool presentAndEqual(const std::optional<std::string>& value, std::string_view expected) {
  return value && sameArtifactText(*value, expected);
}

}  // namespace

void KivoArtifactValidationCheckResult::validate() const {
  requireCharacterLength(checkID, Limits::maxIDLength, "checkResult.checkID");
  requireCharacterLength(summary, Limits::maxTextLength, "checkResult.summary");
}

void KivoArtifactValidationResult::validate() const {
  requireCharacterLength(summary, Limits::maxTextLength, "validation.summary");
  // List sizes are tested before the elements, so an overlong list is reported as such even when
  // its entries are invalid too.
  if (checks.size() > Limits::maxListCount) throw Error::invalidField("validation.checks");
  if (structuralCheckIDs.size() > Limits::maxListCount) throw Error::invalidField("validation.structuralCheckIDs");
  if (semanticRequirementIDs.size() > Limits::maxListCount) {
    throw Error::invalidField("validation.semanticRequirementIDs");
  }
  for (const KivoArtifactValidationCheckResult& check : checks) check.validate();
  for (const std::string& id : structuralCheckIDs) {
    requireCharacterLength(id, Limits::maxIDLength, "validation.structuralCheckID");
  }
  for (const std::string& id : semanticRequirementIDs) {
    requireCharacterLength(id, Limits::maxIDLength, "validation.semanticRequirementID");
  }
  requireCharacterLengthIfPresent(artifactID, Limits::maxIDLength, "validation.artifactID");
  requireCharacterLengthIfPresent(specID, Limits::maxIDLength, "validation.specID");
  if (validatedHash) validateArtifactHash(*validatedHash, "validation.validatedHash");
  requireCharacterLengthIfPresent(verifierID, Limits::maxIDLength, "validation.verifierID");
  requireCharacterLengthIfPresent(verifierVersion, Limits::maxIDLength, "validation.verifierVersion");
  if (validatedAt) validateArtifactTimestamp(*validatedAt, "validation.validatedAt");

  // The rules below apply to passed only. A failed or partial report may carry duplicate IDs,
  // mixed component statuses or no verifier.
  if (status != Status::passed) return;
  if (structuralStatus != Status::passed || semanticStatus != Status::passed) {
    throw Error::invalidCombination("passed requires both component statuses passed");
  }
  if (checks.empty() || !allPassed(checks)) {
    throw Error::invalidCombination("passed requires all validation checks passed");
  }
  const std::vector<std::string> checkIDs = checkIDsOf(checks);
  const std::vector<std::string> proofIDs = joined(structuralCheckIDs, semanticRequirementIDs);
  // Sets alone would hide repeats: checks c1, c1 and proof c1 both give {c1}. With duplicates
  // excluded, checks c1, s1 match structural c1 plus semantic s1 one to one.
  if (hasEquivalentDuplicates(checkIDs) || hasEquivalentDuplicates(proofIDs) ||
      canonicalTextSet(checkIDs) != canonicalTextSet(proofIDs)) {
    throw Error::invalidCombination("passed requires structural and semantic proof IDs bound to checks");
  }
  // verifierVersion isn't in this list: a passed report may leave it out.
  if (!artifactID || !specID || !validatedHash || !verifierID || !validatedAt) {
    throw Error::invalidCombination("passed requires artifactID, specID, validatedHash, verifierID, and validatedAt");
  }
}

void KivoArtifactValidationResult::validateBinding(const KivoArtifactValidationContract& contract,
                                                   std::string_view expectedArtifactID, std::string_view expectedSpecID,
                                                   std::string_view evidenceHash) const {
  // Both validations come before the status test, so an invalid contract is refused even for a
  // failed report.
  validate();
  contract.validate();
  if (status != Status::passed) return;

  const auto unbound = [] { return Error::invalidCombination(std::string(kUnboundProof)); };
  // Without this, a contract with two requirements and no IDs for them could be matched by a
  // report that covers its structural checks alone.
  if (contract.semanticRequirementIDs.size() != contract.semanticRequirements.size()) throw unbound();
  if (!presentAndEqual(artifactID, expectedArtifactID)) throw unbound();
  if (!presentAndEqual(specID, expectedSpecID)) throw unbound();
  if (!presentAndEqual(validatedHash, evidenceHash)) throw unbound();

  std::vector<std::string> contractIDs;
  // Takes each structural check whatever its required flag, so a report must also cover the
  // optional ones.
  for (const KivoArtifactValidationCheck& check : contract.structuralChecks) contractIDs.push_back(check.id);
  contractIDs.insert(contractIDs.end(), contract.semanticRequirementIDs.begin(), contract.semanticRequirementIDs.end());
  const std::vector<std::string> checkIDs = checkIDsOf(checks);
  const std::vector<std::string> proofIDs = joined(structuralCheckIDs, semanticRequirementIDs);
  if (hasEquivalentDuplicates(checkIDs) || hasEquivalentDuplicates(proofIDs) || hasEquivalentDuplicates(contractIDs)) {
    throw unbound();
  }
  const std::set<std::string> checkSet = canonicalTextSet(checkIDs);
  // The sets must be equal, so an extra check is refused just as a missing one is. Which proof
  // list holds an ID makes no difference.
  if (checkSet != canonicalTextSet(proofIDs) || checkSet != canonicalTextSet(contractIDs)) throw unbound();
  if (!allPassed(checks)) throw unbound();
}

bool operator==(const KivoArtifactValidationCheckResult& a, const KivoArtifactValidationCheckResult& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactValidationResult& a, const KivoArtifactValidationResult& b) {
  return support::json::canonicalEqual(a, b);
}

// A nested check is validated by its own codec, so its error carries the name
// validation.checkResult rather than validation.result.
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactValidationCheckResult);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactValidationResult);

}  // namespace kivo
