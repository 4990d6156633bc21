/*
 * Implements the error, text limits and comparisons that the artifact validators share. The has
 * and same functions answer with a bool, while the require and validate functions throw
 * invalidField with the field name their caller supplies. When a record is read,
 * artifactContractFieldError turns such a violation into a decoding error.
 */
#include "KivoProtocol/artifacts/artifact_contract.h"

#include <utility>

#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"
#include "Support/json/text_equality.h"
#include "Support/text/graphemes.h"
#include "Support/text/normalization.h"
#include "Support/time/date.h"

namespace kivo {

namespace {

using Error = KivoArtifactContractValidationError;

// The payload is inserted as it is, without escaping: artifact.media becomes
// invalidField("artifact.media").
std::string textualForm(Error::Case kind, const std::string& payload) {
  std::string text = kind == Error::Case::invalidField ? "invalidField(\"" : "invalidCombination(\"";
  text += payload;
  text += "\")";
  return text;
}

}  // namespace

// The description is built from the members, since the payload parameter has already been moved
// from. This needs kind_ and payload_ to stay declared before description_.
KivoArtifactContractValidationError::KivoArtifactContractValidationError(Case kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(textualForm(kind_, payload_)) {}

KivoArtifactContractValidationError KivoArtifactContractValidationError::invalidField(std::string field) {
  return {Case::invalidField, std::move(field)};
}

KivoArtifactContractValidationError KivoArtifactContractValidationError::invalidCombination(std::string sentence) {
  return {Case::invalidCombination, std::move(sentence)};
}

bool hasAtMostCharacters(std::string_view text, std::size_t maxCharacters) {
  // With a limit of 256, 150 two-byte letters take 300 bytes, so they miss this shortcut, are
  // counted as 150 and pass.
  if (text.size() <= maxCharacters) return true;
  return support::text::characterCount(text) <= maxCharacters;
}

bool hasCharacterLength(std::string_view text, std::size_t maxCharacters) {
  return !text.empty() && hasAtMostCharacters(text, maxCharacters);
}

void requireCharacterLength(std::string_view text, std::size_t maxCharacters, std::string_view field) {
  if (!hasCharacterLength(text, maxCharacters)) throw Error::invalidField(std::string(field));
}

void requireCharacterLengthIfPresent(const std::optional<std::string>& text, std::size_t maxCharacters,
                                     std::string_view field) {
  if (text) requireCharacterLength(*text, maxCharacters, field);
}

void validateArtifactTimestamp(std::string_view text, std::string_view field) {
  // Every accepted date-time is short ASCII, so a text over the limit in bytes fails either on
  // its length or on its form: it is refused before any counting or parsing.
  if (text.empty() || text.size() > KivoArtifactContractLimits::maxTextLength ||
      !support::parseISO8601(text, support::FractionalSeconds::optional)) {
    throw Error::invalidField(std::string(field));
  }
}

void validateArtifactHash(std::string_view text, std::string_view field) {
  if (!support::hex::isSHA256HexOfAnyCase(text)) throw Error::invalidField(std::string(field));
}

// An accented letter stored as one code point equals the same letter followed by a combining
// accent.
bool sameArtifactText(std::string_view a, std::string_view b) { return support::json::sameTextCanonically(a, b); }

std::set<std::string> canonicalTextSet(const std::vector<std::string>& texts) {
  std::set<std::string> set;
  // Equivalent texts normalize to the same bytes and collapse into one entry.
  for (const std::string& text : texts) set.insert(support::text::nfc(text));
  return set;
}

bool hasEquivalentDuplicates(const std::vector<std::string>& texts) {
  // Two spellings of one accented text give a set of 1 against a list of 2, hence true. An empty
  // list gives false.
  return canonicalTextSet(texts).size() != texts.size();
}

support::json::DecodingError artifactContractFieldError(std::string_view field,
                                                        const KivoArtifactContractValidationError& error) {
  std::string text = "Invalid artifact contract field ";
  text += field;
  text += ": ";
  text += error.description();
  return support::json::validationFailure(std::move(text));
}

}  // namespace kivo
