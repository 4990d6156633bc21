/*
 * Makes sure the remote host knows a terminal type, installing it when it is missing and the
 * profile allows that. run goes from check to directory, install and a second check, and stops at
 * the first answer that settles the matter. Failures are told apart by searching the command's
 * standard error for known phrases. A host that already knows the type gets one command, a full
 * installation four.
 */
#include "KivoProtocol/surfaces/ssh_preflight_service.h"

#include <stdexcept>

#include "KivoProtocol/surfaces/ssh_validation.h"
#include "Support/text/case_mapping.h"

namespace kivo {
namespace {

// Letter case is folded without any locale, so a Turkish locale still finds "PERMISSION DENIED".
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return support::text::lowercased(text).find(support::text::lowercased(needle)) != std::string::npos;
}

}  // namespace

SSHPreflightService::SSHPreflightService(std::shared_ptr<SSHRemoteCommandRunning> runner,
                                         std::shared_ptr<TerminfoSourceProviding> terminfoProvider)
    : runner_(std::move(runner)), terminfoProvider_(std::move(terminfoProvider)) {
  if (!runner_ || !terminfoProvider_) throw std::invalid_argument("SSHPreflightService needs a runner and a source");
}

SSHPreflightOutcome SSHPreflightService::run(const SSHHostProfile& profile) const {
  const std::string& name = profile.terminfoNameToEnsure();
  // Checked before the name goes into any command, so a bad name is reported even when the policy
  // would refuse the check.
  if (!SSHValidation::isValidTerminfoName(name)) throw SSHPreflightError::invalidTerminfoName();
  // No policy allows the check but refuses the directory or install commands, so one look suffices.
  const RemoteCommand check = RemoteCommand::checkTerminfo(name);
  if (!CommandAuthorization::isAllowed(check, profile.preflight.allowedRemoteCommandsPolicy)) {
    throw SSHPreflightError::commandNotAllowed();
  }

  const SSHCommandResult checked = runner_->execute(profile, check, std::nullopt);
  if (checked.isSuccess()) return {true, false, name};
  // This comes before the search for sign-in problems, so with ensureTerminfo off any failed check
  // is reported as a missing type and not as authMissing.
  if (!profile.preflight.ensureTerminfo) return {false, false, name};
  if (containsIgnoringCase(checked.stderr, "permission denied") ||
      containsIgnoringCase(checked.stderr, "authentication")) {
    throw SSHPreflightError::authMissing();
  }

  // The directory may already exist, so its outcome is not examined.
  (void)runner_->execute(profile, RemoteCommand::ensureTerminfoDirectory(), std::nullopt);
  // The source is fetched only once it is needed, so a host that already knows the type never asks
  // the provider.
  std::string source = terminfoProvider_->terminfoSource(name);
  const SSHCommandResult installed =
      runner_->execute(profile, RemoteCommand::installTerminfo(), std::optional<std::string>(std::move(source)));
  if (!installed.isSuccess()) {
    // "tic: command not found", for instance, becomes missingTools; other failures keep the remote
    // text.
    if (containsIgnoringCase(installed.stderr, "not found")) {
      throw SSHPreflightError::missingTools(std::string(missingToolsText));
    }
    throw SSHPreflightError::installFailed(installed.stderr);
  }
  // A successful exit from the installation is not taken as proof; the original check must now
  // pass too.
  const SSHCommandResult confirmed = runner_->execute(profile, check, std::nullopt);
  if (!confirmed.isSuccess()) throw SSHPreflightError::installFailed(confirmed.stderr);
  return {true, true, name};
}

}  // namespace kivo
