#include "Platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/random_name.h"

namespace platform::fs {
namespace {

// Keeps the temporary name within NAME_MAX whatever the target's length.
constexpr std::size_t kMaxNameStem = 200;
constexpr int kNameAttempts = 16;

bool isSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> temporaryNameFor(std::string_view name) {
  std::string temp = ".";
  temp += name.substr(0, kMaxNameStem);
  temp += '.';
  temp += randomHexName(8);
  temp += ".tmp";
  return temp;
}

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

// ".<stem>.<16 lower-case hex digits>.tmp", as temporaryNameFor makes them.
bool isTemporaryName(std::string_view name) {
  const std::size_t fixed = 1 + 1 + kRandomDigits + kTemporarySuffix.size();
  if (name.size() < fixed + 1 || name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view digits = name.substr(name.size() - kTemporarySuffix.size() - kRandomDigits, kRandomDigits);
  if (name[name.size() - kTemporarySuffix.size() - kRandomDigits - 1] != '.') return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A writer holds an exclusive lock on its temporary file from just after creating it until it
// is renamed or removed. A temporary file of ours whose lock is free was left by a writer that
// was killed; one changed within kAbandonedAfter may still be between its creation and its lock.
constexpr std::chrono::seconds kAbandonedAfter{60};

long long nanosecondsOf(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// Removes `name` when it is a temporary file of ours, last changed before `changedBefore`
// (nanoseconds since the epoch), whose writer no longer holds its lock.
bool removeIfAbandoned(int directoryFd, const std::string& name, long long changedBefore) {
  auto file = openAt(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return false;
  struct stat info {};
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if (nanosecondsOf(info.st_mtim) >= changedBefore) return false;
  if (!lockDescriptor(file->get(), LockMode::exclusive, LockWait::fail)) return false;
  // Still the file judged: names are random, so one removed and made again is not expected,
  // but the check costs one stat.
  struct stat there {};
  if (::fstatat(directoryFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_ino != info.st_ino ||
      there.st_dev != info.st_dev) {
    return false;
  }
  return unlinkAt(directoryFd, name).ok();
}

// The temporary files in `directoryFd` whose names `wanted` accepts. The listing is read through
// `directoryFd` itself (its offset moved, which nothing else of it uses) into a buffer of its own:
// every atomic write sweeps, and a second descriptor and a directory stream cost five system
// calls and an allocation each time.
Result<std::vector<std::string>> temporaryNamesIn(int directoryFd,
                                                  const std::function<bool(std::string_view)>& wanted) {
  if (::lseek(directoryFd, 0, SEEK_SET) != 0) return lastError("lseek");
  alignas(dirent64) char buffer[16 * 1024];
  std::vector<std::string> names;
  for (;;) {
    const ssize_t length = ::getdents64(directoryFd, buffer, sizeof buffer);
    if (length < 0) return lastError("getdents64");
    if (length == 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name = entry->d_name;
      if (isTemporaryName(name) && wanted(name)) names.emplace_back(name);
      at += entry->d_reclen;
    }
  }
  return names;
}

// Sweeps what killed writers of `name` left beside it; what cannot be swept stays.
void sweepAbandonedTemporaryFiles(int directoryFd, std::string_view name) {
  const std::string prefix = "." + std::string(name.substr(0, kMaxNameStem)) + ".";
  auto names = temporaryNamesIn(directoryFd, [&](std::string_view candidate) {
    return candidate.size() == prefix.size() + kRandomDigits + kTemporarySuffix.size() && candidate.starts_with(prefix);
  });
  if (!names || names->empty()) return;
  const auto changedBefore = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 (std::chrono::system_clock::now() - kAbandonedAfter).time_since_epoch())
                                 .count();
  for (const std::string& candidate : *names) (void)removeIfAbandoned(directoryFd, candidate, changedBefore);
}

}  // namespace

Result<std::size_t> removeStaleTemporaryFiles(int dirfd, std::chrono::system_clock::time_point startedAt) {
  auto directory = openAt(dirfd, ".", O_RDONLY | O_DIRECTORY);
  if (!directory) return directory.error();
  auto names = temporaryNamesIn(directory->get(), [](std::string_view) { return true; });
  if (!names) return names.error();
  const long long started = std::chrono::duration_cast<std::chrono::nanoseconds>(startedAt.time_since_epoch()).count();
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (removeIfAbandoned(directory->get(), name, started)) ++removed;
  }
  return removed;
}

Result<AtomicFileWriter> AtomicFileWriter::begin(int dirfd, std::string_view name, mode_t mode) {
  if (!isSingleComponent(name)) return SysError{"openat", EINVAL};
  // The directory's own descriptor is kept for the rename and the sync; opening "." works
  // for AT_FDCWD and for O_PATH descriptors, which cannot be synced themselves.
  auto directory = openAt(dirfd, ".", O_RDONLY | O_DIRECTORY);
  if (!directory) return directory.error();
  sweepAbandonedTemporaryFiles(directory->get(), name);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto tempName = temporaryNameFor(name);
    if (!tempName) return tempName.error();
    auto file = openAt(directory->get(), *tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (file) {
      // Held until the file is renamed or removed: a sweeper takes it as the writer alive.
      (void)lockDescriptor(file->get(), LockMode::exclusive, LockWait::fail);
      return AtomicFileWriter(std::move(directory.value()), std::move(file.value()), std::string(name),
                              std::move(tempName.value()), mode);
    }
    if (file.error().code != EEXIST) return file.error();
  }
  return SysError{"openat", EEXIST};
}

AtomicFileWriter::AtomicFileWriter(UniqueFd directory, UniqueFd file, std::string name, std::string tempName,
                                   mode_t mode)
    : directory_(std::move(directory)),
      file_(std::move(file)),
      name_(std::move(name)),
      tempName_(std::move(tempName)),
      mode_(mode) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : directory_(std::move(other.directory_)),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)),
      mode_(other.mode_),
      pending_(other.pending_) {
  other.pending_ = false;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() noexcept {
  if (!pending_) return;
  pending_ = false;
  file_.reset();
  (void)unlinkAt(directory_.get(), tempName_);
}

Status AtomicFileWriter::write(std::string_view bytes) {
  if (!pending_) return SysError{"write", EBADF};
  return writeAll(file_.get(), bytes);
}

Status AtomicFileWriter::commit(Flush flush) {
  if (!pending_) return SysError{"renameat", EBADF};
  // The exact mode regardless of the umask; the file stays private if this fails.
  if (::fchmod(file_.get(), mode_) != 0) {
    const SysError error = lastError("fchmod");
    discard();
    return error;
  }
  if (flush == Flush::durable) {
    if (Status synced = syncFile(file_.get()); !synced) {
      discard();
      return synced;
    }
  }
  if (Status closed = file_.close(); !closed) {
    discard();
    return closed;
  }
  if (Status renamed = renameAt(directory_.get(), tempName_, directory_.get(), name_); !renamed) {
    discard();
    return renamed;
  }
  pending_ = false;
  if (flush == Flush::deferred) return {};
  return syncFile(directory_.get());
}

Status writeFileAtomically(int dirfd, std::string_view name, std::string_view bytes, mode_t mode, Flush flush) {
  auto writer = AtomicFileWriter::begin(dirfd, name, mode);
  if (!writer) return writer.error();
  if (Status written = writer->write(bytes); !written) return written;
  return writer->commit(flush);
}

Status writeFileAtomically(std::string_view path, std::string_view bytes, mode_t mode, Flush flush) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return writeFileAtomically(AT_FDCWD, path, bytes, mode, flush);
  const std::string_view directoryPath = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  auto directory = openAt(AT_FDCWD, directoryPath, O_RDONLY | O_DIRECTORY);
  if (!directory) return directory.error();
  return writeFileAtomically(directory->get(), path.substr(slash + 1), bytes, mode, flush);
}

}  // namespace platform::fs
