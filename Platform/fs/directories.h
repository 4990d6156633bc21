// Directories: creation with intermediate directories for paths a user names, and the one rule
// for private directories (secrets, state, sockets, locks). A private directory is made 0700
// when missing; an existing one is used only when it is a real directory (its last component
// not a symbolic link), owned by this user and closed to group and others. Its parents are not
// judged: $HOME, /tmp or a linked XDG directory above it are fine.
//
//   auto dir = openPrivateDirectory(defaultRuntimeDirectory());
//   if (!dir) log(path + " " + dir.error().message());   // "is owned by another user"
//   writeFileAtomically(dir->get(), "state.json", bytes);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"
#include "Support/result/basic_result.h"

namespace platform::fs {

// Creates `path` and any missing parent with `mode`. Every directory this creates gets the mode
// exactly (not reduced by the umask); an existing directory on the way is used as it is,
// through links as the path names it. Fails with ENOTDIR (or EEXIST) when a non-directory is
// in the way. For directories a user names (an output directory), not for private ones.
Status createDirectories(std::string_view path, mode_t mode);

// Why a private directory was refused.
struct PrivateDirectoryError {
  enum class Problem {
    unavailable,         // it could not be created or opened: `cause` says which call failed
    notADirectory,       // something else is there
    symbolicLink,        // the last component is a link
    ownedByAnotherUser,  // its owner is not this process's effective user
    openToOthers,        // its mode grants group or others some access
  };
  Problem problem = Problem::unavailable;
  SysError cause;          // the failed call, or the errno that stands for the problem
  std::uint32_t mode = 0;  // for openToOthers: the permission bits found

  // What is wrong, to follow the directory's path: "is a symbolic link", "is owned by another
  // user", "is open to group or others (mode 0755)", "cannot be created or opened (mkdirat:
  // Permission denied)".
  std::string message() const;
  // The errno that stands for the problem (ENOTDIR, ELOOP, EPERM, EACCES, or the cause's).
  int code() const noexcept { return cause.code; }
};

class [[nodiscard]] PrivateDirectoryResult : public support::BasicResult<UniqueFd, PrivateDirectoryError> {
 public:
  using support::BasicResult<UniqueFd, PrivateDirectoryError>::BasicResult;
  const PrivateDirectoryError& error() const { return this->failure(); }
};

class [[nodiscard]] PrivateDirectoryStatus : public support::BasicStatus<PrivateDirectoryError> {
 public:
  using support::BasicStatus<PrivateDirectoryError>::BasicStatus;
  const PrivateDirectoryError& error() const { return failure(); }
};

// Opens the private directory `path` (read-only, close-on-exec), creating it 0700 with any
// missing parent (also 0700) first.
PrivateDirectoryResult openPrivateDirectory(std::string_view path);

// Opens the private directory `name` (one path component) under `parent`, creating it 0700
// when missing.
PrivateDirectoryResult openPrivateDirectoryAt(int parent, std::string_view name);

// openPrivateDirectory without keeping the descriptor.
PrivateDirectoryStatus createPrivateDirectory(std::string_view path);

// The judgement alone, of a directory already open: the problem, if any.
PrivateDirectoryStatus checkPrivateDirectory(int fd);

// This user's runtime directory for the programs' sockets, locks and rendezvous:
// $XDG_RUNTIME_DIR/korvane when that variable names an absolute path, else /tmp/korvane-<uid>.
// Opened with openPrivateDirectory like any other.
std::string defaultRuntimeDirectory();

}  // namespace platform::fs
