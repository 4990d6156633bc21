// Why a code-signing operation failed: one enumeration with a stable snake_case code and one
// sentence per case, plus Result<T>, the return type of every fallible call in
// platform::codesign. A failure may carry a detail (a position in a requirement text, a file
// name inside a bundle) for tools and tests; callers that decide trust look only at the case.
#pragma once

#include <string>
#include <string_view>

#include "Support/result/basic_result.h"

namespace platform::codesign {

enum class CodeSignError {
  codeNotFound,
  bundleMalformed,
  codeUnsigned,
  signatureMalformed,
  signatureInvalid,
  anchorUntrusted,
  sealBroken,
  requirementInvalid,
  requirementUnsatisfied,
  guestNotFound,
  guestMismatch,
  guestChanged,
  anchorsUnavailable,
  signingFailed,
};

// "signature_invalid" and the like; stable across releases.
std::string_view errorCode(CodeSignError error);
// One user-facing sentence per case; never names a path, key or secret.
std::string_view errorMessage(CodeSignError error);

struct Failure {
  CodeSignError error = CodeSignError::signatureInvalid;
  std::string detail;  // may be empty; never holds key material

  // The sentence, followed by " (" detail ")" when there is a detail.
  std::string describe() const;
};

template <class T>
class [[nodiscard]] Result : public support::BasicResult<T, Failure> {
 public:
  using support::BasicResult<T, Failure>::BasicResult;
  Result(CodeSignError error) : support::BasicResult<T, Failure>(Failure{error, {}}) {}  // NOLINT: implicit by design
  CodeSignError error() const { return this->failure().error; }
};

// Success, or the failure that prevented it.
class [[nodiscard]] Status : public support::BasicStatus<Failure> {
 public:
  using support::BasicStatus<Failure>::BasicStatus;
  Status(CodeSignError error) : support::BasicStatus<Failure>(Failure{error, {}}) {}  // NOLINT: implicit by design
  CodeSignError error() const { return failure().error; }
};

}  // namespace platform::codesign
