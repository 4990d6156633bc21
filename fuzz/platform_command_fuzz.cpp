// Decodes arbitrary bytes as a platform command request under the wire's coder settings, checks
// its action envelope against a fixed time and state time, and asks the command safety policy
// about its command line (and about the raw bytes when they do not decode). Nothing may crash,
// and the check's answer must be consistent: allowed exactly when no rejection is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivoProtocol/state/bounded_command.h"
#include "KivoProtocol/state/platform_command.h"
#include "KivoProtocol/wire/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kivo::KivoCommandSafetyPolicy& policy = kivo::KivoCommandSafetyPolicy::shared();
  kivo::KivoPlatformCommandRequest request;
  try {
    request = kivo::decodeWire<kivo::KivoPlatformCommandRequest>(input);
  } catch (const support::json::DecodingError&) {
    (void)policy.isBoundedCommand(input);
    return 0;
  }
  const bool bounded = policy.isBoundedCommand(request.command);
  // A line with shell control syntax is never bounded.
  if (bounded && policy.containsUnsafeShellControlSyntax(request.command)) std::abort();
  if (request.actionEnvelope) {
    const support::Date now = support::Date::fromTimeIntervalSince1970(1746093600);  // 2025-05-01T10:00:00Z
    for (const auto& stateTime : {std::optional<support::Date>(), std::optional<support::Date>(now)}) {
      const kivo::KivoPlatformCommandEnvelopeValidation result =
          kivo::KivoPlatformCommandEnvelopePolicy::validate(*request.actionEnvelope, request.command, now, stateTime);
      if (result.isAllowed == result.rejection.has_value()) std::abort();
    }
  }
  return 0;
}
