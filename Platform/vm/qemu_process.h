// Starting the emulator process so that it can never outlive its owner unnoticed: it leads its
// own process group (a stop takes the whole group down), it is killed by the kernel if the
// thread that started it ends (PR_SET_PDEATHSIG, a backstop for a runner host that crashes),
// and it inherits exactly five descriptors: standard input, output and error, the control
// socket as descriptor 3 and the console's copy as descriptor 4. Internal to platform::vm.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Platform/fs/sys_error.h"

namespace platform::vm::detail {

struct EmulatorSpawn {
  std::string executable;              // absolute
  std::vector<std::string> arguments;  // after the program name
  int standardInput = -1;              // -1: /dev/null
  int standardOutput = -1;             // -1: /dev/null
  int standardError = -1;              // -1: /dev/null
  int control = -1;                    // becomes descriptor 3
  int consoleLog = -1;                 // becomes descriptor 4; -1: /dev/null
  int niceness = 0;                    // the emulator's scheduling niceness (0: as inherited)
};

// Returns the child's pid once the executable has been loaded, or the exec's error (the
// failed child is reaped before this returns). Call it from a thread that lives as long as
// the emulator should (the main thread): the kernel kills the child when that thread ends.
fs::Result<pid_t> spawnEmulator(const EmulatorSpawn& spawn);

}  // namespace platform::vm::detail
