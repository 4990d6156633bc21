// The terminal preflight: does the remote host know the profile's preferred terminal type, and if
// not and the profile allows it, install it under the remote user's home and confirm it. Works
// only through the injected runner and terminfo source, one call after another on the caller's
// thread; keeps no state, so runs on several threads at once do not affect each other.
#pragma once

#include <memory>
#include <string>

#include "KivoProtocol/surfaces/ssh_command_runner.h"
#include "KivoProtocol/surfaces/ssh_host_profile.h"
#include "KivoProtocol/surfaces/ssh_preflight_error.h"

namespace kivo {

struct SSHPreflightOutcome {
  bool hasTerminfo = false;         // the remote host knows the type at the end of the run
  bool installedDuringRun = false;  // this run installed it
  std::string terminfoName;         // the profile's terminfoNameToEnsure

  friend bool operator==(const SSHPreflightOutcome&, const SSHPreflightOutcome&) = default;
};

class SSHPreflightService {
 public:
  // Both must be set.
  SSHPreflightService(std::shared_ptr<SSHRemoteCommandRunning> runner,
                      std::shared_ptr<TerminfoSourceProviding> terminfoProvider);

  // Throws SSHPreflightError for the preflight's own failures; whatever the runner or the source
  // throws passes through unchanged and ends the run.
  SSHPreflightOutcome run(const SSHHostProfile& profile) const;

  static constexpr std::string_view missingToolsText = "Remote lacks ncurses tools; cannot ensure terminfo.";

 private:
  std::shared_ptr<SSHRemoteCommandRunning> runner_;
  std::shared_ptr<TerminfoSourceProviding> terminfoProvider_;
};

}  // namespace kivo
