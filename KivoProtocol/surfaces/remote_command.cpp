/*
 * Turns a typed remote command into its line of shell text and decides from the command's case
 * whether a policy permits it. The two steps are independent: commandString consults no policy, so
 * isAllowed has to be asked separately.
 */
#include "KivoProtocol/surfaces/remote_command.h"

namespace kivo {

std::string shellQuoted(std::string_view text) {
  std::string quoted;
  // Room for the text and its two outer quotes; an embedded quote grows from one byte to four and
  // may force a reallocation.
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string RemoteCommand::commandString() const {
  struct Render {
    std::string operator()(const CheckTerminfo& c) const {
      return "infocmp " + shellQuoted(c.name) + " >/dev/null 2>&1";
    }
    std::string operator()(const ProbeModelEndpoint& c) const { return "curl -fsS --max-time 5 " + shellQuoted(c.url); }
    std::string operator()(const EnsureTerminfoDirectory&) const { return "mkdir -p ~/.terminfo"; }
    std::string operator()(const InstallTerminfo&) const { return "tic -x -o ~/.terminfo -"; }
  };
  // std::visit needs an overload for every alternative, so a case added to the variant does not
  // compile until its text is added above.
  return std::visit(Render{}, value_);
}

bool CommandAuthorization::isAllowed(const RemoteCommand& command, SSHHostProfile::AllowedRemoteCommandsPolicy policy) {
  using Policy = SSHHostProfile::AllowedRemoteCommandsPolicy;
  switch (policy) {
    case Policy::none: return false;
    case Policy::preflightOnly: return !std::holds_alternative<RemoteCommand::ProbeModelEndpoint>(command.value());
    case Policy::modelPreflight: return true;
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

}  // namespace kivo
