/*
 * Builds the paths of the programs inside the application bundle by appending fixed suffixes to
 * its root, reads the runner host's version from its Info.json, and assembles the environment for
 * the service. The path methods only join strings and do not check that anything exists.
 */
#include "HostApp/cli/host_installation.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "HostApp/cli/command.h"
#include "Platform/appgroup/bundle.h"
#include "Support/json/value.h"

namespace korvane {

const HostInstallation& HostInstallation::current() {
  // The lookup runs once, on the first call. A missing bundle is remembered as an empty optional,
  // so each later call throws the same error without looking again.
  static const std::optional<HostInstallation> installation = []() -> std::optional<HostInstallation> {
    const auto& bundle = platform::appgroup::mainBundle();
    if (!bundle) return std::nullopt;
    return HostInstallation(bundle->path);
  }();
  if (!installation) throw CommandError("korvane does not run from its application bundle");
  return *installation;
}

std::string HostInstallation::ostrelExecutable() const {
  return bundle_ + "/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel";
}

std::string HostInstallation::brannicBundle() const { return bundle_ + "/Contents/Helpers/Brannic.app"; }

std::string HostInstallation::brannicExecutable() const { return brannicBundle() + "/Contents/MacOS/brannic"; }

std::string HostInstallation::brannicBundleVersion() const {
  std::ifstream in(brannicBundle() + "/Contents/Info.json");
  // A file that cannot be opened gives an empty text, which holds no version and so ends in the
  // error below.
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  try {
    const support::json::Value info = support::json::parse(text);
    if (const support::json::Value* version = info.find("CFBundleVersion")) {
      // A version that is absent, not a string or empty also falls through to that error.
      if (const std::string* value = version->asString(); value != nullptr && !value->empty()) return *value;
    }
  } catch (const std::exception&) {
    // reported below
  }
  throw CommandError("cannot read the runner host's bundle version in " + brannicBundle());
}

std::vector<std::string> HostInstallation::serviceEnvironment() {
  std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "TMPDIR", "LANG", "KORVANE_VM_ACCELERATOR"}) {
    // Unset variables are left out; one set to nothing is passed on as "NAME=".
    if (const char* value = std::getenv(name); value != nullptr) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

}  // namespace korvane
