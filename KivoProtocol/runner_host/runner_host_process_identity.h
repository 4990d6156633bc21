// Process identities of the runner host: the start identity of a pid (pid plus start time, read
// again before every signal so that a reused pid is never signalled), its coded form carried in
// worker evidence, and the code-signing identity of the parent process with the rule that
// decides whether it is the signed host application of the owner's team.
//
//   auto child = childIdentity(pid);                   // pid >= 1
//   auto self = RunnerHostProcessIdentity::of(getpid());  // pid >= 2
#pragma once

#include <sys/types.h>

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/process/start_identity.h"
#include "Support/json/declare.h"

namespace kivo::runner_host {

inline constexpr std::string_view kHostApplicationIdentifier = "com.velmora.korvane";
inline constexpr std::string_view kRunnerHostIdentifier = "com.velmora.korvane.runnerhost";

// The start identity of one process; equal identities are the same process.
using RunnerHostChildIdentity = platform::process::StartIdentity;

// The start identity of a living process with pid >= 1, else nothing.
std::optional<RunnerHostChildIdentity> childIdentity(pid_t pid);

struct RunnerHostProcessIdentity {
  std::int32_t pid = 0;
  std::uint64_t startTimeSeconds = 0;
  std::uint64_t startTimeMicroseconds = 0;

  // The identity of a living process with pid >= 2, else nothing.
  static std::optional<RunnerHostProcessIdentity> of(pid_t pid);

  friend bool operator==(const RunnerHostProcessIdentity&, const RunnerHostProcessIdentity&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostProcessIdentity, (), (pid, startTimeSeconds, startTimeMicroseconds))
SUPPORT_JSON_DECLARE(RunnerHostProcessIdentity);

// What the code-signing layer established about the parent process; never coded.
struct RunnerHostParentProcessIdentity {
  std::int32_t pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> teamIdentifier;
  std::optional<std::string> designatedIdentifier;
  bool designatedRequirementMatches = false;
  bool codeSigned = false;

  // True only for a signed host application ("com.velmora.korvane", both as signing and as
  // designated identifier, designated requirement matched) of the non-empty `teamIdentifier`.
  bool matches(std::string_view teamIdentifier) const;

  friend bool operator==(const RunnerHostParentProcessIdentity&, const RunnerHostParentProcessIdentity&) = default;
};

}  // namespace kivo::runner_host
