/*
 * Builds a RunnerHostLinuxError from a ready-made sentence, handed over by move.
 */
#include "Brannic/core/runner_host_linux_error.h"

namespace brannic {

RunnerHostLinuxError RunnerHostLinuxError::invalid(std::string sentence) {
  return RunnerHostLinuxError(std::move(sentence));
}

}  // namespace brannic
