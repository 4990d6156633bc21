/*
 * Converts kernel stat records into FileStatus values. statusOf and statusAt each make one kernel
 * call, return its errno on failure, and otherwise pass the filled record to fileStatusFrom, which
 * does the conversion for both. No state is kept between calls.
 */
#include "Platform/fs/file_identity.h"

#include <fcntl.h>

#include "Platform/fs/path_argument.h"

namespace platform::fs {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Both steps are checked because signed overflow is undefined. Negative seconds, meaning times
// before 1970, are valid input.
std::optional<std::int64_t> nanoseconds(const struct timespec& time) {
  std::int64_t scaled = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), kNanosecondsPerSecond, &scaled)) {
    return std::nullopt;
  }
  // The sum can overflow after the product fitted: 9'223'372'036 s leaves room for only
  // 854'775'807 ns.
  if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(time.tv_nsec), &total)) return std::nullopt;
  return total;
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  return FileType::other;
}

}  // namespace

bool sameFile(const FileIdentity& a, const FileIdentity& b) noexcept {
  return a.device == b.device && a.inode == b.inode && a.type == b.type;
}

Result<FileStatus> fileStatusFrom(const struct stat& info) {
  const auto modified = nanoseconds(info.st_mtim);
  const auto changed = nanoseconds(info.st_ctim);
  // Checked before any field is filled, so a caller gets a complete status or none.
  if (!modified || !changed) return SysError{"fstat", EOVERFLOW};
  FileStatus status;
  status.identity.device = static_cast<std::uint64_t>(info.st_dev);
  status.identity.inode = static_cast<std::uint64_t>(info.st_ino);
  status.identity.type = typeOf(info.st_mode);
  // Drops the file type bits, which typeOf has already read: 0104751 becomes 04751.
  status.identity.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  if (info.st_size >= 0) status.identity.size = static_cast<std::int64_t>(info.st_size);
  status.identity.modificationNanoseconds = *modified;
  status.identity.changeNanoseconds = *changed;
  status.linkCount = static_cast<std::uint64_t>(info.st_nlink);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  return status;
}

Result<FileStatus> statusOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return lastError("fstat");
  return fileStatusFrom(info);
}

Result<FileStatus> statusAt(int dirfd, std::string_view name) {
  // A string_view need not end in NUL, so the terminated copy must outlive the fstatat call.
  auto cname = detail::pathArgument(name, "fstatat");
  if (!cname) return cname.error();
  struct stat info {};
  if (::fstatat(dirfd, cname->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return lastError("fstatat");
  return fileStatusFrom(info);
}

}  // namespace platform::fs
