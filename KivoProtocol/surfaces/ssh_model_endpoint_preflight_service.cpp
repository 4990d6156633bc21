/*
 * Probes a model server by running one command on the remote host and condenses the result to a
 * short summary. The endpoint, its address and the policy are checked in turn, so the runner is
 * called only when they pass. The exit status then decides which output stream is summarized.
 */
#include "KivoProtocol/surfaces/ssh_model_endpoint_preflight_service.h"

#include <algorithm>
#include <stdexcept>

#include "KivoProtocol/surfaces/ssh_validation.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo {
namespace {

// Only line feeds become spaces; a carriage return inside the text stays.
std::string summaryOf(std::string text) {
  // Trimming comes before the cut, so blank ends do not use up the character limit.
  std::replace(text.begin(), text.end(), '\n', ' ');
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(text);
  return std::string(support::text::prefixCharacters(trimmed, SSHModelEndpointPreflightService::summaryCharacterLimit));
}

}  // namespace

SSHModelEndpointPreflightService::SSHModelEndpointPreflightService(std::shared_ptr<SSHRemoteCommandRunning> runner)
    : runner_(std::move(runner)) {
  if (!runner_) throw std::invalid_argument("SSHModelEndpointPreflightService needs a runner");
}

SSHModelEndpointPreflightOutcome SSHModelEndpointPreflightService::run(const SSHHostProfile& profile) const {
  if (!profile.modelEndpoint) throw SSHPreflightError::missingModelEndpoint();
  std::optional<std::string> probeURL = SSHValidation::modelProbeURL(*profile.modelEndpoint);
  if (!probeURL) throw SSHPreflightError::invalidModelEndpoint();
  const RemoteCommand probe = RemoteCommand::probeModelEndpoint(*probeURL);
  if (!CommandAuthorization::isAllowed(probe, profile.preflight.allowedRemoteCommandsPolicy)) {
    throw SSHPreflightError::commandNotAllowed();
  }
  SSHCommandResult result = runner_->execute(profile, probe, std::nullopt);
  const bool reachable = result.isSuccess();
  // reachable was computed before this move, and probeURL can be given away because the probe
  // command has already run.
  return {reachable, std::move(*probeURL), summaryOf(std::move(reachable ? result.stdout : result.stderr))};
}

}  // namespace kivo
