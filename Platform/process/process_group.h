// Process groups: which group a process leads or belongs to, and a census of the living
// members of a group taken from /proc. A child spawned in its own session leads a group
// whose id is its pid; everything it starts stays in that group unless it moves itself.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "Platform/fs/sys_error.h"

namespace platform::process {

// getpgid(pid); none when the process does not exist (or pid < 1).
std::optional<pid_t> processGroupOf(pid_t pid);

enum class ZombieMembers { excluded, included };

// The pids whose process group is `group`, ascending. Zombies (exited, not yet reaped by
// their parent) are left out unless asked for: they run nothing and can no longer be
// signalled into doing anything. An error (no /proc) is reported, never taken as "empty".
fs::Result<std::vector<pid_t>> processGroupMembers(pid_t group, ZombieMembers zombies = ZombieMembers::excluded);

}  // namespace platform::process
