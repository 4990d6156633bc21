// Read-only access to one plan's execution journal, `<PLANID>.json` in the journals directory,
// read under a shared advisory lock on `<PLANID>.json.lock` (created 0600 when missing) so that a
// writer holding the exclusive lock delays the read; falls back to an unlocked read when the lock
// cannot be had. Neither file nor the journals directory is reached through a symbolic link, a
// journal that is not a regular file is never read (a FIFO cannot block the reader), and no more
// than the size limit is ever read. Every failure gives nothing.
//
//   ExecutionJournalStore store(journalsDirectory, ExecutionJournalRetentionLimits::defaults());
//   if (auto journal = store.load(planID); journal && journal->runnerLease) { ... }
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "KivoProtocol/runner/execution_journal.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner {

struct ExecutionJournalRetentionLimits {
  std::int64_t activeLeaseLimit = 2'048;
  std::int64_t unresolvedLeaseLimit = 2'048;
  std::int64_t terminalJournalLimit = 1'024;
  std::int64_t terminalJournalBytes = 67'108'864;
  std::int64_t maxJournalFileBytes = 8'388'608;  // the only limit that reading consults
  std::int64_t retiredSummaryLimit = 128;
  std::int64_t retiredSummaryBytes = 524'288;

  static constexpr ExecutionJournalRetentionLimits defaults() { return {}; }
  bool operator==(const ExecutionJournalRetentionLimits&) const = default;
};

// Replaces the operator storage directory rule for stores built without a base directory (for
// hosts and tests that keep their files elsewhere); an empty resolver restores the rule. A
// resolver that gives nothing leaves such a store without a directory: it loads nothing.
using OperatorStorageDirectoryResolver = std::function<std::optional<std::filesystem::path>()>;
void setOperatorStorageDirectoryResolver(OperatorStorageDirectoryResolver resolver);

class ExecutionJournalStore {
 public:
  // Without a base directory the journals directory is `journals` in the operator storage
  // directory. The journals directory is created (0700, with its parents) when missing, at once or
  // (on the main thread outside tests) on the storage-directory queue; a failure is not reported,
  // and loads give nothing until it exists.
  explicit ExecutionJournalStore(
      std::optional<std::filesystem::path> baseDirectory,
      ExecutionJournalRetentionLimits retentionLimits = ExecutionJournalRetentionLimits::defaults());

  // The plan's journal, read under the shared lock, else without it; nothing when it is missing,
  // unreadable, too large, undecodable or not this plan's.
  std::optional<ExecutionJournal> load(const support::Uuid& planID) const;

  // One read of a journal file named `<planID>.json` (any letter case of the UUID), without locking.
  std::optional<ExecutionJournal> readJournal(const std::filesystem::path& journalPath,
                                              const support::Uuid& planID) const;

  // The journals directory, absent only when an installed resolver gave nothing.
  const std::optional<std::filesystem::path>& baseDirectory() const { return baseDirectory_; }
  const ExecutionJournalRetentionLimits& retentionLimits() const { return retentionLimits_; }

 private:
  std::optional<std::filesystem::path> baseDirectory_;
  ExecutionJournalRetentionLimits retentionLimits_;
};

}  // namespace kivo::runner
