/*
 * Decides whether a helper program should answer its command line and end, or go on with its work.
 * handStartAnswer makes the decision without touching the process, which lets it be tested with
 * plain values; answerHandStart feeds it the real arguments and terminal state, then writes the
 * result.
 */
#include "Platform/process/hand_start.h"

#include <unistd.h>

#include <cstring>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/process/program_version.h"

namespace platform::process {

std::optional<std::size_t> takesNoArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  return 0;
}

std::string refusedArgument(std::string_view word) {
  // A lone "-" counts as an operand, hence the length check before the first character is looked
  // at.
  const bool option = word.size() > 1 && word.front() == '-';
  return std::string(option ? "unknown option \"" : "unexpected argument \"") + std::string(word) + "\"";
}

std::optional<HandStartAnswer> handStartAnswer(const HelperProgram& program, const std::vector<std::string>& arguments,
                                               bool inputIsTerminal) {
  const std::string name(program.name);
  const bool help = !arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h");
  const bool version = !arguments.empty() && arguments[0] == "--version";
  // Help and version come before the terminal check, so a person at a terminal gets them as well.
  if (help && arguments.size() == 1) return HandStartAnswer{0, std::string(program.usage), ""};
  if (version && arguments.size() == 1) return HandStartAnswer{0, versionLine(name) + "\n", ""};
  // After --help or --version the next word is the one not taken.
  std::optional<std::size_t> refused =
      help || version ? std::optional<std::size_t>(1) : program.firstNotTaken(arguments);
  if (refused) {
    // An index past the end falls back to the last word. That needs at least one argument, so
    // firstNotTaken must return nothing for an empty list.
    const std::string& word = refused.value() < arguments.size() ? arguments[refused.value()] : arguments.back();
    return HandStartAnswer{64, "", name + ": " + refusedArgument(word) + " (see " + name + " --help)\n"};
  }
  // A person at a terminal is told what this is rather than left before a silent wait.
  if (inputIsTerminal) return HandStartAnswer{64, "", std::string(program.handStartLine) + "\n"};
  return std::nullopt;
}

std::optional<int> answerHandStart(const HelperProgram& program, int argc, const char* const* argv) {
  // With argc 0 there is no program name to skip, and the range is empty.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<HandStartAnswer> answer = handStartAnswer(program, arguments, ::isatty(STDIN_FILENO) == 1);
  if (!answer) return std::nullopt;
  int status = answer->exitStatus;
  std::string error = answer->standardError;
  // A failed write adds its reason to the error text and turns the status into 1, even where the
  // answer itself was a success.
  if (const fs::Status written = fs::writeAll(STDOUT_FILENO, answer->standardOutput); !written) {
    error +=
        std::string(program.name) + ": cannot write standard output: " + std::strerror(written.error().code) + "\n";
    status = 1;
  }
  // Nothing more can be done when this write fails.
  (void)fs::writeAll(STDERR_FILENO, error);
  return status;
}

}  // namespace platform::process
