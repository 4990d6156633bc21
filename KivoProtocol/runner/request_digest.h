// The canonical request digest that a workspace mutation proof signs: SHA-256 over the request's
// signing form (every field but the proof) written as JSON with snake_case keys sorted at every
// level, no white space, "/" bare, dates as whole-second ISO-8601 UTC, data as standard base64,
// UUIDs in upper case and absent optionals left out. The host application computes the same
// bytes when it signs, so this byte form is a contract between the two programs.
//
//   if (WorkspaceMutationCanonicalizer::requestDigest(request) != proof.requestDigest) reject();
#pragma once

#include <string>

#include "KivoProtocol/contracts/workspace_mutation_request.h"

namespace kivo::runner {

struct WorkspaceMutationCanonicalizer {
  // The signing form's bytes; empty when the request cannot be encoded (a non-finite date, text
  // that is not UTF-8), which then matches no proof made over a real request.
  static std::string signingPayload(const kivo::WorkspaceMutationRequest& request);

  // 64 lower-case hexadecimal digits of SHA-256 over signingPayload(request). Never fails.
  static std::string requestDigest(const kivo::WorkspaceMutationRequest& request);
};

}  // namespace kivo::runner
