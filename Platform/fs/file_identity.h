// What a stat record says about a file: its identity (device, inode, type) plus the mode,
// size and times recorded alongside it, and its link count. sameFile() is the comparison
// that detects a file or directory swapped under a walk; operator== compares every field.
//
//   auto before = statusOf(dirFd);   ...   auto after = statusAt(parentFd, "b");
//   if (!sameFile(before->identity, after->identity)) refuse();
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/fs/sys_error.h"

namespace platform::fs {

enum class FileType { regular, directory, other };

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileType type = FileType::other;
  std::uint32_t mode = 0;            // st_mode & 07777
  std::optional<std::int64_t> size;  // absent when the kernel reports a negative size
  std::int64_t modificationNanoseconds = 0;
  std::int64_t changeNanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The same file system object: equal device, inode and type. Mode, size and times may differ.
bool sameFile(const FileIdentity& a, const FileIdentity& b) noexcept;

struct FileStatus {
  FileIdentity identity;
  std::uint64_t linkCount = 0;
  std::uint32_t owner = 0;  // the owning user id
};

// From a stat record. Fails with EOVERFLOW when a time does not fit in signed 64-bit
// nanoseconds.
Result<FileStatus> fileStatusFrom(const struct stat& info);

// fstat(2) of an open descriptor.
Result<FileStatus> statusOf(int fd);

// fstatat(2) of `name` under `dirfd`, never following a final symbolic link (a link reports
// type `other`).
Result<FileStatus> statusAt(int dirfd, std::string_view name);

}  // namespace platform::fs
