// Whether the local `codex` command-line tool is installed, which version it reports and whether
// an MCP server named "kivo" is configured in it. The probe looks for an executable file at three
// fixed places, in order (~/.local/bin/codex, /opt/homebrew/bin/codex, /usr/local/bin/codex), and
// runs the first one twice, "--version" and then "mcp get kivo", each with only HOME and PATH in
// its environment, no input, 4,096 characters kept per stream and a 5-second time-out. It only
// reads: nothing is installed, configured or changed.
//
//   if (std::optional<CodexRuntimeProbeResponse> found = probeCodexInstallation()) use(found->version);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Ostrel/service/process_runner.h"
#include "Support/json/declare.h"

namespace ostrel {

struct CodexRuntimeProbeResponse {
  std::string executablePath{};
  std::optional<std::string> version{};  // always set by the probe, possibly empty
  bool kivoMCPAvailable = false;

  friend bool operator==(const CodexRuntimeProbeResponse&, const CodexRuntimeProbeResponse&) = default;
};
BOOST_DESCRIBE_STRUCT(CodexRuntimeProbeResponse, (), (executablePath, version, kivoMCPAvailable))
SUPPORT_JSON_DECLARE(CodexRuntimeProbeResponse);

struct CodexProbeSettings {
  static constexpr const char* searchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

  std::vector<std::string> candidates{};  // in order of preference
  std::string home{};                     // the child's HOME
  std::int64_t outputLimit = 4'096;
  double timeoutSeconds = 5;
  ProcessRunner::Waiter waiter = ProcessRunner::waitForExit;

  // The fixed places below `home` (the first is left out when the home is unknown).
  static std::vector<std::string> candidateLocations(const std::string& home);
  // The settings of the running service: the current user's home and its candidates.
  static CodexProbeSettings current();
};

// True for a regular file (links followed) that this process may execute.
bool isExecutableFile(const std::string& path);

// Nothing when no candidate is an executable file.
std::optional<CodexRuntimeProbeResponse> probeCodexInstallation(const CodexProbeSettings& settings);
std::optional<CodexRuntimeProbeResponse> probeCodexInstallation();

}  // namespace ostrel
