/*
 * Exercises verification on real files in a temporary workspace, with a manual clock so that
 * deadlines pass without waiting. The fixture keeps one request, registry and fault seam behind a
 * single context, and tests change those objects to steer the next call. In-memory content is
 * checked separately in a table, since it needs neither descriptor nor context.
 */
#include "Ostrel/service/content_verification.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Ostrel/service/mutation_errors.h"
#include "Ostrel/service/mutation_test_support.h"
#include "Platform/fs/descriptor_calls.h"

namespace ostrel {
namespace {

using Case = DarwinWorkspaceMutationError::Case;
namespace fs = platform::fs;

class ContentVerificationTest : public ::testing::Test {
 protected:
  ContentVerificationTest() {
    // Ten bytes is the boundary the tests probe: "0123456789" fits and "0123456789A" does not.
    request.maxBytes = 10;
    request.deadline = clock.now().addingTimeInterval(60);
  }
  fs::UniqueFd open(const std::string& relative, std::string_view content, int flags = O_RDONLY) {
    workspace.write(relative, content);
    return fs::openAt(AT_FDCWD, workspace.path(relative), flags).value();
  }
  // Returns the error kind, or nothing when verification succeeds; an exception of another type
  // still escapes and fails the test.
  std::optional<Case> failure(int fd, const std::optional<std::string>& expected) {
    try {
      (void)verifyFile(context, fd, expected);
    } catch (const DarwinWorkspaceMutationError& error) {
      return error.kind();
    }
    return std::nullopt;
  }

  testing::Workspace workspace;
  kivo::WorkspaceMutationRequest request;
  support::ManualClock clock{support::Date::fromTimeIntervalSinceReferenceDate(760'000'000)};
  WorkspaceMutationCancellationRegistry registry{clock};
  WorkspaceMutationTestFaultSeam faults;
  WorkspaceMutationProgress progress;
  std::vector<fs::UniqueFd> opened;
  // Must stay below the members it is built from, because members initialize in declaration order.
  // The constructor body sets the limit and deadline only afterwards, and the tests rely on the
  // context seeing them.
  MutationContext context{request, registry, clock, faults, progress, opened};
};

TEST_F(ContentVerificationTest, HashesInLowerCaseWithinTheLimit) {
  // The first read returns nothing, so the result is the hash of zero bytes.
  const auto empty = open("empty", "");
  EXPECT_EQ(verifyFile(context, empty.get(), std::nullopt).hash, testing::hashOf(""));

  const auto exact = open("exact", "0123456789");
  std::string upper = testing::hashOf("0123456789");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The expected hash is given in upper case, yet the hash returned must be in lower case.
  const VerifiedFile verified = verifyFile(context, exact.get(), upper);
  EXPECT_EQ(verified.hash, testing::hashOf("0123456789"));
  EXPECT_EQ(verified.identity, workspace.identity("exact"));
  EXPECT_EQ(failure(exact.get(), testing::hashOf("other")), Case::snapshotMismatch);

  const auto over = open("over", "0123456789A");
  EXPECT_EQ(failure(over.get(), std::nullopt), Case::contentTooLarge);
}

TEST_F(ContentVerificationTest, OnlySingleLinkRegularFilesVerify) {
  const auto file = open("linked", "x");
  ASSERT_EQ(::link(workspace.path("linked").c_str(), workspace.path("again").c_str()), 0);
  // The hash is the right one, so only the second link can cause the refusal.
  EXPECT_EQ(failure(file.get(), testing::hashOf("x")), Case::hardLink);
  const auto directory = fs::openAt(AT_FDCWD, workspace.root(), O_RDONLY | O_DIRECTORY).value();
  // Type is checked before link count, so a directory reports notRegularFile however many links it
  // has.
  EXPECT_EQ(failure(directory.get(), std::nullopt), Case::notRegularFile);
}

TEST_F(ContentVerificationTest, TheReadLoopStopsAtCancellationOrDeadline) {
  const auto file = open("f", "abc");
  registry.registerRequest(request.requestID, request.cancellationID);
  registry.cancel(request.requestID, request.cancellationID);
  // The checkpoint at the start of verification already sees the cancellation, before the file's
  // status is taken.
  EXPECT_EQ(failure(file.get(), std::nullopt), Case::cancelled);
  // Ends the cancelled registration, so that the next failure can come only from the deadline.
  registry.finish(request.requestID, request.cancellationID);
  // The clock now stands exactly at the deadline, which already counts as exceeded.
  clock.advance(60);
  EXPECT_EQ(failure(file.get(), std::nullopt), Case::deadlineExceeded);
}

TEST_F(ContentVerificationTest, CorruptionOnlyWhenArmed) {
  // Opened for writing because the hook truncates and rewrites through this descriptor.
  const auto file = open("c", "good", O_RDWR);
  // Nothing is armed yet, so the call must not touch the file.
  injectCorruption(context, WorkspaceMutationTestFault::corruptReplaceBeforeVerify, file.get());
  EXPECT_EQ(workspace.read("c"), "good");
  faults.arm(WorkspaceMutationTestFault::corruptCopyBeforeVerify);
  // Asking for a fault other than the armed one must neither corrupt the file nor use up the armed
  // one, as the next call shows.
  injectCorruption(context, WorkspaceMutationTestFault::corruptReplaceBeforeVerify, file.get());
  EXPECT_EQ(workspace.read("c"), "good") << "another fault is armed";
  injectCorruption(context, WorkspaceMutationTestFault::corruptCopyBeforeVerify, file.get());
  EXPECT_EQ(workspace.read("c"), "deterministic-corruption");
  EXPECT_FALSE(faults.armed());
}

TEST(ContentCheck, SizeFirstThenHashInAnyCase) {
  const support::Bytes content = support::Bytes::fromString("hello");
  const std::string hash = support::hex::sha256Hex(std::string_view("hello"));
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  using Case = DarwinWorkspaceMutationError::Case;
  struct Row {
    const char* label;
    std::optional<std::string> hash;
    std::int64_t maxBytes;
    std::optional<Case> error;
  };
  // "hello" has 5 bytes, so a limit of 5 just fits. The row with limit 4 also carries a wrong
  // hash, which proves that size is judged first.
  const Row rows[] = {
      {"matching", hash, 5, std::nullopt},
      {"upper case", upper, 5, std::nullopt},
      {"no hash", std::nullopt, 5, std::nullopt},
      {"too large before the hash is looked at", std::string(64, '0'), 4, Case::contentTooLarge},
      {"wrong hash", std::string(64, '0'), 5, Case::contentHashMismatch},
  };
  for (const Row& row : rows) {
    try {
      verifyContent(content, row.hash, row.maxBytes);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_FALSE(row.error) << row.label;
    } catch (const DarwinWorkspaceMutationError& error) {
      // For a row that expects success this compares a kind with an empty optional, so an
      // unexpected throw fails as well.
      EXPECT_EQ(std::optional<Case>(error.kind()), row.error) << row.label;
    }
  }
}

}  // namespace
}  // namespace ostrel
