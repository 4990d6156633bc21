/*
 * Checks, locks and replaces the journal files kept one per plan. A write has its document checked
 * before it touches the file system, then opens the journals directory, takes the plan's lock and
 * swaps the file. An update takes the lock first, since reading, changing and replacing must
 * happen under one hold, and checks both what it read and what it is about to store. Below the
 * directory, file work goes through the opened descriptor and not the path.
 */
#include "HostApp/runner/plan_journal.h"

#include <fcntl.h>

#include <cstring>
#include <exception>

#include "HostApp/cli/command.h"
#include "HostApp/cli/decoding_failure.h"
#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "KivoProtocol/runner/execution_journal_store.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

namespace fs = platform::fs;

// Bounds both the reading of a recorded journal and the check of a new one, so the two must keep
// sharing it.
const std::size_t kJournalLimit =
    static_cast<std::size_t>(kivo::runner::ExecutionJournalRetentionLimits::defaults().maxJournalFileBytes);

// Replaces character for character, so the length stays the same: "a\r\nb" ends up with two spaces
// between a and b.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string fileName(const support::Uuid& planID) { return planID.string() + ".json"; }

// The journals directory, created 0700 when missing, opened without following a link.
fs::UniqueFd openJournals(const std::string& directory) {
  // Creation has to come first, because the open below has no O_CREAT and fails on a missing
  // directory.
  if (auto created = fs::createPrivateDirectory(directory); !created) {
    throw CommandError("the journals directory " + directory + " " + created.error().message());
  }
  auto opened = fs::openAt(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!opened) throw CommandError(systemError("cannot open the journals directory", directory, opened.error().code));
  return std::move(opened.value());
}

// The lock is on a file of its own because replacing the journal by rename gives its name to a new
// file, and a lock on the old one would no longer guard it. The caller keeps the returned object
// until its replacement is done.
fs::AdvisoryLock lockJournal(int directory, const support::Uuid& planID) {
  auto lock = fs::lockFile(directory, fileName(planID) + ".lock", fs::LockMode::exclusive);
  if (!lock) {
    throw CommandError("cannot lock the journal of plan " + planID.string() + ": " + std::strerror(lock.error().code));
  }
  return std::move(lock.value());
}

// Checks nothing itself: the caller must hold the plan's lock and have passed the bytes through
// journalDocumentProblem.
void replace(int directory, const support::Uuid& planID, std::string_view bytes) {
  if (auto written = fs::writeFileAtomically(directory, fileName(planID), bytes, 0600); !written) {
    throw CommandError("cannot write the journal of plan " + planID.string() + ": " +
                       std::strerror(written.error().code));
  }
}

// The current journal's bytes; nothing when there is no journal file.
std::optional<std::string> readCurrent(int directory, const support::Uuid& planID) {
  auto bytes = fs::readRegularFile(directory, fileName(planID), kJournalLimit);
  // ENOENT alone counts as "no journal". Any other failure has to throw, or update would take an
  // unreadable journal for a new one and overwrite it.
  if (!bytes && bytes.error().code == ENOENT) return std::nullopt;
  const std::string refusal = "the journal of plan " + planID.string() + " cannot be read";
  if (!bytes && fs::isNotRegularFile(bytes.error())) throw CommandError(refusal + ": not a regular file");
  if (!bytes) throw CommandError(refusal + ": " + bytes.error().message());
  return std::move(bytes.value());
}

}  // namespace

std::string operatorStorage() {
  const std::filesystem::path directory = kivo::operator_storage::resolveOperatorStorageDirectory(
      kivo::operator_storage::OperatorStorageContext::current());
  if (auto created = fs::createPrivateDirectory(directory.string()); !created) {
    throw CommandError("the operator storage directory " + directory.string() + " " + created.error().message());
  }
  return directory.string();
}

std::optional<std::string> journalDocumentProblem(const support::Uuid& planID, std::string_view document,
                                                  std::string_view shown) {
  // Comes before decoding, so that an oversized document is not parsed at all. A document of
  // exactly kJournalLimit bytes passes.
  if (document.size() > kJournalLimit) {
    return std::string(shown) + " is larger than " + std::to_string(kJournalLimit) + " bytes";
  }
  kivo::runner::ExecutionJournal journal;
  try {
    support::json::decode(document, journal);
  } catch (const std::exception& error) {
    return oneLine(decodingFailure(shown, error, document));
  }
  if (!journal.belongs(planID)) return std::string(shown) + " does not belong to plan " + planID.string();
  return std::nullopt;
}

// Only builds the path; the directory is created by the first write or update.
PlanJournals::PlanJournals(std::string operatorStorageDirectory)
    : directory_(std::move(operatorStorageDirectory) + "/journals") {}

std::string PlanJournals::path(const support::Uuid& planID) const { return directory_ + "/" + fileName(planID); }

void PlanJournals::write(const support::Uuid& planID, std::string_view document, std::string_view shown) const {
  // A refused document ends here, before a directory or lock file is made for it.
  if (auto problem = journalDocumentProblem(planID, document, shown)) throw CommandError(*problem);
  const fs::UniqueFd directory = openJournals(directory_);
  const fs::AdvisoryLock lock = lockJournal(directory.get(), planID);
  replace(directory.get(), planID, document);
}

namespace {

// `encoded` with the members of `recorded` that the journal record does not know added back, so
// that an update by this program never drops what another writer recorded.
std::string keepingUnknownKeys(const std::string& encoded, const support::json::Value& recorded) {
  const support::json::Value::Object* members = recorded.asObject();
  // With no recorded journal there is no object to merge from, and the encoded text goes out as it
  // is.
  if (members == nullptr) return encoded;
  support::json::Value updated = support::json::parse(encoded);
  bool added = false;
  for (const auto& [key, value] : *members) {
    // A key found in both keeps its encoded value whole. Recorded
    // {"status":"running","hostNotes":{}} with encoded {"status":"completed"} gives status
    // completed plus hostNotes.
    if (updated.find(key) != nullptr) continue;
    updated.set(key, value);
    added = true;
  }
  return added ? support::json::serialize(updated) : encoded;
}

}  // namespace

kivo::runner::ExecutionJournal PlanJournals::update(const support::Uuid& planID, const Change& change) const {
  const fs::UniqueFd directory = openJournals(directory_);
  const fs::AdvisoryLock lock = lockJournal(directory.get(), planID);
  std::optional<kivo::runner::ExecutionJournal> journal;
  support::json::Value recorded;
  if (const std::optional<std::string> current = readCurrent(directory.get(), planID)) {
    if (auto problem = journalDocumentProblem(planID, *current)) {
      throw CommandError("the recorded journal of plan " + planID.string() + " is refused: " + *problem);
    }
    journal.emplace();
    // These same bytes were just decoded by the check above. They are read twice more: as the
    // record that the change edits, and as raw JSON that still holds the members the record lacks.
    support::json::decode(*current, *journal);
    recorded = support::json::parse(*current);
  }
  // Runs under the lock and before anything is stored, so an exception from it leaves the file as
  // it was.
  change(journal);
  if (!journal) throw CommandError("no journal was made for plan " + planID.string());
  const std::string encoded = keepingUnknownKeys(support::json::encode(*journal), recorded);
  // Checks the merged text, since the change may have altered the plan ID and the added members
  // may have pushed the size over the limit.
  if (auto problem = journalDocumentProblem(planID, encoded)) throw CommandError(*problem);
  replace(directory.get(), planID, encoded);
  return *journal;
}

}  // namespace korvane
