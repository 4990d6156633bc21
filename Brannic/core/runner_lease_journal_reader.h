// The runner host's read-only, lock-free lookup of a plan's runner lease: the file
// <PLANID>.json (upper-case plan identifier) in the journals directory of the operator storage
// directory, a regular file of at most 8 MiB reached without following a link in its own name
// or in the directory's last component. Only the top-level keys "planID" and "runnerLease" are
// decoded. Every failure answers the same: no lease. Never writes, never takes the journal lock.
//
//   auto lease = RunnerLeaseJournalReader::read(planID, invocation.journalDirectory, storage);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/runner/runner_lease.h"
#include "Support/uuid/uuid.h"

namespace brannic {

struct RunnerLeaseJournalReader {
  RunnerLeaseJournalReader() = delete;

  static constexpr std::size_t maximumJournalBytes = 8'388'608;

  // The plan's lease when `journalDirectory` is the journals directory of
  // `operatorStorageDirectory` and the journal holds a lease of this plan; else nothing.
  static std::optional<kivo::runner::RunnerLeaseRecord> read(const support::Uuid& planID,
                                                             std::string_view journalDirectory,
                                                             std::string_view operatorStorageDirectory);

  // The journal's bytes, read as described above; nothing on any failure.
  static std::optional<std::string> readJournalData(const support::Uuid& planID, std::string_view journalDirectory);
};

}  // namespace brannic
