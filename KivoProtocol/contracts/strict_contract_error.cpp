/*
 * Builds the contract error values through named factories, with the private constructor storing
 * what they pass. Each factory fills the slot its case uses, either the version or the payload,
 * and leaves the other at 0 or empty, so equality can compare both slots for every case. The
 * description is composed here once, so what() can return a pointer into stored text.
 */
#include "KivoProtocol/contracts/strict_contract_error.h"

#include <utility>

namespace kivo {

KivoExecutionCheckpointValidationError::KivoExecutionCheckpointValidationError(Case kind, std::int64_t version,
                                                                               std::string payload,
                                                                               std::string description)
    : kind_(kind), version_(version), payload_(std::move(payload)), description_(std::move(description)) {}

KivoExecutionCheckpointValidationError KivoExecutionCheckpointValidationError::unsupportedSchemaVersion(
    std::int64_t version) {
  return {Case::unsupportedSchemaVersion, version, std::string(),
          "unsupported execution checkpoint schema version " + std::to_string(version)};
}

KivoExecutionCheckpointValidationError KivoExecutionCheckpointValidationError::unknownKey(std::string key) {
  // Composed before the return, because key is moved from there.
  std::string description = "unknown execution checkpoint key " + key;
  return {Case::unknownKey, 0, std::move(key), std::move(description)};
}

KivoExecutionCheckpointValidationError KivoExecutionCheckpointValidationError::invalidField(std::string field) {
  std::string description = "invalid execution checkpoint field " + field;
  return {Case::invalidField, 0, std::move(field), std::move(description)};
}

KivoExecutionCheckpointValidationError KivoExecutionCheckpointValidationError::invalidCombination(
    std::string sentence) {
  // Copied first, since the return moves sentence into the payload.
  std::string description = sentence;
  return {Case::invalidCombination, 0, std::move(sentence), std::move(description)};
}

}  // namespace kivo
