#include "KivoProtocol/runner_host/approved_source.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/fs/unique_fd.h"
#include "Support/text/normalization.h"

namespace kivo::runner_host {
namespace {

namespace text = runner_host_linux_text;
using platform::fs::UniqueFd;

constexpr std::size_t kChunkBytes = 16'384;

[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

// The path with "." and ".." segments resolved textually and no trailing separator.
std::string lexicallyNormal(std::string_view path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// True when no component of the path is a symbolic link, judged by comparing it with its
// resolved form. A path that cannot be resolved is left to the opens, which refuse links on
// their own.
bool isLinkFree(std::string_view path) {
  const std::string normal = lexicallyNormal(path);
  auto resolved = platform::fs::realPath(normal);
  if (!resolved) return true;
  return *resolved == normal;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The entry names of the directory open on `directory`, read through the descriptor itself so
// that the listing is of the directory being walked, not of whatever its path names now.
std::vector<std::string> listNames(int directory) {
  auto copy = platform::fs::duplicate(directory);
  if (!copy) throw std::system_error(copy.error().code, std::generic_category(), "fcntl");
  DIR* stream = ::fdopendir(copy->get());
  if (stream == nullptr) throw std::system_error(errno, std::generic_category(), "fdopendir");
  copy->release();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int listingError = errno;
  ::closedir(stream);
  if (listingError != 0) throw std::system_error(listingError, std::generic_category(), "readdir");
  return names;
}

// The listed name that spells `component`: the same bytes, or else the one name that is
// canonically equivalent to it.
std::optional<std::string> listedSpelling(const std::vector<std::string>& names, std::string_view component) {
  std::optional<std::string> equivalent;
  for (const std::string& name : names) {
    if (name == component) return name;
    if (support::text::canonicallyEqual(name, component)) {
      if (equivalent) return std::nullopt;  // two spellings: which one was approved is unknowable
      equivalent = name;
    }
  }
  return equivalent;
}

struct OpenedFile {
  UniqueFd parent;
  UniqueFd file;
  std::string name;        // the file's own listed name
  std::string walkedPath;  // root + the listed names
};

OpenedFile openWithoutLinks(const std::string& root, std::string_view relativePath) {
  auto rootFd = platform::fs::openNoSymlinks(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
  if (!rootFd) refuse(text::sourceWorkspaceUnavailable);
  const std::vector<std::string_view> parts = components(relativePath);
  if (parts.empty()) refuse(text::sourceFileMissing);

  UniqueFd current = std::move(*rootFd);
  std::string walked = root == "/" ? std::string() : root;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const bool last = index + 1 == parts.size();
    std::optional<std::string> name = listedSpelling(listNames(current.get()), parts[index]);
    if (!name) refuse(text::sourceSpellingChanged);
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | (last ? 0 : O_DIRECTORY);
    auto next = platform::fs::openAt(current.get(), *name, flags);
    if (!next) refuse(text::sourcePathUnsafe);
    walked += "/" + *name;
    if (last) return OpenedFile{std::move(current), std::move(*next), std::move(*name), std::move(walked)};
    current = std::move(*next);
  }
  refuse(text::sourceFileMissing);  // unreachable: the loop returns at the last component
}

support::Bytes readBounded(int fd, std::int64_t maximumBytes) {
  const auto budget = static_cast<std::size_t>(maximumBytes);
  support::Bytes bytes;
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const std::size_t ask = std::min(kChunkBytes, budget + 1 - bytes.size());
    auto count = platform::fs::readSome(fd, std::span<char>(buffer.data(), ask));
    if (!count) refuse(text::sourceReadFailed);
    if (*count == 0) return bytes;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
    if (bytes.size() > budget) refuse(text::sourceGrewBeyondBudget);
  }
}

// The file, its directory entry and its path must still name what was first examined.
void verifyUnchanged(const OpenedFile& opened, const platform::fs::FileStatus& first, std::size_t bytesRead) {
  auto again = platform::fs::statusOf(opened.file.get());
  auto entry = platform::fs::statusAt(opened.parent.get(), opened.name);
  auto byPath = platform::fs::statusAt(AT_FDCWD, opened.walkedPath);
  const bool unchanged = again && entry && byPath && isLinkFree(opened.walkedPath) &&
                         again->identity == first.identity && entry->identity == first.identity &&
                         byPath->identity == first.identity && first.identity.size &&
                         static_cast<std::uint64_t>(*first.identity.size) == bytesRead;
  if (!unchanged) refuse(text::sourceChangedAfterApproval);
}

}  // namespace

support::Bytes readApprovedSourceFile(std::string_view root, std::string_view relativePath, std::int64_t maximumBytes) {
  if (!kivo::KivoExecutionPlacementContract::isPortableWorkspacePath(relativePath) || maximumBytes < 1 ||
      maximumBytes > approvedSourceMaximumBytes || !isLinkFree(root)) {
    refuse(text::sourceScopeInvalid);
  }
  const OpenedFile opened = openWithoutLinks(lexicallyNormal(root), relativePath);

  auto first = platform::fs::statusOf(opened.file.get());
  const bool bounded = first && first->identity.type == platform::fs::FileType::regular && first->linkCount == 1 &&
                       first->identity.size && *first->identity.size >= 1 && *first->identity.size <= maximumBytes;
  if (!bounded) refuse(text::sourceNotBoundedRegularFile);

  support::Bytes bytes = readBounded(opened.file.get(), maximumBytes);
  verifyUnchanged(opened, *first, bytes.size());
  return bytes;
}

}  // namespace kivo::runner_host
