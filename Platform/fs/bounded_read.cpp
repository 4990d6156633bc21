#include "Platform/fs/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/fs/descriptor_calls.h"

namespace platform::fs {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

Result<std::string> readAtMost(int fd, std::size_t limit) {
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string bytes;
  while (bytes.size() < cap) {
    const std::size_t offset = bytes.size();
    const std::size_t wanted = std::min(kChunkBytes, cap - offset);
    bytes.resize(offset + wanted);
    auto count = readSome(fd, std::span<char>(bytes.data() + offset, wanted));
    if (!count) return count.error();
    bytes.resize(offset + *count);
    if (*count == 0) return bytes;
  }
  if (bytes.size() > limit) return SysError{"read", EFBIG};
  return bytes;
}

Result<UniqueFd> openForInspection(int dirfd, std::string_view path) {
  return openAt(dirfd, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
}

Result<RegularFile> openRegularFile(int dirfd, std::string_view path) {
  auto fd = openForInspection(dirfd, path);
  if (!fd) return fd.error();
  auto status = statusOf(fd->get());
  if (!status) return status.error();
  if (status->identity.type != FileType::regular) return SysError{"fstat", EINVAL};
  return RegularFile{std::move(fd.value()), status.value()};
}

std::optional<std::string_view> untrustedBecause(const FileStatus& status) {
  if ((status.identity.mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  if (status.owner != 0 && status.owner != ::geteuid()) return "owned by another user";
  return std::nullopt;
}

Result<std::string> readRegularFile(int dirfd, std::string_view path, std::size_t limit) {
  auto file = openRegularFile(dirfd, path);
  if (!file) return file.error();
  const std::optional<std::int64_t> size = file->status.identity.size;
  // Refused before reading when its size already says so; one that grows is still cut short.
  if (size && static_cast<std::uint64_t>(*size) > limit) return SysError{"read", EFBIG};
  return readAtMost(file->fd.get(), limit);
}

}  // namespace platform::fs
