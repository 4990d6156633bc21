/*
 * Fetches the runner lease stored in a plan's JSON journal, giving nullopt for every failure it
 * handles, so callers cannot tell a missing journal from a rejected one. The directory is checked
 * first, then the bytes are loaded and decoded, and the lease is returned only if its plan ID
 * matches the request.
 */
#include "Brannic/core/runner_lease_journal_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/describe/class.hpp>

#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/path_rules.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"

namespace brannic {

using kivo::runner_host::isJournalDirectory;
using kivo::runner_host::standardizedPath;

namespace {

// The two keys of a journal the runner host reads; every other key is ignored.
struct JournalLeaseEnvelope {
  support::Uuid planID;
  std::optional<kivo::runner::RunnerLeaseRecord> runnerLease;
};
BOOST_DESCRIBE_STRUCT(JournalLeaseEnvelope, (), (planID, runnerLease))

}  // namespace

// Does not check where the directory lies; read() does that before calling.
std::optional<std::string> RunnerLeaseJournalReader::readJournalData(const support::Uuid& planID,
                                                                     std::string_view journalDirectory) {
  namespace fs = platform::fs;
  const std::string directoryPath = standardizedPath(journalDirectory);
  // O_NOFOLLOW refuses a symlink only in the last path component. The journal is then opened
  // relative to this descriptor, so renaming the directory in between cannot redirect the lookup.
  fs::Result<fs::UniqueFd> directory = fs::openAt(AT_FDCWD, directoryPath, O_RDONLY | O_NOFOLLOW | O_DIRECTORY);
  if (!directory) return std::nullopt;
  fs::Result<std::string> bytes = fs::readRegularFile(directory->get(), planID.string() + ".json", maximumJournalBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<kivo::runner::RunnerLeaseRecord> RunnerLeaseJournalReader::read(
    const support::Uuid& planID, std::string_view journalDirectory, std::string_view operatorStorageDirectory) {
  if (!isJournalDirectory(journalDirectory, operatorStorageDirectory)) return std::nullopt;
  const std::optional<std::string> bytes = readJournalData(planID, journalDirectory);
  if (!bytes) return std::nullopt;
  JournalLeaseEnvelope envelope;
  try {
    support::json::decode(*bytes, envelope);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The ID must match at both levels: a journal for plan A that carries a lease for plan B yields
  // nullopt.
  if (envelope.planID != planID || !envelope.runnerLease) return std::nullopt;
  if (envelope.runnerLease->planID != planID) return std::nullopt;
  return std::move(envelope.runnerLease);
}

}  // namespace brannic
