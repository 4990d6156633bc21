/*
 * Walks from "/" to a directory one component at a time, keeping just the descriptor reached so
 * far. openWorkingDirectory checks both paths before anything is opened, then hands each component
 * to openPathComponent, which opens it below the current descriptor and moves a result numbered 0
 * to 2 up to 3 or above.
 */
#include "Brannic/core/working_directory.h"

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "KivoProtocol/runner_host/path_rules.h"
#include "Platform/fs/descriptor_calls.h"
#include "Support/path/path_pieces.h"

namespace brannic {
namespace {

namespace fs = platform::fs;

constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Keeps the standard descriptors free for what a child is given there.
std::optional<fs::UniqueFd> aboveStandardDescriptors(fs::UniqueFd fd) {
  if (fd.get() > 2) return fd;
  fs::Result<fs::UniqueFd> lifted = fs::duplicate(fd.get(), 3);
  if (!lifted) return std::nullopt;
  return std::move(*lifted);
}

// Compares whole components, so "src/../src" counts but a name such as "a..b" does not.
bool hasParentComponent(std::string_view path) {
  const std::vector<std::string_view> components = support::path::nonEmptyPathPieces(path);
  return std::find(components.begin(), components.end(), "..") != components.end();
}

}  // namespace

std::optional<fs::UniqueFd> openPathComponent(int parent, std::string_view name, int flags) {
  if (name == ".") {
    fs::Result<fs::UniqueFd> copy = fs::duplicate(parent, 3);
    if (!copy) return std::nullopt;
    return std::move(*copy);
  }
  if (name.empty() || name == ".." || name.find('\0') != std::string_view::npos) return std::nullopt;
  fs::Result<fs::UniqueFd> opened = fs::openAt(parent, name, flags);
  if (!opened) return std::nullopt;
  return aboveStandardDescriptors(std::move(*opened));
}

std::optional<fs::UniqueFd> openWorkingDirectory(std::string_view root, std::string_view relativePath) {
  if (!root.starts_with('/') || root.empty() || relativePath.empty() || relativePath.starts_with('/')) {
    return std::nullopt;
  }
  // ".." is a real directory entry, not a link, so O_NOFOLLOW alone would let it climb out of the
  // root.
  if (hasParentComponent(relativePath) || hasParentComponent(root)) return std::nullopt;
  if (root.find('\0') != std::string_view::npos || relativePath.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::Result<fs::UniqueFd> top = fs::openAt(AT_FDCWD, "/", kWalkFlags);
  if (!top) return std::nullopt;
  std::optional<fs::UniqueFd> current = aboveStandardDescriptors(std::move(*top));
  std::vector<std::string_view> components = support::path::nonEmptyPathPieces(root);
  for (std::string_view component : support::path::nonEmptyPathPieces(relativePath)) components.push_back(component);
  for (std::string_view component : components) {
    if (!current) return std::nullopt;
    // The parent is given up only after the child has been opened relative to it. A refused step
    // leaves `current` empty, which the next round or the final return reports as nothing.
    current = openPathComponent(current->get(), component, kWalkFlags);
  }
  return current;
}

}  // namespace brannic
