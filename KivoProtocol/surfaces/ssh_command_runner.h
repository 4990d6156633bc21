// What the host application injects into the remote-host preflights: a runner that executes one
// remote command on the profile's host, and a source of terminal type descriptions. Nothing in
// this library implements either, and the preflights never open a connection or start a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/remote_command.h"
#include "KivoProtocol/surfaces/ssh_host_profile.h"

namespace kivo {

// What the runner returns for one command.
struct SSHCommandResult {
  std::int32_t exitCode = 0;
  std::string stdout;
  std::string stderr;

  bool isSuccess() const { return exitCode == 0; }

  friend bool operator==(const SSHCommandResult&, const SSHCommandResult&) = default;
};

// Runs `command.commandString()` through a shell on the profile's host, as its user; when `input`
// is present, delivers it as the command's standard input and then closes it. Returns the exit
// status and the whole standard output and error; a refused login may come back as a non-zero
// status with the SSH client's message in `stderr`. Blocks the calling thread; whatever it throws
// ends the preflight with that same exception. Calls of one preflight never overlap.
class SSHRemoteCommandRunning {
 public:
  virtual ~SSHRemoteCommandRunning() = default;
  virtual SSHCommandResult execute(const SSHHostProfile& profile, const RemoteCommand& command,
                                   const std::optional<std::string>& input) = 0;
};

// The terminfo source of a terminal type (one that passed SSHValidation::isValidTerminfoName), in
// the form `tic` compiles; throws when it has none. Blocks the calling thread.
class TerminfoSourceProviding {
 public:
  virtual ~TerminfoSourceProviding() = default;
  virtual std::string terminfoSource(std::string_view name) = 0;
};

}  // namespace kivo
