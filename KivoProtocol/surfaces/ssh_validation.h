// The rules on what from a host profile may be placed into a command run on the remote host: a
// safe terminal type name, an allowed loopback model address, and the address the model probe
// fetches. Pure functions; a refused input gives false or no address, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/ssh_host_profile.h"

namespace kivo {

struct SSHValidation {
  SSHValidation() = delete;

  // Not empty, and every character an ASCII letter or digit, ".", "_", "+" or "-". Nothing is
  // trimmed, and a line terminator anywhere (also a final one) makes the name invalid.
  static bool isValidTerminfoName(std::string_view name);

  // After trimming white space and line breaks: a strict RFC 3986 URL with scheme http or https,
  // host localhost, 127.0.0.1 or ::1 (any letter case; a bracketed ::1 counts), no user
  // information, query or fragment (empty ones count), and a port, if any, from 1 to 65535.
  static bool isValidModelEndpointURL(std::string_view text);

  // The endpoint's base without surrounding blanks and slashes plus the provider's model-list
  // path, when that address passes isValidModelEndpointURL. The address returned is the trimmed
  // one that was checked, so it never carries a line break into a command.
  static std::optional<std::string> modelProbeURL(const SSHHostProfile::ModelEndpoint& endpoint);
};

}  // namespace kivo
