/*
 * Maps each error case to its fixed code and sentence through one table, textOf, from which
 * errorCode, errorMessage and Failure::describe all draw.
 */
#include "Platform/codesign/codesign_error.h"

namespace platform::codesign {

namespace {

// Both views point at string literals, so they stay valid for the whole run and may be returned by
// value.
struct ErrorText {
  std::string_view code;
  std::string_view message;
};

// The switch has no default, which lets compilers that check enum switches warn when a new case
// lacks its text.
ErrorText textOf(CodeSignError error) {
  switch (error) {
    case CodeSignError::codeNotFound: return {"code_not_found", "The code could not be found."};
    case CodeSignError::bundleMalformed: return {"bundle_malformed", "The bundle layout or its Info.json is invalid."};
    case CodeSignError::codeUnsigned: return {"code_unsigned", "The code is not signed."};
    case CodeSignError::signatureMalformed: return {"signature_malformed", "The code signature could not be read."};
    case CodeSignError::signatureInvalid: return {"signature_invalid", "The code signature does not verify."};
    case CodeSignError::anchorUntrusted:
      return {"anchor_untrusted", "The signing certificates do not lead to a trusted anchor."};
    case CodeSignError::sealBroken: return {"seal_broken", "A sealed file of the code was modified, added or removed."};
    case CodeSignError::requirementInvalid:
      return {"requirement_invalid", "The code requirement text could not be parsed."};
    case CodeSignError::requirementUnsatisfied:
      return {"requirement_unsatisfied", "The code does not satisfy the requirement."};
    case CodeSignError::guestNotFound:
      return {"guest_not_found", "The process could not be found or its executable could not be read."};
    case CodeSignError::guestMismatch:
      return {"guest_mismatch", "The running process is not the sealed executable of its code."};
    case CodeSignError::guestChanged: return {"guest_changed", "The process changed while it was being checked."};
    case CodeSignError::anchorsUnavailable: return {"anchors_unavailable", "No trust anchors could be read."};
    case CodeSignError::signingFailed: return {"signing_failed", "The code could not be signed."};
  }
  // Reached only by a value outside the enumeration, such as a bad cast. It reads as
  // signatureInvalid, so an unknown error still reports a failure.
  return {"signature_invalid", "The code signature does not verify."};
}

}  // namespace

std::string_view errorCode(CodeSignError error) { return textOf(error).code; }

std::string_view errorMessage(CodeSignError error) { return textOf(error).message; }

// The detail follows the sentence's full stop: signingFailed with "no identifier" gives "The code
// could not be signed. (no identifier)". Unlike errorMessage, the result can therefore contain
// file names.
std::string Failure::describe() const {
  std::string text(errorMessage(error));
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ")";
  }
  return text;
}

}  // namespace platform::codesign
