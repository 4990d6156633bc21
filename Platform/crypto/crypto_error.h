// The one error type of the crypto layer: a stable code plus a fixed sentence.
// Texts never carry key material, inputs or library internals, so an error can
// be logged or passed across a process boundary as it is.
#pragma once

#include <stdexcept>
#include <string_view>

namespace platform::crypto {

enum class CryptoErrorCode {
  incorrectKeySize = 1,        // a key of the wrong length for the algorithm
  incorrectParameterSize = 2,  // a nonce, box or output length out of range
  authenticationFailure = 3,   // a tag that does not verify: wrong key, data or associated data
  keyAgreementFailure = 4,     // a peer key that yields no usable shared secret
  randomUnavailable = 5,       // the secure random generator failed; no bytes were produced
  libraryFailure = 6,          // the crypto library failed for another reason
};

// "incorrect_key_size", "incorrect_parameter_size", ... (stable identifiers).
std::string_view cryptoErrorName(CryptoErrorCode code);

// The fixed user-facing sentence of `code`.
std::string_view cryptoErrorMessage(CryptoErrorCode code);

class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(CryptoErrorCode code);
  CryptoErrorCode code() const noexcept { return code_; }

 private:
  CryptoErrorCode code_;
};

}  // namespace platform::crypto
