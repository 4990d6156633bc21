/*
 * Turns error codes into identifiers and sentences through one table, from which the exception
 * also takes its text, so the two cannot disagree.
 */
#include "Platform/crypto/crypto_error.h"

#include <string>

namespace platform::crypto {
namespace {

struct ErrorText {
  CryptoErrorCode code;
  std::string_view name;
  std::string_view message;
};

// The order matters at the end: textOf falls back to the last entry, so libraryFailure has to stay
// there.
constexpr ErrorText errorTexts[] = {
    {CryptoErrorCode::incorrectKeySize, "incorrect_key_size", "The key has the wrong size."},
    {CryptoErrorCode::incorrectParameterSize, "incorrect_parameter_size",
     "A cryptographic parameter has the wrong size."},
    {CryptoErrorCode::authenticationFailure, "authentication_failure", "The data could not be authenticated."},
    {CryptoErrorCode::keyAgreementFailure, "key_agreement_failure",
     "The key agreement produced no usable shared secret."},
    {CryptoErrorCode::randomUnavailable, "random_unavailable", "The secure random generator failed."},
    {CryptoErrorCode::libraryFailure, "library_failure", "The cryptographic library reported a failure."},
};

const ErrorText& textOf(CryptoErrorCode code) {
  for (const auto& text : errorTexts) {
    if (text.code == code) return text;
  }
  // Reached for a value without an entry, such as an integer cast to the enum; it reads as a
  // library failure.
  return errorTexts[std::size(errorTexts) - 1];
}

}  // namespace

std::string_view cryptoErrorName(CryptoErrorCode code) { return textOf(code).name; }

std::string_view cryptoErrorMessage(CryptoErrorCode code) { return textOf(code).message; }

// The base class keeps its own copy of the sentence, so what() does not depend on the table's
// views.
CryptoError::CryptoError(CryptoErrorCode code)
    : std::runtime_error(std::string(cryptoErrorMessage(code))), code_(code) {}

}  // namespace platform::crypto
