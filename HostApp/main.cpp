// korvane: the host application's stand-in. It meets the runner programs' call sites the way the
// desktop assistant does: it keeps the operator storage, signs workspace mutations and sends them
// to the runner service, and launches the runner host under a recorded lease.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostApp/cli/command_table.h"
#include "HostApp/korvane_commands.h"
#include "Platform/appgroup/signature_signing_facts.h"

namespace {

// The app-group probes read our own signature; anchors are the installation's, not the
// environment's. The signature is verified (the whole bundle read and hashed) when a probe first
// asks, so a command that uses no app-group storage (--version, --help, a usage error) does none
// of that work.
class SignatureFactsOnFirstUse : public platform::appgroup::SigningFacts {
 public:
  std::optional<platform::codesign::EntitlementValue> entitlementValue(std::string_view key) const override {
    return verified().entitlementValue(key);
  }
  bool hasEmbeddedProvisioningProfile(std::string_view bundlePath) const override {
    return verified().hasEmbeddedProvisioningProfile(bundlePath);
  }

 private:
  const platform::appgroup::SigningFacts& verified() const {
    std::call_once(once_, [this] {
      facts_ = platform::appgroup::SignatureSigningFacts::forRunningProgram(/*allowEnvironment=*/false);
    });
    return *facts_;
  }

  mutable std::once_flag once_;
  mutable std::shared_ptr<const platform::appgroup::SigningFacts> facts_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::appgroup::installSigningFacts(std::make_shared<SignatureFactsOnFirstUse>());

  const korvane::ProgramOutput out =
      korvane::runCommandLine(korvane::korvaneCommands(), std::vector<std::string>(argv + 1, argv + argc));
  return korvane::writeProgramOutput(out, stdout, stderr);
}
