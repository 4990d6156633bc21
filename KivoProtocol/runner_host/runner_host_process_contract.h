// What the host application and the runner host agree on about the runner host's process: the
// arguments that choose its mode, how large an invocation may be and how long it takes to arrive,
// and the exit statuses that say no result was given. The runner host enforces these; the host
// application starts it with them and explains its statuses by them.
//
//   spawn.arguments = {std::string(kDesktopModeArgument)};
//   if (invocation.size() > kMaximumInvocationBytes) refuse();
//   if (status == kExitNoPermission) explain("it could not verify its parent");
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace kivo::runner_host {

// Desktop mode is exactly [program, kDesktopModeArgument], optionally followed by
// kInternetArgument; any other argument vector is invocation mode.
inline constexpr std::string_view kDesktopModeArgument = "--kivo-desktop-v1";
inline constexpr std::string_view kInternetArgument = "--internet";

// One invocation on standard input, at most this many bytes, complete within the window.
inline constexpr std::size_t kMaximumInvocationBytes = 524'288;
inline constexpr std::chrono::seconds kInvocationReadWindow{5};

inline constexpr int kExitUsage = 64;  // EX_USAGE: no invocation could be read
// EX_SOFTWARE: no result was written, because it could not be encoded or the line could not
// be written (the host knows 0, 64, 70 and 77 only, and 70 is the one that says "no result").
inline constexpr int kExitSoftware = 70;
inline constexpr int kExitNoPermission = 77;  // EX_NOPERM: desktop mode's parent is not verified

}  // namespace kivo::runner_host
