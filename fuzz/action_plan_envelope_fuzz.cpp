// Decodes arbitrary bytes as an authorized action plan envelope, the payload of the runner
// service's plan method. Whatever decodes must encode to a form that decodes to the same encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KivoProtocol/runner/action_plan_envelope.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::runner::ExecutionAuthorizedActionPlanEnvelope envelope;
  try {
    envelope = support::json::decode<kivo::runner::ExecutionAuthorizedActionPlanEnvelope>(text);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const std::string encoded = support::json::encode(envelope);
  const auto again = support::json::decode<kivo::runner::ExecutionAuthorizedActionPlanEnvelope>(encoded);
  if (support::json::encode(again) != encoded) __builtin_trap();
  return 0;
}
