// Decodes arbitrary bytes as a remote host profile, under the wire's coder settings and the plain
// ones. Whatever decodes must encode stably, and its endpoint must give a probe address only when
// that address passes the loopback rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/ssh_host_profile.h"
#include "KivoProtocol/surfaces/ssh_validation.h"
#include "KivoProtocol/wire/envelope.h"

namespace {

void check(std::string_view input, const support::json::EncoderSettings& out,
           const support::json::DecoderSettings& in) {
  kivo::SSHHostProfile profile;
  try {
    profile = support::json::decode<kivo::SSHHostProfile>(input, in);
  } catch (const support::json::DecodingError&) {
    return;
  }
  const std::string once = support::json::encode(profile, out);
  const kivo::SSHHostProfile again = support::json::decode<kivo::SSHHostProfile>(once, in);
  if (support::json::encode(again, out) != once) std::abort();
  (void)kivo::SSHValidation::isValidTerminfoName(profile.terminfoNameToEnsure());
  if (profile.modelEndpoint) {
    const auto probe = kivo::SSHValidation::modelProbeURL(*profile.modelEndpoint);
    if (probe && !kivo::SSHValidation::isValidModelEndpointURL(*probe)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, kivo::wireEncoderSettings, kivo::wireDecoderSettings);
  check(input, {}, {});
  return 0;
}
