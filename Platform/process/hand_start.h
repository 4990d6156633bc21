// Whether a helper program that other programs start (over pipes, a socket or the browser's
// native port) was started by a person instead: standard input is a terminal, or an argument asks
// for help. Such a program says in one line what it is and how it is meant to be started, and
// exits at once, instead of waiting on a terminal for input that never comes.
//
//   if (platform::process::startedByHand(argc, argv)) {
//     return platform::process::explainHandStart("helper: what it is; how it is started", 64);
//   }
#pragma once

#include <string_view>

namespace platform::process {

// True when standard input is a terminal or an argument after the program's name is exactly
// "--help" or "-h". Real callers give a pipe, a socket or /dev/null and never these words.
bool startedByHand(int argc, const char* const* argv);

// Writes `line` and a newline to standard error; returns `status` for the caller to exit with.
int explainHandStart(std::string_view line, int status);

}  // namespace platform::process
