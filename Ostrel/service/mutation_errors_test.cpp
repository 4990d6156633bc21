/*
 * Pins down the observable behaviour of the workspace mutation error: its codes and sentences, its
 * equality, and the mapping from errno values. The first and last tests are table-driven, pairing
 * an error or an errno with the expected result and checking the rows in a loop. The mapping test
 * compares whole errors with operator==, so it relies on the equality that the middle test checks.
 */
#include "Ostrel/service/mutation_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ostrel {
namespace {

using Case = DarwinWorkspaceMutationError::Case;

// Complements the compile-time length check on the code table, which cannot see order: if two
// entries were swapped there, the codes and sentences read back here would no longer match their
// cases.
TEST(DarwinWorkspaceMutationError, EveryCaseHasItsStableCodeAndSentence) {
  struct Row {
    DarwinWorkspaceMutationError error;
    const char* code;
    const char* message;
  };
  // One row for each of the twenty cases, in enum order. The expected texts are written out
  // instead of being read from the implementation, so rewording a code or sentence fails here
  // until the row is changed too. The first three rows use the factories, because their messages
  // depend on the payload.
  const Row rows[] = {
      {DarwinWorkspaceMutationError::invalidRequest("Create requires a new destination policy."), "invalid_request",
       "Create requires a new destination policy."},
      {DarwinWorkspaceMutationError::unsupportedOperation(kivo::WorkspaceMutationOperation::recursiveDirectory),
       "mutation_unavailable", "Workspace mutation operation recursive_directory is unavailable."},
      {DarwinWorkspaceMutationError::syscall("fsync(replace)", 5), "syscall_failed",
       "Workspace mutation syscall fsync(replace) failed (errno 5)."},
      {DarwinWorkspaceMutationError(Case::invalidSchema), "invalid_schema",
       "Workspace mutation schema is unsupported."},
      {DarwinWorkspaceMutationError(Case::authorizationRejected), "authorization_rejected",
       "Workspace mutation authorization proof was rejected."},
      {DarwinWorkspaceMutationError(Case::cancelled), "cancelled", "Workspace mutation was cancelled before commit."},
      {DarwinWorkspaceMutationError(Case::deadlineExceeded), "deadline_exceeded",
       "Workspace mutation deadline expired."},
      {DarwinWorkspaceMutationError(Case::rootUnavailable), "root_unavailable",
       "Workspace mutation root is unavailable or changed."},
      {DarwinWorkspaceMutationError(Case::targetUnavailable), "target_unavailable",
       "Workspace mutation target is unavailable."},
      {DarwinWorkspaceMutationError(Case::targetAlreadyExists), "destination_exists",
       "Workspace mutation destination already exists."},
      {DarwinWorkspaceMutationError(Case::identityMismatch), "identity_mismatch",
       "Workspace mutation target identity changed."},
      {DarwinWorkspaceMutationError(Case::hardLink), "hard_link_rejected",
       "Workspace mutation refuses a multiply-linked regular file."},
      {DarwinWorkspaceMutationError(Case::snapshotMismatch), "snapshot_mismatch",
       "Workspace mutation content snapshot changed."},
      {DarwinWorkspaceMutationError(Case::notRegularFile), "not_regular_file",
       "Workspace mutation requires a regular file."},
      {DarwinWorkspaceMutationError(Case::notDirectory), "not_directory", "Workspace mutation requires a directory."},
      {DarwinWorkspaceMutationError(Case::contentTooLarge), "content_too_large",
       "Workspace mutation content exceeds its byte limit."},
      {DarwinWorkspaceMutationError(Case::contentHashMismatch), "content_hash_mismatch",
       "Workspace mutation content hash did not match."},
      {DarwinWorkspaceMutationError(Case::sourceChanged), "source_changed",
       "Workspace mutation source changed during copy."},
      {DarwinWorkspaceMutationError(Case::shortWrite), "short_write",
       "Workspace mutation append performed a short write; the result is partial."},
      {DarwinWorkspaceMutationError(Case::testInjectedFailure), "injected_failure",
       "Workspace mutation test fault was injected."},
  };
  for (const Row& row : rows) {
    // One side is a string_view, so this compares characters, not addresses.
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.errorDescription(), row.message);
    // Both sides are plain C strings, which EXPECT_EQ would compare by address; EXPECT_STREQ
    // compares their contents.
    EXPECT_STREQ(row.error.what(), row.message);
  }
}

// The payload is compared through the finished message, as the error keeps no separate name or
// number. The class declares only operator==, so EXPECT_NE depends on the != that C++20 derives
// from it.
TEST(DarwinWorkspaceMutationError, EqualityComparesCaseAndPayload) {
  EXPECT_NE(DarwinWorkspaceMutationError::invalidRequest("a"), DarwinWorkspaceMutationError::invalidRequest("b"));
  EXPECT_EQ(DarwinWorkspaceMutationError::syscall("write", 5), DarwinWorkspaceMutationError::syscall("write", 5));
  // The cases and names agree; only "(errno 5)" against "(errno 6)" in the messages tells these
  // two apart.
  EXPECT_NE(DarwinWorkspaceMutationError::syscall("write", 5), DarwinWorkspaceMutationError::syscall("write", 6));
  EXPECT_EQ(DarwinWorkspaceMutationError(Case::hardLink), DarwinWorkspaceMutationError(Case::hardLink));
  EXPECT_NE(DarwinWorkspaceMutationError(Case::hardLink), DarwinWorkspaceMutationError(Case::notDirectory));
}

// The inputs are mostly the platform's own constants, because the number behind a name such as
// ELOOP differs between systems.
TEST(DarwinWorkspaceMutationError, SystemCallFailuresAreMappedByTheirErrnoConstants) {
  struct Row {
    int errorNumber;
    DarwinWorkspaceMutationError expected;
  };
  // The first five rows have a dedicated case, with ENOTDIR and EISDIR sharing one. EACCES and
  // EXDEV stand for the fallback, where the call's name and the number must both survive into the
  // message.
  const Row rows[] = {
      {ENOENT, DarwinWorkspaceMutationError(Case::targetUnavailable)},
      {EEXIST, DarwinWorkspaceMutationError(Case::targetAlreadyExists)},
      {ENOTDIR, DarwinWorkspaceMutationError(Case::notDirectory)},
      {EISDIR, DarwinWorkspaceMutationError(Case::notDirectory)},
      {ELOOP, DarwinWorkspaceMutationError::invalidRequest("Symlink components are not allowed.")},
      {EACCES, DarwinWorkspaceMutationError::syscall("openat(parent)", EACCES)},
      {EXDEV, DarwinWorkspaceMutationError::syscall("openat(parent)", EXDEV)},
      // 62 is ELOOP elsewhere; here it is some other error and must not read as a link.
      {62, DarwinWorkspaceMutationError::syscall("openat(parent)", 62)},
  };
  for (const Row& row : rows) {
    // The same name is passed for every row, so it shows up only in the rows that expect a syscall
    // error. The streamed number identifies the failing row, since the loop would otherwise report
    // the same line for each.
    EXPECT_EQ(mappedSyscallError("openat(parent)", row.errorNumber), row.expected) << row.errorNumber;
  }
}

}  // namespace
}  // namespace ostrel
