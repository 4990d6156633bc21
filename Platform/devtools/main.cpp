// The developer-tool stand-in program; see developer_tool_stand_in.h.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/devtools/developer_tool_stand_in.h"

int main(int argc, char** argv) {
  platform::devtools::StandInRun run;
  const std::string program = argc > 0 ? argv[0] : "";
  run.invokedAs = std::filesystem::path(program).filename().string();
  // With this error code, a failed path lookup yields an empty string instead of throwing.
  std::error_code error;
  run.executablePath = std::filesystem::read_symlink("/proc/self/exe", error).string();
  for (int i = 1; i < argc; ++i) run.arguments.emplace_back(argv[i]);
  // An empty variable counts as unset.
  if (const char* developer = std::getenv("DEVELOPER_DIR"); developer && *developer) run.developerDirectory = developer;
  run.workingDirectory = std::filesystem::current_path(error).string();
  return platform::devtools::runDeveloperToolStandIn(run);
}
