#include "Platform/process/hand_start.h"

#include <unistd.h>

#include <string>
#include <string_view>

namespace platform::process {

bool startedByHand(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
  }
  return ::isatty(STDIN_FILENO) == 1;
}

int explainHandStart(std::string_view line, int status) {
  std::string text(line);
  text += '\n';
  // One write, so the line stays whole; nothing more can be done when it fails.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  return status;
}

}  // namespace platform::process
