// Runs the model-probe address rule on arbitrary text: the first line is the provider, the rest
// the base address. A probe address that comes out must pass the loopback rule and hold no blank
// or control character, so the quoted curl argument is one plain word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/remote_command.h"
#include "KivoProtocol/surfaces/ssh_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  kivo::SSHHostProfile::ModelEndpoint endpoint;
  endpoint.providerID = std::string(input.substr(0, newline));
  endpoint.baseURL = newline == std::string_view::npos ? std::string(input) : std::string(input.substr(newline + 1));

  (void)kivo::SSHValidation::isValidModelEndpointURL(input);
  (void)kivo::SSHValidation::isValidTerminfoName(input);
  const auto probe = kivo::SSHValidation::modelProbeURL(endpoint);
  if (!probe) return 0;
  if (!kivo::SSHValidation::isValidModelEndpointURL(*probe)) std::abort();
  for (unsigned char c : *probe) {
    if (c <= 0x20 || c >= 0x7f) std::abort();
  }
  const std::string command = kivo::RemoteCommand::probeModelEndpoint(*probe).commandString();
  if (command.find('\n') != std::string::npos) std::abort();
  return 0;
}
