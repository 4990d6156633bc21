/*
 * Builds the error by moving the given sentence into it.
 */
#include "KivoProtocol/runner_host/runner_host_linux_error.h"

namespace brannic {

RunnerHostLinuxError RunnerHostLinuxError::invalid(std::string sentence) {
  return RunnerHostLinuxError(std::move(sentence));
}

}  // namespace brannic
