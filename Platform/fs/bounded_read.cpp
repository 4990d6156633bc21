#include "Platform/fs/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/fs/descriptor_calls.h"

namespace platform::fs {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// Reads into `bytes` from its end until `until` bytes are there or the source ends; returns
// whether it ended.
Result<bool> readInPlace(int fd, std::string& bytes, std::size_t until) {
  while (bytes.size() < until) {
    const std::size_t offset = bytes.size();
    bytes.resize(until);
    auto count = readSome(fd, std::span<char>(bytes.data() + offset, until - offset));
    if (!count) return count.error();
    bytes.resize(offset + *count);
    if (*count == 0) return true;
  }
  return false;
}

}  // namespace

Result<std::string> readAtMost(int fd, std::size_t limit, std::size_t expectedBytes) {
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string bytes;
  // What the file is expected to hold is read straight into its place.
  auto ended = readInPlace(fd, bytes, std::min(expectedBytes, cap));
  if (!ended) return ended.error();
  if (*ended) return bytes;
  // Then the read that usually finds the end, through a buffer of its own: reading into the
  // result would zero-fill room for bytes that mostly never come (a small file read whole, a
  // piece of 64 KiB cleared twice). Only a source that fills it is read on in large pieces.
  char probe[4096];
  while (bytes.size() < cap) {
    const std::size_t wanted = std::min(sizeof probe, cap - bytes.size());
    auto count = readSome(fd, std::span<char>(probe, wanted));
    if (!count) return count.error();
    if (*count == 0) return bytes;
    bytes.append(probe, *count);
    if (*count < wanted) continue;
    for (;;) {
      ended = readInPlace(fd, bytes, std::min(cap, bytes.size() + kChunkBytes));
      if (!ended) return ended.error();
      if (*ended) return bytes;
      if (bytes.size() >= cap) break;
    }
  }
  if (bytes.size() > limit) return SysError{"read", EFBIG};
  return bytes;
}

Result<UniqueFd> openForInspection(int dirfd, std::string_view path, FinalLink link) {
  return openAt(dirfd, path, O_RDONLY | O_NONBLOCK | (link == FinalLink::refused ? O_NOFOLLOW : 0));
}

Result<RegularFile> openRegularFile(int dirfd, std::string_view path, FinalLink link) {
  auto fd = openForInspection(dirfd, path, link);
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

Result<std::string> readRegularFile(int dirfd, std::string_view path, std::size_t limit, FinalLink link) {
  auto file = openRegularFile(dirfd, path, link);
  if (!file) return file.error();
  const std::optional<std::int64_t> size = file->status.identity.size;
  // Refused before reading when its size already says so; one that grows is still cut short.
  if (size && static_cast<std::uint64_t>(*size) > limit) return SysError{"read", EFBIG};
  return readAtMost(*file, limit);
}

Result<std::string> readAtMost(const RegularFile& file, std::size_t limit) {
  const std::optional<std::int64_t> size = file.status.identity.size;
  return readAtMost(file.fd.get(), limit, size && *size > 0 ? static_cast<std::size_t>(*size) : 0);
}

}  // namespace platform::fs
