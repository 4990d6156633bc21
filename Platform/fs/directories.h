// Directories: creation with intermediate directories for paths a user names, and the one rule
// for private directories (secrets, state, sockets, locks). A private directory is made 0700
// when missing; an existing one is used only when it is a real directory (not a symbolic
// link), owned by this user and closed to group and others.
//
// The private roots are the system's own data directory (<user data>/korvane) and its runtime
// directory. Below a root every level is judged by that rule as it is walked, each opened
// from the one above without following a link, so a linked, open or foreign level anywhere
// under the root refuses everything below it. A root's ancestors are not judged: $HOME, /tmp or
// a linked XDG directory above it are fine. A private directory outside the roots has its last
// level judged and its parents made 0700 when missing.
//
//   auto dir = openPrivateDirectory(defaultRuntimeDirectory() + "/notifications");
//   if (!dir) log(path + " " + dir.error().message());   // "is owned by another user"
//   writeFileAtomically(dir->get(), "state.json", bytes);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // The level refused, when it lies above the directory asked for (a root or a level between);
  // empty when the directory itself was refused.
  std::string level;

  // What is wrong, to follow the directory's path: "is a symbolic link", "is owned by another
  // user", "is open to group or others (mode 0755)", "cannot be created or opened (mkdirat:
  // Permission denied)"; for a level above it "is inside /d/korvane/group-containers, which is
  // a symbolic link".
  std::string message() const;
  // The errno that stands for the problem (ENOTDIR, ELOOP, EPERM, EACCES, or the cause's).
  int code() const noexcept { return cause.code; }
  // Whether the directory, or a level above it, is simply not there (only when not creating).
  bool missing() const noexcept { return problem == Problem::unavailable && cause.code == ENOENT; }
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

// Whether a missing level is made (0700) or refused: a reader that finds nothing has nothing
// to read and must not leave empty directories behind.
enum class WhenMissing { create, fail };

// Opens the private directory `path` (read-only, close-on-exec). When `path` lies below one
// of privateRoots(), it is walked from that root (openPrivateDirectoryBelow); otherwise its
// last level is judged, and what is missing is made 0700 with any missing parent.
PrivateDirectoryResult openPrivateDirectory(std::string_view path, WhenMissing missing = WhenMissing::create);

// Opens `path`, which is `root` or lies below it (lexically: "." and repeated "/" aside, it
// starts with the root's levels; ".." below the root is refused): the root is opened and judged
// as a directory outside the roots is, then each level below it is opened from the one above
// with no link followed, judged, and made 0700 when missing. Nothing is made below a refused
// level.
PrivateDirectoryResult openPrivateDirectoryBelow(std::string_view root, std::string_view path,
                                                 WhenMissing missing = WhenMissing::create);

// Opens the private directory `name` (one path component) under `parent`, without following a
// link, creating it 0700 when missing.
PrivateDirectoryResult openPrivateDirectoryAt(int parent, std::string_view name,
                                              WhenMissing missing = WhenMissing::create);

// openPrivateDirectory without keeping the descriptor.
PrivateDirectoryStatus createPrivateDirectory(std::string_view path);

// The judgement alone, of a directory already open: the problem, if any.
PrivateDirectoryStatus checkPrivateDirectory(int fd);

// This user's runtime directory for the programs' sockets, locks and rendezvous:
// $XDG_RUNTIME_DIR/korvane when that variable names an absolute path, else /tmp/korvane-<uid>.
std::string defaultRuntimeDirectory();

// The system's own directory in this user's data directory: $XDG_DATA_HOME/korvane when that
// variable names an absolute path, else <home>/.local/share/korvane with the home from $HOME
// (when absolute) or the password database; empty when no home is known.
std::string defaultDataRoot();

// The private roots of this process's environment: defaultDataRoot() (when known) and
// defaultRuntimeDirectory().
std::vector<std::string> privateRoots();

// This user's home from the password database; empty when it has none that is absolute.
std::string passwordDatabaseHome();

}  // namespace platform::fs
