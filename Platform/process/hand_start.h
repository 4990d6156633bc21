// How a helper program that other programs start (over pipes, a socket or the browser's native
// port) meets a person who starts it instead. Before any work the program hands its arguments
// here, and ends with the answer when there is one:
//   --help (or -h) alone       its usage on standard output, exit 0;
//   --version alone            its version line on standard output, exit 0;
//   arguments its starter never gives
//                              one line naming the first word it does not take on standard
//                              error, exit 64;
//   standard input a terminal  one line saying what it is and how it is started on standard
//                              error, exit 64, instead of waiting for input that never comes.
// Otherwise (what its starter gives, off a terminal) the program goes on with its work.
//
//   const platform::process::HelperProgram helper{"helper", kUsage, kHandStartLine, takesNoArguments};
//   if (const std::optional<int> status = platform::process::answerHandStart(helper, argc, argv)) return *status;
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

struct HelperProgram {
  std::string_view name;           // "helper"
  std::string_view usage;          // the --help text, ending in a newline
  std::string_view handStartLine;  // "helper: what it is; how it is started", without a line end
  // The index of the first argument (after the program's name) that its starter never gives;
  // nothing when it takes them all.
  std::function<std::optional<std::size_t>(const std::vector<std::string>& arguments)> firstNotTaken;
};

// The arguments a program that takes none is started with: the first one is not taken.
std::optional<std::size_t> takesNoArguments(const std::vector<std::string>& arguments);

struct HandStartAnswer {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// What `program` answers instead of its work, given its arguments (without its name) and
// whether standard input is a terminal; nothing when it goes on.
std::optional<HandStartAnswer> handStartAnswer(const HelperProgram& program, const std::vector<std::string>& arguments,
                                               bool inputIsTerminal);

// The same for the running process: writes the answer and returns the status to exit with (1
// when standard output could not be written whole). Nothing when the program goes on.
std::optional<int> answerHandStart(const HelperProgram& program, int argc, const char* const* argv);

// How every program of the system names an argument it does not take: `unknown option "--x"`
// for a word that begins with "-" (but "-" alone), else `unexpected argument "x"`.
std::string refusedArgument(std::string_view word);

}  // namespace platform::process
