// The strict decoding discipline of the execution contracts, as reading rules
// for the JSON codec plus the validate step that runs after a record is read.
//
// Checkpoint family (checkpoint, environment and their evidence and policy
// records): an unknown key throws KivoExecutionCheckpointValidationError
// unknownKey, unwrapped; JSON null under an optional or defaulted field is a
// dataCorrupted error at that key ("explicit null is not accepted; omit the
// field"); a failed validate() becomes a dataCorrupted error with an empty
// path: "Invalid execution contract field <label>: <error text>".
//
// Placement family (placement, host, owner, workspace resource): unknown keys
// as above, every field required, validate() errors pass on unwrapped.
//
// A record opts in with a static `jsonRules` member built here, and its family's
// .cpp (which includes Support/json/codec.h) defines its codec with
// KIVO_STRICT_CHECKPOINT_CODEC or KIVO_STRICT_PLACEMENT_CODEC.
#pragma once

#include <span>
#include <string_view>

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "Support/json/error.h"
#include "Support/json/rules.h"

namespace kivo {

inline constexpr std::string_view kExplicitNullMessage = "explicit null is not accepted; omit the field";

// The onUnknownKey hook of both families: throws unknownKey(<key>).
[[noreturn]] void rejectUnknownContractKey(std::string_view key);

// Rules of a checkpoint-family record; `defaulted` names the non-optional
// fields that take their default member initializer when missing.
constexpr support::json::ReadingRules strictCheckpointRules(std::span<const std::string_view> defaulted = {}) {
  support::json::ReadingRules rules;
  rules.unknownKeys = support::json::UnknownKeys::refuse;
  rules.explicitNull = support::json::ExplicitNull::refuse;
  rules.missingKey = support::json::MissingKey::required;
  rules.defaulted = defaulted;
  rules.explicitNullMessage = kExplicitNullMessage;
  rules.onUnknownKey = &rejectUnknownContractKey;
  return rules;
}

// Rules of a placement-family record: every field required, so a null is the
// codec's own valueNotFound error. `nested` limits the keys of nested objects
// whose record type allows more elsewhere.
constexpr support::json::ReadingRules strictPlacementRules(std::span<const support::json::AllowedKeys> nested = {}) {
  support::json::ReadingRules rules;
  rules.unknownKeys = support::json::UnknownKeys::refuse;
  rules.allowedKeys = nested;
  rules.onUnknownKey = &rejectUnknownContractKey;
  return rules;
}

// The dataCorrupted error, with an empty coding path that stays empty, that
// reports a failed validate() of the record labelled `label`.
support::json::DecodingError wrapContractFieldError(const KivoExecutionCheckpointValidationError& error,
                                                    std::string_view label);

// The validate step of a checkpoint-family record: validate(), wrapped.
template <class Record>
void validateContractRecord(const Record& record) {
  try {
    record.validate();
  } catch (const KivoExecutionCheckpointValidationError& error) {
    throw wrapContractFieldError(error, Record::contractLabel);
  }
}

}  // namespace kivo

// Inside namespace kivo of a family .cpp: the validate step and the codec
// functions that SUPPORT_JSON_DECLARE declared for T.
#define KIVO_STRICT_CHECKPOINT_CODEC(T)                                          \
  void jsonValidate(const T& record) { ::kivo::validateContractRecord(record); } \
  SUPPORT_JSON_DEFINE(T)

#define KIVO_STRICT_PLACEMENT_CODEC(T)                      \
  void jsonValidate(const T& record) { record.validate(); } \
  SUPPORT_JSON_DEFINE(T)
