/*
 * Gives preflight errors their case names and builds the log text once in the constructor, so
 * what() only returns a stored string and can be noexcept.
 */
#include "KivoProtocol/surfaces/ssh_preflight_error.h"

namespace kivo {

std::string_view name(SSHPreflightError::Code code) {
  using Code = SSHPreflightError::Code;
  switch (code) {
    case Code::missingTools: return "missingTools";
    case Code::installFailed: return "installFailed";
    case Code::invalidTerminfoName: return "invalidTerminfoName";
    case Code::invalidModelEndpoint: return "invalidModelEndpoint";
    case Code::missingModelEndpoint: return "missingModelEndpoint";
    case Code::commandNotAllowed: return "commandNotAllowed";
    case Code::authMissing: return "authMissing";
  }
  // Reached only by a value outside the enumerators, as the switch returns for each of them.
  return "unknown";
}

SSHPreflightError::SSHPreflightError(Code code, std::string text)
    : code_(code), text_(std::move(text)), what_(name(code)) {
  // For example, installFailed with "disk full" reads "installFailed: disk full"; with an empty
  // text it still ends in ": ".
  if (code_ == Code::missingTools || code_ == Code::installFailed) {
    what_ += ": ";
    what_ += text_;
  }
}

}  // namespace kivo
