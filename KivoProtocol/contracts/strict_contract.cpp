/*
 * Builds the two errors that strict decoding reports: an unknown key, thrown as it is, and a
 * validation failure turned into a decoding error that carries the record's label.
 */
#include "KivoProtocol/contracts/strict_contract.h"

#include <string>

#include "Support/json/codec.h"

namespace kivo {

void rejectUnknownContractKey(std::string_view key) {
  throw KivoExecutionCheckpointValidationError::unknownKey(std::string(key));
}

support::json::DecodingError wrapContractFieldError(const KivoExecutionCheckpointValidationError& error,
                                                    std::string_view label) {
  std::string text = "Invalid execution contract field ";
  text += label;
  text += ": ";
  text += error.description();
  return support::json::validationFailure(std::move(text));
}

}  // namespace kivo
