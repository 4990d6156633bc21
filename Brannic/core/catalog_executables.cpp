#include "Brannic/core/catalog_executables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "KivoProtocol/runner_host/terminal_command_catalog.h"
#include "Platform/fs/descriptor_path.h"

namespace brannic {

using kivo::runner_host::TerminalCommandCatalog;

namespace {

constexpr std::string_view kEnvPath = "/usr/bin/env";

bool isApprovedToolPath(std::string_view path) {
  return std::find(std::begin(kApprovedToolPaths), std::end(kApprovedToolPaths), path) != std::end(kApprovedToolPaths);
}

}  // namespace

bool isApprovedExecutableFile(const std::string& path) {
  return path.starts_with('/') && CatalogExecutables().approvedLocation(path).has_value();
}

std::vector<std::string> CatalogExecutables::platformLocations(std::string_view catalogPath) const {
  if (catalogPath == "/usr/bin/git") return {"/usr/bin/git"};
  // Debian installs `which` as an alternative: the link's target is the real executable.
  if (catalogPath == "/usr/bin/which") return {"/usr/bin/which.debianutils", "/usr/bin/which"};
  // python3 is a link to the versioned interpreter, newest first.
  if (catalogPath == "/usr/bin/python3") {
    return {"/usr/bin/python3.14", "/usr/bin/python3.13", "/usr/bin/python3.12",
            "/usr/bin/python3.11", "/usr/bin/python3.10", "/usr/bin/python3.9"};
  }
  if (catalogPath == "/usr/bin/env") return {"/usr/bin/env"};
  // With a merged /usr, /bin is itself a link; the file lies in /usr/bin.
  if (catalogPath == "/bin/ls") return {"/usr/bin/ls", "/bin/ls"};
  // The developer tools do not exist here: the build tool is the one file the installation names.
  if (catalogPath == "/usr/bin/xcodebuild" && xcodebuild_.starts_with('/')) return {xcodebuild_};
  return {};
}

std::optional<std::string> CatalogExecutables::approvedLocation(std::string_view location) const {
  const std::string path = root_ + std::string(location);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  // A link in any directory on the way moves the file elsewhere; the resolved path tells.
  const platform::fs::Result<std::string> resolvedRoot = platform::fs::realPath(root_.empty() ? "/" : root_);
  const platform::fs::Result<std::string> resolved = platform::fs::realPath(path);
  if (!resolvedRoot || !resolved) return std::nullopt;
  const std::string expected = (*resolvedRoot == "/" ? std::string() : *resolvedRoot) + std::string(location);
  if (*resolved != expected) return std::nullopt;
  return path;
}

std::optional<std::string> CatalogExecutables::approvedFile(std::string_view catalogPath) const {
  for (const std::string& location : platformLocations(catalogPath)) {
    if (auto file = approvedLocation(location)) return file;
  }
  return std::nullopt;
}

std::optional<std::string> CatalogExecutables::systemTool(std::string_view name) const {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (std::string_view directory : kSystemToolDirectories) {
    if (auto file = approvedLocation(std::string(directory) + "/" + std::string(name))) return file;
  }
  return std::nullopt;
}

bool CatalogExecutables::isApprovedExecutable(std::string_view catalogPath, std::string_view commandID) const {
  const std::vector<std::string> candidates = TerminalCommandCatalog::executableCandidates(commandID);
  if (std::find(candidates.begin(), candidates.end(), catalogPath) == candidates.end()) return false;
  if (!isApprovedToolPath(catalogPath)) return false;
  return approvedFile(catalogPath).has_value();
}

std::optional<CommandLaunch> CatalogExecutables::resolve(std::string_view commandID) const {
  std::vector<std::string> prefix = TerminalCommandCatalog::argumentPrefix(commandID);
  for (const std::string& candidate : TerminalCommandCatalog::executableCandidates(commandID)) {
    if (!isApprovedExecutable(candidate, commandID)) continue;
    if (candidate == kEnvPath && !prefix.empty()) {
      // The tool env would have looked up on PATH, taken from the system directories only.
      std::optional<std::string> tool = systemTool(prefix.front());
      if (!tool) return std::nullopt;
      prefix.erase(prefix.begin());
      return CommandLaunch{*tool, std::move(prefix)};
    }
    return CommandLaunch{*approvedFile(candidate), std::move(prefix)};
  }
  return std::nullopt;
}

}  // namespace brannic
