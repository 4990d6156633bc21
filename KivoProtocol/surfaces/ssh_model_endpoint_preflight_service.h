// The model endpoint preflight: asks the remote host, through the injected runner, to fetch the
// model list of the profile's model server from a loopback address, and reports whether it
// answered with a one-line summary of what came back. Blocks on the caller's thread; keeps no state.
#pragma once

#include <memory>
#include <string>

#include "KivoProtocol/surfaces/ssh_command_runner.h"
#include "KivoProtocol/surfaces/ssh_host_profile.h"
#include "KivoProtocol/surfaces/ssh_preflight_error.h"

namespace kivo {

struct SSHModelEndpointPreflightOutcome {
  bool reachable = false;  // the probe exited with status 0
  std::string probeURL;    // the address fetched
  // At most 180 characters of the probe's standard output (or, when it failed, its standard
  // error), line feeds as spaces, ends trimmed.
  std::string outputSummary;

  friend bool operator==(const SSHModelEndpointPreflightOutcome&, const SSHModelEndpointPreflightOutcome&) = default;
};

class SSHModelEndpointPreflightService {
 public:
  // `runner` must be set.
  explicit SSHModelEndpointPreflightService(std::shared_ptr<SSHRemoteCommandRunning> runner);

  // An unreachable server is an outcome, not an error. Throws SSHPreflightError when there is no
  // endpoint, no valid probe address or no permission (in that order); whatever the runner throws
  // passes through unchanged.
  SSHModelEndpointPreflightOutcome run(const SSHHostProfile& profile) const;

  static constexpr std::size_t summaryCharacterLimit = 180;

 private:
  std::shared_ptr<SSHRemoteCommandRunning> runner_;
};

}  // namespace kivo
