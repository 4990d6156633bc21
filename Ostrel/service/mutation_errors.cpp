/*
 * Gives each workspace mutation error its code and message, mostly from one constant table looked
 * up by the numeric value of the case. The three factories for cases with a payload format their
 * own message, so the table supplies only their code. mappedSyscallError sits on top of both ways
 * of building an error and chooses between them by errno.
 */
#include "Ostrel/service/mutation_errors.h"

#include <cerrno>

#include "Support/json/enum.h"

namespace ostrel {

namespace {

using Case = DarwinWorkspaceMutationError::Case;

struct Entry {
  std::string_view code;
  std::string_view message;  // empty for the cases whose message is built from the payload
};

// Indexed by Case.
constexpr Entry kEntries[] = {
    {"invalid_request", ""},
    {"mutation_unavailable", ""},
    {"syscall_failed", ""},
    {"invalid_schema", "Workspace mutation schema is unsupported."},
    {"authorization_rejected", "Workspace mutation authorization proof was rejected."},
    {"cancelled", "Workspace mutation was cancelled before commit."},
    {"deadline_exceeded", "Workspace mutation deadline expired."},
    {"root_unavailable", "Workspace mutation root is unavailable or changed."},
    {"target_unavailable", "Workspace mutation target is unavailable."},
    {"destination_exists", "Workspace mutation destination already exists."},
    {"identity_mismatch", "Workspace mutation target identity changed."},
    {"hard_link_rejected", "Workspace mutation refuses a multiply-linked regular file."},
    {"snapshot_mismatch", "Workspace mutation content snapshot changed."},
    {"not_regular_file", "Workspace mutation requires a regular file."},
    {"not_directory", "Workspace mutation requires a directory."},
    {"content_too_large", "Workspace mutation content exceeds its byte limit."},
    {"content_hash_mismatch", "Workspace mutation content hash did not match."},
    {"source_changed", "Workspace mutation source changed during copy."},
    {"short_write", "Workspace mutation append performed a short write; the result is partial."},
    {"injected_failure", "Workspace mutation test fault was injected."},
};
// Ties the table's length to the enum while testInjectedFailure stays the last case: its value 19
// plus one matches the 20 rows. Two swapped rows would still compile, so a new case and its row
// must go in at the same position.
static_assert(std::size(kEntries) == static_cast<std::size_t>(Case::testInjectedFailure) + 1);

const Entry& entryOf(Case kind) { return kEntries[static_cast<std::size_t>(kind)]; }

}  // namespace

// For one of the three payload cases this would leave the message empty, since their rows carry no
// sentence; those errors come from the factories.
DarwinWorkspaceMutationError::DarwinWorkspaceMutationError(Case kind) : kind_(kind), message_(entryOf(kind).message) {}

DarwinWorkspaceMutationError DarwinWorkspaceMutationError::invalidRequest(std::string message) {
  return {Case::invalidRequest, std::move(message)};
}

DarwinWorkspaceMutationError DarwinWorkspaceMutationError::unsupportedOperation(
    kivo::WorkspaceMutationOperation operation) {
  return {Case::unsupportedOperation,
          "Workspace mutation operation " + std::string(support::json::rawValue(operation)) + " is unavailable."};
}

DarwinWorkspaceMutationError DarwinWorkspaceMutationError::syscall(std::string name, int errorNumber) {
  return {Case::syscall, "Workspace mutation syscall " + name + " failed (errno " + std::to_string(errorNumber) + ")."};
}

// The view points at a string literal in the table, so it stays valid after the error is
// destroyed.
std::string_view DarwinWorkspaceMutationError::code() const noexcept { return entryOf(kind_).code; }

// The name reaches the message only through the default branch: "write" with errno 5 yields
// "Workspace mutation syscall write failed (errno 5).", while ENOENT drops both name and number.
DarwinWorkspaceMutationError mappedSyscallError(std::string_view name, int errorNumber) {
  switch (errorNumber) {
    case ENOENT: return DarwinWorkspaceMutationError(Case::targetUnavailable);
    case EEXIST: return DarwinWorkspaceMutationError(Case::targetAlreadyExists);
    case ENOTDIR:
    case EISDIR: return DarwinWorkspaceMutationError(Case::notDirectory);
    case ELOOP: return DarwinWorkspaceMutationError::invalidRequest(std::string(kSymlinkComponentMessage));
    default: return DarwinWorkspaceMutationError::syscall(std::string(name), errorNumber);
  }
}

}  // namespace ostrel
