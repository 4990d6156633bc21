/*
 * Exercises the digests, the journal directory comparison and the two validation steps. Digest
 * tests compare with literal text or with a SHA-256 taken directly over the expected bytes. The
 * two table tests start from an accepted invocation or a matching lease, apply one row's change
 * and compare the answer, so a refusal can be traced to that change. The last test runs both steps
 * on one invocation to show which of them answers for a wrong descriptor digest.
 */
#include "KivoProtocol/runner_host/invocation_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo::runner_host {
namespace {

using Error = RunnerHostContractError;
const std::string kStorage = "/state/OperatorSafety";
const std::string kJournals = kStorage + "/journals";
// Pid, start seconds and start microseconds. The lease rows below move each of them by one, so
// they must stay in step with these numbers.
const RunnerHostProcessIdentity kProcess{4242, 1'700'000'000, 123'456};

// The accepted baseline: its journal directory is kJournals, so it passes only when validated
// against kStorage.
RunnerHostInvocation validInvocation() {
  return test::invocation(test::descriptor("git.commit", "/tasks/t1", {"commit", "-m", "message"}), kJournals);
}

TEST(RunnerHostDescriptorDigest, EncodingIsSortedCompactAndEscapesSlashes) {
  RunnerHostCommandDescriptor d = test::descriptor("git.commit", "/tasks/t1", {"commit", "-m", "a/b"});
  // The two bytes of "hi" encode to "aGk=", whose final "=" shows that the padding is kept.
  d.stdin = support::Bytes::fromString("hi");
  // Once absent, scratchRoot must leave no key at all, not even a null, between readOnlyRoots and
  // taskRoot, where it would sort.
  d.environment->scratchRoot.reset();
  // The literal fixes the exact bytes that are hashed. A change in key order, spacing or slash
  // escaping would change the digest of an otherwise equal descriptor.
  EXPECT_EQ(descriptorDigestEncoding(d),
            R"({"argv":["commit","-m","a\/b"],"commandID":"git.commit","cwd":".","deadlineMilliseconds":30000,)"
            R"("environment":{"cancellationHandleID":"cancel-test","environmentHash":")" +
                std::string(64, 'e') +
                R"(","environmentID":"env-test","maxDeadlineMilliseconds":60000,"maxOutputBytes":65536,)"
                R"("maxProcessCount":8,"networkMode":"deny_by_default","readOnlyRoots":[],"taskRoot":"\/tasks\/t1"},)"
                R"("outputLimitBytes":65536,"stdin":"aGk=","workingRoot":"\/tasks\/t1"})");
  EXPECT_EQ(descriptorDigest(d), support::hex::sha256Hex(descriptorDigestEncoding(d)));
  // The digest does not depend on how the JSON that was read was written.
  const std::string reordered =
      R"({ "workingRoot" : "/tasks/t1", "cwd":".", "argv":["commit","-m","a/b"], "commandID":"git.commit",)"
      R"("deadlineMilliseconds":30000,"outputLimitBytes":65536,"stdin":"aGk=","environment":)" +
      support::json::encode(*d.environment) + "}";
  // Decoding discards the spaces, the key order and the unescaped slashes of the input; the digest
  // is then taken over a fresh encoding of the fields, so both sides agree.
  EXPECT_EQ(descriptorDigest(support::json::decode<RunnerHostCommandDescriptor>(reordered)), descriptorDigest(d));
}

TEST(RunnerHostLaunchNonceDigest, HashesTheUpperCaseText) {
  // This identifier has no letters, so the case shows only that the hyphenated 36-character text
  // is hashed, not the 16 raw bytes.
  EXPECT_EQ(launchNonceDigest(support::Uuid()),
            support::hex::sha256Hex(std::string_view("00000000-0000-0000-0000-000000000000")));
  // Given in lower case and expected in upper case: here the letters make the choice of case
  // visible in the digest.
  const support::Uuid nonce = test::uuid("abcdefab-cdef-4abc-8def-abcdefabcdef");
  EXPECT_EQ(launchNonceDigest(nonce),
            support::hex::sha256Hex(std::string_view("ABCDEFAB-CDEF-4ABC-8DEF-ABCDEFABCDEF")));
}

TEST(RunnerHostJournalDirectory, MatchesTheStandardizedJournalsDirectory) {
  EXPECT_TRUE(isJournalDirectory(kJournals, kStorage));
  EXPECT_TRUE(isJournalDirectory(kJournals + "/", kStorage));
  // Reduces step by step: "." is dropped, "journals" is cancelled by "..", the second "journals"
  // stays and the last "." is dropped, which leaves kJournals.
  EXPECT_TRUE(isJournalDirectory(kStorage + "/./journals/../journals/.", kStorage));
  // Without the leading slash the path is relative and must not match, although its components are
  // the same.
  EXPECT_FALSE(isJournalDirectory("state/OperatorSafety/journals", kStorage));
  EXPECT_FALSE(isJournalDirectory(kStorage, kStorage));
  EXPECT_FALSE(isJournalDirectory("", kStorage));
}

// One table row: `change` edits a fresh valid invocation in place, and an `expected` of nullopt
// means that it is still accepted.
struct InvocationCase {
  const char* name;
  std::function<void(RunnerHostInvocation&)> change;
  std::optional<Error> expected;
};

TEST(RunnerHostInvocationValidation, RulesInOrderAsATable) {
  // The long path is 1 + 4,096 = 4,097 bytes, one over kMaximumJournalDirectoryBytes, and the
  // short digest is one digit under 64. The "/abs" row also makes the stored descriptor digest
  // stale, since cwd is part of the encoding; getting invalidWorkingDirectory rather than
  // invalidNonce shows that the catalog policy is judged before the digest.
  const std::vector<InvocationCase> cases{
      {"valid", [](auto&) {}, std::nullopt},
      {"generation zero", [](auto& i) { i.generation = 0; }, Error::invalidLeaseIdentity},
      {"all-zero plan", [](auto& i) { i.planID = support::Uuid(); }, Error::invalidLeaseIdentity},
      {"all-zero nonce", [](auto& i) { i.launchNonce = support::Uuid(); }, Error::invalidLeaseIdentity},
      {"relative journal directory", [](auto& i) { i.journalDirectory = "journals"; }, Error::invalidLeaseIdentity},
      {"journal directory of 4,097 bytes", [](auto& i) { i.journalDirectory = "/" + std::string(4'096, 'j'); },
       Error::invalidLeaseIdentity},
      {"journal directory elsewhere", [](auto& i) { i.journalDirectory = "/tmp/journals"; },
       Error::invalidLeaseIdentity},
      {"short plan digest", [](auto& i) { i.planDigest = std::string(63, '1'); }, Error::invalidLeaseIdentity},
      {"upper-case plan digest passes", [](auto& i) { i.planDigest = std::string(64, 'A'); }, std::nullopt},
      {"descriptor rule", [](auto& i) { i.descriptor.cwd = "/abs"; }, Error::invalidWorkingDirectory},
      {"descriptor digest of another descriptor", [](auto& i) { i.descriptorDigest = std::string(64, 'f'); },
       Error::invalidNonce},
      {"upper-case descriptor digest",
       [](auto& i) {
         // Still 64 hexadecimal digits, so the format rule lets it through as it does the
         // upper-case plan digest. It then differs from the computed lower-case digest, which is
         // why the answer is invalidNonce and not invalidLeaseIdentity.
         std::string upper = i.descriptorDigest;
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         i.descriptorDigest = upper;
       },
       Error::invalidNonce},
  };
  for (const InvocationCase& c : cases) {
    // Built anew for each row, so one row's change cannot carry over into the next.
    RunnerHostInvocation invocation = validInvocation();
    c.change(invocation);
    EXPECT_EQ(validateInvocation(invocation, kStorage), c.expected) << c.name;
  }
}

// A flag is enough here, because a refused lease has one possible error; InvocationCase has to
// name which one.
struct LeaseCase {
  const char* name;
  std::function<void(kivo::runner::RunnerLeaseRecord&)> change;
  bool accepted;
};

TEST(RunnerHostLeaseValidation, EveryMismatchIsInvalidLeaseIdentity) {
  using kivo::runner::RunnerLeaseState;
  // A cancellation is refused through either sign of it, the state or the recorded request, so
  // each has its own row. The process rows differ by one second, one microsecond or one pid: a pid
  // can be reused by a later process, and the start time tells the two apart. The last row marks
  // the limit of the check, as a differing bundle revision is accepted.
  const std::vector<LeaseCase> cases{
      {"matching running lease", [](auto&) {}, true},
      {"dispatching", [](auto& l) { l.state = RunnerLeaseState::dispatching; }, true},
      {"prepared", [](auto& l) { l.state = RunnerLeaseState::prepared; }, false},
      {"cancel requested state", [](auto& l) { l.state = RunnerLeaseState::cancelRequested; }, false},
      {"cancellation recorded", [](auto& l) { l.cancellation.requested = true; }, false},
      {"other plan", [](auto& l) { l.planID = test::uuid("00000000-0000-4000-8000-000000000001"); }, false},
      {"other lease", [](auto& l) { l.leaseID = test::uuid("00000000-0000-4000-8000-000000000002"); }, false},
      {"other generation", [](auto& l) { l.generation = 4; }, false},
      {"other plan digest", [](auto& l) { l.planDigest = std::string(64, '9'); }, false},
      {"other authorization digest", [](auto& l) { l.authorizationDigest = std::string(64, '9'); }, false},
      {"no current command", [](auto& l) { l.currentCommandID.reset(); }, false},
      {"other current command", [](auto& l) { l.currentCommandID = "git.push"; }, false},
      {"other command digest", [](auto& l) { l.currentCommandDigest = std::string(64, '0'); }, false},
      {"no helper", [](auto& l) { l.helper.reset(); }, false},
      {"other helper instance",
       [](auto& l) { l.helper->helperInstanceID = test::uuid("00000000-0000-4000-8000-000000000003"); }, false},
      {"other bundle", [](auto& l) { l.helper->bundleID = "com.velmora.korvane"; }, false},
      {"other nonce digest", [](auto& l) { l.helper->launchNonceDigest = std::string(64, 'c'); }, false},
      {"no pid", [](auto& l) { l.helper->pid.reset(); }, false},
      {"other pid", [](auto& l) { l.helper->pid = 4243; }, false},
      {"other start seconds", [](auto& l) { l.helper->startTimeSeconds = 1'700'000'001; }, false},
      {"no start microseconds", [](auto& l) { l.helper->startTimeMicroseconds.reset(); }, false},
      {"other start microseconds", [](auto& l) { l.helper->startTimeMicroseconds = 123'457; }, false},
      {"not a direct child", [](auto& l) { l.helper->directChild = false; }, false},
      {"other bundle revision is not judged here", [](auto& l) { l.helper->bundleRevision = "2"; }, true},
  };
  // One invocation serves all rows, since the changes touch only the lease.
  const RunnerHostInvocation invocation = validInvocation();
  for (const LeaseCase& c : cases) {
    // Matches the invocation and kProcess in full, so the row's change is the only possible reason
    // for a refusal.
    kivo::runner::RunnerLeaseRecord lease = test::leaseFor(invocation, kProcess);
    c.change(lease);
    const auto refused = validateLease(invocation, lease, kProcess);
    if (c.accepted) {
      EXPECT_FALSE(refused.has_value()) << c.name;
    } else {
      EXPECT_EQ(refused, Error::invalidLeaseIdentity) << c.name;
    }
  }
}

TEST(RunnerHostLeaseValidation, InvocationRulesRunOnceAndComeFirst) {
  RunnerHostInvocation invocation = validInvocation();
  // Made before the digest is overwritten, so the lease matches the accepted invocation and the
  // wrong digest stands in the invocation alone.
  const kivo::runner::RunnerLeaseRecord lease = test::leaseFor(invocation, kProcess);
  invocation.descriptorDigest = std::string(64, 'f');
  // A request is judged by the invocation's own rules first, and they give the refusal...
  EXPECT_EQ(validateInvocation(invocation, kStorage), Error::invalidNonce);
  // ...while the lease check, run after them (and again on every re-read of the lease), judges
  // only the lease and so does not repeat them.
  EXPECT_EQ(validateLease(invocation, lease, kProcess), std::nullopt);
}

}  // namespace
}  // namespace kivo::runner_host
