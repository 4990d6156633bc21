// Decodes arbitrary bytes as a workspace mutation request and computes the canonical form and
// digest that its proof signs. The digest is 64 lower-case hex digits and depends only on the
// request: the request's own encoding, decoded again, gives the same digest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/runner/request_digest.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::WorkspaceMutationRequest request;
  try {
    request = support::json::decode<kivo::WorkspaceMutationRequest>(text);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  using Canonicalizer = kivo::runner::WorkspaceMutationCanonicalizer;
  (void)Canonicalizer::signingPayload(request);
  const std::string digest = Canonicalizer::requestDigest(request);
  if (digest.size() != 64) __builtin_trap();
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
  }
  const auto again = support::json::decode<kivo::WorkspaceMutationRequest>(support::json::encode(request));
  if (Canonicalizer::requestDigest(again) != digest) __builtin_trap();
  return 0;
}
