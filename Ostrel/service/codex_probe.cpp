/*
 * Finds the first usable tool among the candidates and turns two short child runs into one
 * response. The settings carry everything that varies, namely paths, home, limits and the waiter,
 * so the same code serves the running service and a test with its own values. A failing or hanging
 * tool still yields a response; only the lack of an executable candidate yields nothing.
 */
#include "Ostrel/service/codex_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/appgroup/standard_directories.h"
#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace ostrel {

SUPPORT_JSON_DEFINE(CodexRuntimeProbeResponse);

std::vector<std::string> CodexProbeSettings::candidateLocations(const std::string& home) {
  std::vector<std::string> candidates;
  // The separator is added only when needed: "/home/kim" and "/home/kim/" both give
  // "/home/kim/.local/bin/codex".
  if (!home.empty()) candidates.push_back(home + (home.back() == '/' ? "" : "/") + ".local/bin/codex");
  candidates.push_back("/opt/homebrew/bin/codex");
  candidates.push_back("/usr/local/bin/codex");
  return candidates;
}

CodexProbeSettings CodexProbeSettings::current() {
  CodexProbeSettings settings;
  settings.home = platform::appgroup::StandardDirectories::current().home;
  settings.candidates = candidateLocations(settings.home);
  return settings;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // The type test matters because a searchable directory also passes access with X_OK.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<CodexRuntimeProbeResponse> probeCodexInstallation(const CodexProbeSettings& settings) {
  const std::string* chosen = nullptr;
  for (const std::string& candidate : settings.candidates) {
    if (isExecutableFile(candidate)) {
      chosen = &candidate;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;

  ProcessRunRequest request;
  request.executable = *chosen;
  request.outputLimit = settings.outputLimit;
  // This map is the child's whole environment, so the service's own variables do not reach the
  // tool.
  request.environment =
      std::map<std::string, std::string>{{"HOME", settings.home}, {"PATH", CodexProbeSettings::searchPath}};
  request.timeoutSeconds = settings.timeoutSeconds;

  // One request serves both runs and only the arguments change, so each run gets its own full
  // time-out.
  request.arguments = {"--version"};
  const ProcessRunnerResult version = ProcessRunner::run(request, settings.waiter);
  request.arguments = {"mcp", "get", "kivo"};
  const ProcessRunnerResult lookup = ProcessRunner::run(request, settings.waiter);

  // The exit code of the version run is not consulted; standard error counts only when standard
  // output is empty.
  std::string versionText = version.stdout.empty() ? version.stderr : version.stdout;
  // After a time-out the runner's own sentence follows the tool's output; it is not a version.
  if (version.timedOut && version.stdout.empty()) {
    // The last occurrence is the runner's sentence, since it comes after the output; text the tool
    // printed before it stays.
    const std::size_t message = versionText.rfind(ProcessRunner::timedOutMessagePrefix);
    if (message != std::string::npos) versionText.erase(message);
  }
  return CodexRuntimeProbeResponse{
      .executablePath = *chosen,
      .version = std::string(support::text::trimWhitespaceAndNewlines(versionText)),
      .kivoMCPAvailable = lookup.exitCode == 0,
  };
}

std::optional<CodexRuntimeProbeResponse> probeCodexInstallation() {
  return probeCodexInstallation(CodexProbeSettings::current());
}

}  // namespace ostrel
