// For tests only: a level of a private directory that the private-directory rule refuses, left
// as another user or a careless tool would leave it: a link to a private directory elsewhere, a
// directory open to others (0757), or a directory owned by another user (made as root and given
// to uid 65534). What was written through such a level shows in the directory it leads to, which
// must stay empty.
//
//   if (!canSpoil(GetParam())) GTEST_SKIP() << kForeignNeedsRoot;
//   SpoiledLevel level = spoilLevel(GetParam(), data + "/korvane/group-containers", scratch / "elsewhere");
//   ... run the program ...
//   EXPECT_TRUE(std::filesystem::is_empty(level.reached));
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>

namespace platform::fs::testing {

enum class Spoiled { linked, open, foreign };

inline constexpr const char* kForeignNeedsRoot = "a level owned by another user is made with chown, which needs root";

inline const char* nameOf(Spoiled how) {
  switch (how) {
    case Spoiled::linked: return "Linked";
    case Spoiled::open: return "Open";
    case Spoiled::foreign: return "ForeignOwned";
  }
  return "Unknown";
}

inline void PrintTo(Spoiled how, std::ostream* out) { *out << nameOf(how); }

// Whether this process can make such a level.
inline bool canSpoil(Spoiled how) { return how != Spoiled::foreign || ::geteuid() == 0; }

struct SpoiledLevel {
  std::string path;     // the level
  std::string reached;  // what a walk through it would reach: the link's target, else the level
};

// Makes the missing `path` (its parent present) a spoiled level; a link points to `elsewhere`,
// made here as a private directory of this user. Throws when it cannot.
inline SpoiledLevel spoilLevel(Spoiled how, const std::string& path, const std::string& elsewhere) {
  auto made = [](const std::string& directory, mode_t mode) {
    if (::mkdir(directory.c_str(), mode) != 0 || ::chmod(directory.c_str(), mode) != 0) {
      throw std::runtime_error("cannot make " + directory);
    }
  };
  switch (how) {
    case Spoiled::linked:
      made(elsewhere, 0700);
      if (::symlink(elsewhere.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
      return {path, elsewhere};
    case Spoiled::open: made(path, 0757); return {path, path};
    case Spoiled::foreign:
      made(path, 0700);
      if (::chown(path.c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot chown " + path);
      return {path, path};
  }
  throw std::runtime_error("unknown kind");
}

}  // namespace platform::fs::testing
