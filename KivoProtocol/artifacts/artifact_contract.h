// What every record of the artifact contract shares: the one rule-violation error, the text
// rules behind each limit, the timestamp and digest checks, and the strict reading discipline
// (explicit null refused, unknown keys ignored, validate() last, a violation wrapped once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/error.h"
#include "Support/json/rules.h"

namespace kivo {

// The rule-violation error of the artifact contract. Equal when case and payload are equal.
class KivoArtifactContractValidationError : public std::exception {
 public:
  enum class Case { invalidField, invalidCombination };

  // `field` is the dotted path of the field that breaks its rule.
  static KivoArtifactContractValidationError invalidField(std::string field);
  // `sentence` is the fixed sentence of the broken combination rule.
  static KivoArtifactContractValidationError invalidCombination(std::string sentence);

  Case kind() const noexcept { return kind_; }
  const std::string& payload() const noexcept { return payload_; }
  // The textual form: invalidField("destination.target"), invalidCombination("...").
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const KivoArtifactContractValidationError& a,
                         const KivoArtifactContractValidationError& b) noexcept {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  KivoArtifactContractValidationError(Case kind, std::string payload);

  Case kind_;
  std::string payload_;
  std::string description_;
};

inline constexpr std::string_view kArtifactExplicitNullMessage =
    "Explicit null is not accepted; omit the field instead.";

// Limits shared by the validators.
struct KivoArtifactContractLimits {
  KivoArtifactContractLimits() = delete;
  static constexpr std::size_t maxIDLength = 256;
  static constexpr std::size_t maxTitleLength = 512;
  static constexpr std::size_t maxTextLength = 4096;
  static constexpr std::size_t maxListCount = 128;
  static constexpr std::int64_t maxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
};

// True when `text` has 1 to `maxCharacters` characters (extended grapheme clusters). A text of
// at most `maxCharacters` bytes passes without being counted: no character is shorter than a byte.
bool hasCharacterLength(std::string_view text, std::size_t maxCharacters);
// As above, but the empty text passes too.
bool hasAtMostCharacters(std::string_view text, std::size_t maxCharacters);

// Throws invalidField(field) unless `text` has 1 to `maxCharacters` characters.
void requireCharacterLength(std::string_view text, std::size_t maxCharacters, std::string_view field);
// The same for a present optional text; an absent one passes.
void requireCharacterLengthIfPresent(const std::optional<std::string>& text, std::size_t maxCharacters,
                                     std::string_view field);

// An RFC 3339 internet date-time, with or without a fraction; at most 4,096 characters.
// Throws invalidField(field) otherwise.
void validateArtifactTimestamp(std::string_view text, std::string_view field);
// Exactly 64 UTF-8 bytes, each a hexadecimal digit of either case. Throws invalidField(field).
void validateArtifactHash(std::string_view text, std::string_view field);

// Texts of the contract compare under canonical equivalence and otherwise exactly (case matters).
bool sameArtifactText(std::string_view a, std::string_view b);
// The canonical (NFC) forms of `texts` as a set: equal sets mean equal identifier sets.
std::set<std::string> canonicalTextSet(const std::vector<std::string>& texts);
// True when two entries of `texts` are canonically equivalent.
bool hasEquivalentDuplicates(const std::vector<std::string>& texts);

// The decoding error that reports a record read completely but refused by its validate():
// dataCorrupted, an empty coding path that stays empty, "Invalid artifact contract field
// <field>: <textual form>".
support::json::DecodingError artifactContractFieldError(std::string_view field,
                                                        const KivoArtifactContractValidationError& error);

// Reading rules of an artifact-contract record; `defaulted` names the non-optional fields that
// keep their default member initializer when their key is missing.
constexpr support::json::ReadingRules artifactContractRules(std::span<const std::string_view> defaulted = {}) {
  support::json::ReadingRules rules;
  rules.unknownKeys = support::json::UnknownKeys::ignore;
  rules.explicitNull = support::json::ExplicitNull::refuse;
  rules.missingKey = support::json::MissingKey::required;
  rules.defaulted = defaulted;
  rules.explicitNullMessage = kArtifactExplicitNullMessage;
  return rules;
}

// The last step of reading a record: its validate(), a violation wrapped under its name.
template <class Record>
void validateArtifactContractRecord(const Record& record) {
  try {
    record.validate();
  } catch (const KivoArtifactContractValidationError& error) {
    throw artifactContractFieldError(Record::contractName, error);
  }
}

}  // namespace kivo

// Inside namespace kivo of a family .cpp (which includes Support/json/codec.h): the validate step
// and the derived codec of T, which SUPPORT_JSON_DECLARE declared.
#define KIVO_ARTIFACT_CONTRACT_CODEC(T)                                                  \
  void jsonValidate(const T& record) { ::kivo::validateArtifactContractRecord(record); } \
  SUPPORT_JSON_DEFINE(T)
