// Decodes arbitrary bytes as a workspace mutation request, the runner service's XPC payload.
// Whatever decodes must encode, and its encoding must decode to an equal request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::WorkspaceMutationRequest request;
  try {
    request = support::json::decode<kivo::WorkspaceMutationRequest>(text);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const auto again = support::json::decode<kivo::WorkspaceMutationRequest>(support::json::encode(request));
  if (!(again == request)) __builtin_trap();
  return 0;
}
