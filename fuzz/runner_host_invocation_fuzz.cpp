// Decodes arbitrary bytes as the runner host's invocation, as its standard input delivers them,
// and runs the invocation's own checks and digests on whatever decodes. What decodes must encode
// and decode again to an equal invocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::runner_host::RunnerHostInvocation invocation;
  try {
    support::json::decode(text, invocation);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  (void)kivo::runner_host::validateInvocation(invocation, "/tmp/KorvaneFuzz/OperatorSafety");
  (void)kivo::runner_host::descriptorDigest(invocation.descriptor);
  kivo::runner_host::RunnerHostInvocation again;
  support::json::decode(support::json::encode(invocation), again);
  if (!(support::json::encode(again) == support::json::encode(invocation))) __builtin_trap();
  return 0;
}
