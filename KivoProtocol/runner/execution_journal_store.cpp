/*
 * Finds a plan's journal file, reads it with a size bound and returns it only if its contents
 * belong to that plan. The directory is settled when a store is built, from the argument, an
 * installed resolver or the default rule, so a resolver set later does not move existing stores.
 * load() tries a read under the shared lock and falls back to readJournal(); both open the
 * directory first and name the journal relative to that descriptor.
 */
#include "KivoProtocol/runner/execution_journal_store.h"

#include <fcntl.h>

#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"

namespace kivo::runner {

using kivo::operator_storage::createOperatorStorageDirectory;
using kivo::operator_storage::DirectoryCreation;
using kivo::operator_storage::operatorStorageDirectory;

namespace fs = platform::fs;

namespace {

std::mutex& resolverMutex() {
  // A function-local static exists from its first use, so a resolver may be installed even during
  // static initialization elsewhere.
  static std::mutex mutex;
  return mutex;
}

// Callers hold resolverMutex() while they use the reference.
OperatorStorageDirectoryResolver& installedResolver() {
  static OperatorStorageDirectoryResolver resolver;
  return resolver;
}

std::optional<std::filesystem::path> journalsDirectory(std::optional<std::filesystem::path> base) {
  if (base) return base;
  OperatorStorageDirectoryResolver resolver;
  {
    // Copied under the lock and called outside it, so a resolver that installs another one does
    // not deadlock.
    std::lock_guard<std::mutex> lock(resolverMutex());
    resolver = installedResolver();
  }
  const std::optional<std::filesystem::path> storage =
      resolver ? resolver() : std::optional<std::filesystem::path>(operatorStorageDirectory());
  if (!storage) return std::nullopt;
  return *storage / "journals";
}

// The directory itself, never through a symbolic link in its last component.
fs::Result<fs::UniqueFd> openDirectory(const std::filesystem::path& directory) {
  // A bare file name has an empty parent path, which open() refuses; "." names the directory
  // meant.
  const std::string path = directory.empty() ? std::string(".") : directory.string();
  return fs::openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

std::string journalFileName(const support::Uuid& planID) { return planID.string() + ".json"; }

}  // namespace

void setOperatorStorageDirectoryResolver(OperatorStorageDirectoryResolver resolver) {
  std::lock_guard<std::mutex> lock(resolverMutex());
  installedResolver() = std::move(resolver);
}

ExecutionJournalStore::ExecutionJournalStore(std::optional<std::filesystem::path> baseDirectory,
                                             ExecutionJournalRetentionLimits retentionLimits)
    : baseDirectory_(journalsDirectory(std::move(baseDirectory))), retentionLimits_(retentionLimits) {
  if (baseDirectory_) createOperatorStorageDirectory(*baseDirectory_, DirectoryCreation::automatic);
}

namespace {

// Reads `<name>` in the open directory: a regular file of at most `limit` bytes, counted on the
// bytes actually read from the descriptor that was measured.
std::optional<ExecutionJournal> readJournalIn(int directoryFd, const std::string& name, const support::Uuid& planID,
                                              std::int64_t limit) {
  // Cast to an unsigned size, -1 would become the largest one and lift the bound.
  if (limit < 0) return std::nullopt;
  auto bytes = fs::readRegularFile(directoryFd, name, static_cast<std::size_t>(limit));
  if (!bytes) return std::nullopt;
  try {
    auto journal = support::json::decode<ExecutionJournal>(*bytes);
    // The file name alone proves nothing about which plan the contents are for.
    if (!journal.belongs(planID)) return std::nullopt;
    return journal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ExecutionJournal> ExecutionJournalStore::readJournal(const std::filesystem::path& journalPath,
                                                                   const support::Uuid& planID) const {
  if (journalPath.extension() != ".json") return std::nullopt;
  // Compared as UUIDs, not as text, so a lower-case name matches too, while the extension test
  // above is case-sensitive.
  const std::optional<support::Uuid> named = support::Uuid::parse(journalPath.stem().string());
  if (!named || *named != planID) return std::nullopt;
  auto directory = openDirectory(journalPath.parent_path());
  if (!directory) return std::nullopt;
  return readJournalIn(directory->get(), journalPath.filename().string(), planID, retentionLimits_.maxJournalFileBytes);
}

std::optional<ExecutionJournal> ExecutionJournalStore::load(const support::Uuid& planID) const {
  if (!baseDirectory_) return std::nullopt;
  const std::string name = journalFileName(planID);
  // A step that fails in this nest falls through to the plain read instead of returning.
  if (auto directory = openDirectory(*baseDirectory_)) {
    if (auto lockFd = fs::openLockFile(directory->get(), name + ".lock")) {
      // The lock is held through the inner read and released on leaving this block, before the
      // fallback read below.
      if (auto lock = fs::AdvisoryLock::acquire(std::move(lockFd.value()), fs::LockMode::shared)) {
        if (auto journal = readJournalIn(directory->get(), name, planID, retentionLimits_.maxJournalFileBytes)) {
          return journal;
        }
      }
    }
  }
  // Without the lock (it could not be created or taken) or after a failed locked read, one more
  // plain read: a journal that exists is still answered.
  return readJournal(*baseDirectory_ / name, planID);
}

}  // namespace kivo::runner
