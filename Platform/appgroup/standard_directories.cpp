/*
 * Turns an environment map into the user's directories and builds app-group container paths below
 * the data directory. Home is settled first because the data directory falls back to it; an empty
 * string marks an unknown directory, and the path builders then return nothing. Only strings are
 * computed for the containers, with no check that they exist.
 */
#include "Platform/appgroup/standard_directories.h"

#include <algorithm>

#include "Platform/fs/directories.h"

namespace platform::appgroup {
namespace {

constexpr std::string_view kProductDirectory = "korvane";
constexpr std::string_view kContainersDirectory = "group-containers";
constexpr std::size_t kMaxGroupIdentifierBytes = 255;

// Stops at one character so the root survives: "/data//" becomes "/data", and "//" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An absolute value of `name`, or nothing; relative values are ignored, as the base
// directory conventions require.
std::optional<std::string> absoluteVariable(const Environment& environment, std::string_view name) {
  const auto found = environment.find(name);
  // The empty test must come before front(), which needs at least one character.
  if (found == environment.end() || found->second.empty() || found->second.front() != '/') return std::nullopt;
  return withoutTrailingSlashes(found->second);
}

// Keeps the identifier to a single path component: without "/" and with "." and ".." refused, it
// cannot lead out of the containers directory. The explicit ASCII ranges do not vary with the
// locale.
bool isPlainName(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > kMaxGroupIdentifierBytes) return false;
  if (identifier == "." || identifier == "..") return false;
  return std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

}  // namespace

StandardDirectories StandardDirectories::fromEnvironment(const Environment& environment) {
  StandardDirectories directories;
  directories.home = absoluteVariable(environment, "HOME").value_or(std::string());
  // Reached when HOME is unset, empty or relative.
  if (directories.home.empty()) directories.home = fs::passwordDatabaseHome();
  if (auto dataHome = absoluteVariable(environment, "XDG_DATA_HOME")) {
    directories.userData = *dataHome;
  } else if (!directories.home.empty()) {
    // A root home is dropped to an empty prefix, giving "/.local/share" and not "//.local/share".
    directories.userData = (directories.home == "/" ? std::string() : directories.home) + "/.local/share";
  }
  directories.temporary = absoluteVariable(environment, "TMPDIR").value_or("/tmp");
  return directories;
}

StandardDirectories StandardDirectories::current() { return fromEnvironment(processEnvironment()); }

std::vector<std::string> StandardDirectories::applicationSupportDirectories() const {
  if (userData.empty()) return {};
  return {userData};
}

std::optional<std::string> StandardDirectories::groupContainer(std::string_view groupIdentifier) const {
  if (userData.empty() || !isPlainName(groupIdentifier)) return std::nullopt;
  // Same treatment of the root as above, so a data directory of "/" gives a path starting
  // "/korvane".
  std::string path = userData == "/" ? std::string() : userData;
  path += '/';
  path += kProductDirectory;
  path += '/';
  path += kContainersDirectory;
  path += '/';
  path += groupIdentifier;
  return path;
}

}  // namespace platform::appgroup
