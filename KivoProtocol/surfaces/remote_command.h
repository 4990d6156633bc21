// The four things a preflight may run on a remote host, each with its exact single-line shell
// text, and the policy table that says which of them a host profile allows. Arguments are quoted
// for a POSIX shell, so the remote shell hands each one over as a single unchanged word.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "KivoProtocol/surfaces/ssh_host_profile.h"

namespace kivo {

class RemoteCommand {
 public:
  struct CheckTerminfo {
    std::string name;
    friend bool operator==(const CheckTerminfo&, const CheckTerminfo&) = default;
  };
  struct ProbeModelEndpoint {
    std::string url;
    friend bool operator==(const ProbeModelEndpoint&, const ProbeModelEndpoint&) = default;
  };
  struct EnsureTerminfoDirectory {
    friend bool operator==(const EnsureTerminfoDirectory&, const EnsureTerminfoDirectory&) = default;
  };
  struct InstallTerminfo {
    friend bool operator==(const InstallTerminfo&, const InstallTerminfo&) = default;
  };
  using Case = std::variant<CheckTerminfo, ProbeModelEndpoint, EnsureTerminfoDirectory, InstallTerminfo>;

  static RemoteCommand checkTerminfo(std::string name) { return RemoteCommand(CheckTerminfo{std::move(name)}); }
  static RemoteCommand probeModelEndpoint(std::string url) { return RemoteCommand(ProbeModelEndpoint{std::move(url)}); }
  static RemoteCommand ensureTerminfoDirectory() { return RemoteCommand(EnsureTerminfoDirectory{}); }
  static RemoteCommand installTerminfo() { return RemoteCommand(InstallTerminfo{}); }

  explicit RemoteCommand(Case value) : value_(std::move(value)) {}

  const Case& value() const { return value_; }

  // "infocmp 'NAME' >/dev/null 2>&1", "curl -fsS --max-time 5 'URL'", "mkdir -p ~/.terminfo" or
  // "tic -x -o ~/.terminfo -" ("~" is left for the remote shell).
  std::string commandString() const;

  friend bool operator==(const RemoteCommand&, const RemoteCommand&) = default;

 private:
  Case value_;
};

// `text` between single quotes, each single quote in it written as '\'' (close, escaped quote,
// reopen); nothing else changes, and an empty text becomes ''.
std::string shellQuoted(std::string_view text);

struct CommandAuthorization {
  CommandAuthorization() = delete;

  // none refuses everything; preflightOnly allows all but the model probe; modelPreflight allows
  // all. Only the command's case counts, never the name or address it carries.
  static bool isAllowed(const RemoteCommand& command, SSHHostProfile::AllowedRemoteCommandsPolicy policy);
};

}  // namespace kivo
