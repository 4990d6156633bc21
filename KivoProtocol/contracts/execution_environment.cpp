/*
 * Checks one environment record from top to bottom and throws at the first broken rule, so a
 * caller learns of one error at a time. The nested policies check themselves first. The teardown
 * rules come later because they compare the state, the evidence and the reference list with each
 * other.
 */
#include "KivoProtocol/contracts/execution_environment.h"

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/json/codec.h"

namespace kivo {

void KivoExecutionEnvironment::validate() const {
  using Error = KivoExecutionCheckpointValidationError;
  if (schemaVersion != currentSchemaVersion) throw Error::unsupportedSchemaVersion(schemaVersion);
  validateIdentifier(environmentID, "environmentID");
  validateSHA256Hex(environmentHash, "environmentHash");
  roots.validate();
  pathSafetyPolicy.validate();
  executableAllowlist.validate();
  networkPolicy.validate();
  secretPolicy.validate();
  resourcePolicy.validate();
  if (cancellationHandle) cancellationHandle->validate();
  if (static_cast<std::int64_t>(evidenceReferences.size()) > KivoExecutionCheckpointLimits::maxListCount) {
    throw Error::invalidField("evidenceReferences");
  }
  for (const auto& reference : evidenceReferences) reference.validate();
  // This works one way: evidence may be present in the other states too, but completed cannot
  // stand without it.
  if (teardownState == KivoExecutionTeardownState::completed && !teardownEvidence) {
    throw Error::invalidCombination("completed teardown requires verifier-bound evidence");
  }
  if (teardownEvidence) {
    teardownEvidence->validate();
    // Well-formed evidence still fails here unless this environment's own reference list binds its
    // ID and hash.
    if (!bindsEvidenceReference(evidenceReferences, teardownEvidence->referenceID, teardownEvidence->contentHash)) {
      throw Error::invalidCombination("teardown evidence must bind an evidence/receipt reference hash");
    }
  }
  if (createdAt) validateTimestamp(*createdAt, "createdAt");
  if (updatedAt) validateTimestamp(*updatedAt, "updatedAt");
}

KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionEnvironment);

}  // namespace kivo
