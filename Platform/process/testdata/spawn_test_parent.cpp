// Starts `/bin/sleep 3600` the way the runner host starts a command (with a deadline, and tied
// to this process when the argument is "ending", not when it is "surviving"), prints
// "child <pid>" and waits until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Platform/process/spawn.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string mode = argv[1];
  if (mode != "ending" && mode != "surviving") return 64;
  platform::process::SpawnRequest request;
  request.executable = "/bin/sleep";
  request.arguments = {"3600"};
  request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  request.endWithParent = mode == "ending";
  const platform::process::SpawnResult spawned = platform::process::spawnProcess(request);
  if (!spawned.ok()) return 1;
  std::printf("child %d\n", static_cast<int>(spawned.pid));
  std::fflush(stdout);
  for (;;) ::pause();
}
