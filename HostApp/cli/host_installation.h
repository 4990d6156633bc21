// Where the host application finds the programs it drives: its own signed bundle, the runner
// service inside it (Contents/XPCServices/Ostrel.xpc) and the runner host
// (Contents/Helpers/Brannic.app), and the environment it hands to the service it starts, so
// that both look at the same operator storage and runtime directories.
//
//   const HostInstallation& host = HostInstallation::current();
//   LaunchSpec spec{host.ostrelExecutable(), {}, host.serviceEnvironment()};
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane {

class HostInstallation {
 public:
  // The running program's installation. A CommandError when the program does not run from a
  // bundle (the runner programs would refuse it anyway).
  static const HostInstallation& current();
  // An installation rooted at `bundle` (a Korvane.app directory); for tests.
  explicit HostInstallation(std::string bundle) : bundle_(std::move(bundle)) {}

  const std::string& bundle() const noexcept { return bundle_; }
  std::string ostrelExecutable() const;
  std::string brannicBundle() const;
  std::string brannicExecutable() const;
  // CFBundleVersion of the runner host's bundle; a CommandError when it cannot be read.
  std::string brannicBundleVersion() const;

  // The service's whole environment: the variables of ours that decide where the operator
  // storage, caches and runtime directory are (HOME, XDG_*, TMPDIR), and a fixed PATH.
  static std::vector<std::string> serviceEnvironment();

 private:
  std::string bundle_;
};

}  // namespace korvane
