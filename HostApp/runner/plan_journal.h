// The host application's side of a plan's execution journal: journals/<PLANID>.json in the
// operator storage directory, replaced only whole (temporary file, sync, rename) with mode 0600
// while the exclusive lock on <PLANID>.json.lock is held, so a reader that takes the shared
// lock, or none, always sees one complete document. The journals directory and the file are
// never reached through a symbolic link.
//
//   PlanJournals journals(operatorStorage());
//   journals.write(planID, document);                          // validated first
//   journals.update(planID, [&](auto& journal) { journal->runnerLease = lease; });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/runner/execution_journal.h"
#include "Support/uuid/uuid.h"

namespace korvane {

// The operator storage directory the runner programs use for this program (its environment,
// bundle and signature), created 0700 now when missing.
std::string operatorStorage();

// Why `document` cannot be `planID`'s journal (too large, not a journal, another plan's), or
// nothing when it can; the sentence names the document as `shown`.
std::optional<std::string> journalDocumentProblem(const support::Uuid& planID, std::string_view document,
                                                  std::string_view shown = "the journal");

class PlanJournals {
 public:
  using Change = std::function<void(std::optional<kivo::runner::ExecutionJournal>&)>;

  explicit PlanJournals(std::string operatorStorageDirectory);

  const std::string& directory() const noexcept { return directory_; }
  std::string path(const support::Uuid& planID) const;

  // Validates `document` as the plan's journal and replaces the journal with it, byte for byte.
  // A CommandError names what was wrong; nothing is changed then.
  // `shown` names the document in that message.
  void write(const support::Uuid& planID, std::string_view document, std::string_view shown = "the journal") const;

  // Under the exclusive lock: reads the journal (nothing when there is none), lets `change`
  // alter it and writes the outcome back. A journal that exists but cannot be read or is not
  // this plan's is refused (never overwritten); so is an outcome that is not this plan's
  // journal. Returns what was written.
  kivo::runner::ExecutionJournal update(const support::Uuid& planID, const Change& change) const;

 private:
  std::string directory_;
};

}  // namespace korvane
