/*
 * Runs the broker end to end on a scratch workspace and compares each answer, flattened by
 * `summary` into one slash-separated string, with the expected one. A request is built from what
 * is on disk at that moment, then changed if the case needs it, then signed, then executed; a
 * change made after signing leaves the proof stale. The fixture's harness holds the clock,
 * cancellation registry, nonce store, key and broker, so a test can move time, cancel, or raise
 * the epoch while a request is under way. One-shot faults and clock callbacks stop an operation at
 * a chosen step. The last test leaves the harness aside and uses the process's own broker with the
 * real clock.
 */
#include "Ostrel/service/mutation_broker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <thread>

#include "Ostrel/service/mutation_test_support.h"
#include "Platform/keychain/file_keychain.h"

namespace ostrel {

using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::approvalSecretURL;
using kivo::operator_storage::AutomationSafetyStateStore;
using kivo::operator_storage::readApprovalKeyFile;
using kivo::runner::WorkspaceMutationCanonicalizer;
using kivo::runner::workspaceMutationProofSignature;

namespace {

using kivo::WorkspaceMutationOperation;
using kivo::WorkspaceMutationResponse;
using Op = kivo::WorkspaceMutationOperation;
using Policy = kivo::WorkspaceMutationDestinationPolicy;
using Request = kivo::WorkspaceMutationRequest;
using testing::hashOf;
using testing::summary;
using testing::Workspace;

// The last part of a summary is the error code, or "-" when there is none. The fourth part is what
// tells a committed create (`not_attempted`) from a committed replace, append, copy or mkdir
// (`not_available`), hence two constants.
constexpr const char* kCommittedNew = "committed/committed/passed/not_attempted/not_attempted/-";
constexpr const char* kCommitted = "committed/committed/passed/not_available/not_attempted/-";

// Differs from `rejectedAfterOpen` in the fourth part alone. That one word shows how far the
// request got, so picking the wrong helper fails a test even when the code is right.
std::string refusedAtGate(const std::string& code) {
  return "rejected/none/not_run/not_attempted/not_attempted/" + code;
}
// For refusals from the root check onwards, while the disk is still unchanged. A root whose
// identity does not match already counts here, as `AChangedRootIsUnavailable` shows.
std::string rejectedAfterOpen(const std::string& code) {
  return "rejected/none/not_run/not_available/not_attempted/" + code;
}
// The disk was changed and the operation then failed, so the caller is told to reconcile by
// identity and not simply to try again.
std::string partial(const std::string& code) {
  return "partial/partial/unknown/not_available/reconcile_by_identity/" + code;
}
// The answer when a cancellation or the deadline stops an operation that has already changed the
// disk. Before the first change the same causes give `cancelled/none` instead.
std::string unknownAfterChange(const std::string& code) {
  return "unknown/unknown/unknown/not_available/reconcile_by_identity/" + code;
}

// POSIX reads the mask only by setting it, so the old value is put back at once. The mask belongs
// to the whole process: between the two calls, a file created by another thread would get its mode
// unmasked. The tests call this after the broker has answered.
mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Members are public: the case tables below build their requests through the fixture.
class BrokerTest : public ::testing::Test {
 public:
  // The expected identities and hashes come from the workspace as it stands now, so a test puts
  // its files in place first, and edits them afterwards when it wants a mismatch. Time comes from
  // the harness clock, which lets a test carry a request past its deadline without waiting.
  Request request(Op operation, const std::string& target) const {
    return testing::requestFor(workspace, operation, target, harness.clock.now());
  }
  // Takes the request by value and returns the changed copy, so it can wrap `request(...)`
  // directly. Use it before signing, because the proof is bound to the request's digest.
  Request withContent(Request r, std::string_view content) const {
    testing::setContent(r, content);
    return r;
  }
  // The proof covers the request as passed in; a field changed later needs a new signature. Epoch
  // 0 is where the harness's stored state starts, so the default is accepted until a test raises
  // the epoch. The underscore is there because `signed` is a C++ keyword.
  Request signed_(Request r, std::int64_t epoch = 0) const { return harness.signed_(std::move(r), epoch); }
  WorkspaceMutationResponse run(const Request& r) { return harness.broker.execute(r); }
  // Signs its own copy, so the caller's request stays unsigned and can be run again under another
  // proof. A test that replays a proof must keep the result of `signed_` and call `run` itself.
  WorkspaceMutationResponse runSigned(Request r) { return run(signed_(std::move(r))); }
  // Whether the proof's nonce is still unconsumed (consuming it to find out).
  bool nonceUnconsumed(const Request& r) {
    // False can mean that the store gave no result or that it did not accept the nonce. A true
    // answer has spent the nonce, so running `r` afterwards would be refused; ask this last.
    const auto& proof = r.authorizationProof;
    auto consumed = harness.stateStore.consumeApprovalNonce(proof.nonce, proof.epoch, proof.expiresAt);
    return consumed && consumed->accepted;
  }

  // Declared before `harness`, which is constructed from its path. Members are built in
  // declaration order and destroyed in reverse, so the directory outlives the harness that keeps
  // its state there.
  platform::fs::testing::ScratchDir state;
  Workspace workspace;
  // Mutable so that the const builders above can still read its clock and sign with it.
  mutable testing::BrokerHarness harness{state.path()};
};

// ---- Committed operations ----

TEST_F(BrokerTest, CreateWritesSyncsAndVerifiesANewFile) {
  workspace.mkdir("src/app");
  // Several blocks, and large enough to be hashed beside the proof check; the hash in upper case.
  const std::string content(300'000, 'k');
  Request unsigned_ = withContent(request(Op::create, "src/app/new.txt"), content);
  // Done before signing, so the request runs exactly as signed. The broker must compare hashes
  // without regard to case and still report the lower-case form, which `afterTargetHash` is
  // checked for below.
  std::transform(unsigned_.contentHash->begin(), unsigned_.contentHash->end(), unsigned_.contentHash->begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const Request r = signed_(unsigned_);
  const WorkspaceMutationResponse response = run(r);
  EXPECT_EQ(summary(response), kCommittedNew);
  EXPECT_EQ(workspace.read("src/app/new.txt"), content);
  EXPECT_EQ(response.bytes, 300'000);
  EXPECT_EQ(response.afterTargetHash, hashOf(content));
  EXPECT_EQ(response.afterTargetIdentity, workspace.identity("src/app/new.txt"));
  // With no mode in the request the file is created with 0600, less the bits in the process's
  // umask: under a umask of 022 that leaves 0600. The expectation applies the mask too, so it
  // holds under whatever umask the tests run.
  EXPECT_EQ(response.afterTargetIdentity->mode, 0600u & ~currentUmask());
  // A new file has no earlier state and a create has no source, so these fields must stay empty
  // and not carry zeros.
  EXPECT_FALSE(response.beforeTargetIdentity || response.beforeTargetHash || response.beforeSourceIdentity ||
               response.afterSourceIdentity || response.beforeSourceHash || response.afterSourceHash);
  EXPECT_FALSE(response.errorMessage);
  EXPECT_EQ(response.schemaVersion, 1);
  EXPECT_EQ(response.requestID, r.requestID);
  EXPECT_EQ(response.planID, r.planID);
  EXPECT_EQ(response.stableStepID, r.stableStepID);
  EXPECT_EQ(response.operation, Op::create);
  EXPECT_EQ(response.provenance, r.provenance);
}

// Empty content is still content: it needs a matching hash and commits with 0 bytes. The test also
// shows that create takes `rejectExisting`, whereas `existingOnly` is refused as an invalid
// request.
TEST_F(BrokerTest, CreateOfEmptyContentWithAMode) {
  Request r = withContent(request(Op::create, "empty.txt"), "");
  r.mode = 0640;
  r.destinationPolicy = Policy::rejectExisting;
  const auto response = runSigned(r);
  EXPECT_EQ(summary(response), kCommittedNew);
  EXPECT_EQ(response.bytes, 0);
  EXPECT_EQ(response.afterTargetHash, hashOf(""));
  // The requested mode passes through the umask as the default does: 0640 stays 0640 under 022 and
  // becomes 0600 under 077.
  EXPECT_EQ(response.afterTargetIdentity->mode, 0640u & ~currentUmask());
}

// The inode is the same before and after, so the file is rewritten and not swapped for a new one
// by a rename. The shorter content also tests the truncation: writing "new" over the 11 bytes of
// "old content" without it would leave "new content".
TEST_F(BrokerTest, ReplaceRewritesTheSameFileInPlace) {
  workspace.write("doc.txt", "old content");
  const auto before = workspace.identity("doc.txt");
  Request r = withContent(request(Op::replace, "doc.txt"), "new");
  // The cast to unsigned char matters because `toupper` is undefined for a negative char value.
  for (char& c : *r.contentHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto response = runSigned(r);
  EXPECT_EQ(summary(response), kCommitted);
  EXPECT_EQ(workspace.read("doc.txt"), "new");
  EXPECT_EQ(response.bytes, 3);
  EXPECT_EQ(response.beforeTargetHash, hashOf("old content"));
  EXPECT_EQ(response.afterTargetHash, hashOf("new")) << "lower case whatever the request said";
  EXPECT_EQ(response.beforeTargetIdentity->inode, before.inode);
  EXPECT_EQ(response.afterTargetIdentity->inode, before.inode);
  EXPECT_EQ(response.afterTargetIdentity->size, 3u);
}

TEST_F(BrokerTest, AppendAddsAtTheEnd) {
  workspace.write("log/a.log", "abc");
  const auto response = runSigned(withContent(request(Op::append, "log/a.log"), "def"));
  EXPECT_EQ(summary(response), kCommitted);
  EXPECT_EQ(workspace.read("log/a.log"), "abcdef");
  // `bytes` counts what this request wrote, 3, while the hash afterwards covers the whole 6-byte
  // file.
  EXPECT_EQ(response.bytes, 3);
  EXPECT_EQ(response.beforeTargetHash, hashOf("abc"));
  EXPECT_EQ(response.afterTargetHash, hashOf("abcdef"));
}

TEST_F(BrokerTest, CopyDuplicatesAVerifiedSource) {
  const std::string content(70'000, 's');
  workspace.write("src/a.txt", content);
  workspace.mkdir("dst");
  // The second case is an empty source, which must commit with 0 bytes and the hash of the empty
  // string, and not be taken for a missing one.
  for (const auto& [source, target, text] :
       {std::tuple{"src/a.txt", "dst/b.txt", content}, std::tuple{"src/empty.txt", "dst/empty.txt", std::string()}}) {
    // Comes before `setSource`, which records the source's identity and hash from disk for the
    // broker to check.
    workspace.write(source, text);
    Request r = request(Op::copy, target);
    testing::setSource(r, workspace, source);
    const auto response = runSigned(r);
    EXPECT_EQ(summary(response), kCommitted) << source;
    EXPECT_EQ(workspace.read(target), text);
    EXPECT_EQ(response.bytes, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(response.beforeSourceHash, hashOf(text));
    EXPECT_EQ(response.afterSourceHash, hashOf(text));
    EXPECT_EQ(response.afterTargetHash, hashOf(text));
    EXPECT_EQ(response.beforeSourceIdentity->inode, workspace.identity(source).inode);
    EXPECT_EQ(response.afterTargetIdentity->inode, workspace.identity(target).inode);
    // A copy makes a new target, so there is no earlier target state to report. The source, in
    // contrast, is reported both before and after, which shows that it did not change meanwhile.
    EXPECT_FALSE(response.beforeTargetIdentity || response.beforeTargetHash);
  }
}

TEST_F(BrokerTest, MkdirMakesOneDirectory) {
  workspace.mkdir("a");
  const auto response = runSigned(request(Op::mkdir, "a/new"));
  EXPECT_EQ(summary(response), kCommitted);
  ASSERT_TRUE(response.afterTargetIdentity);
  EXPECT_EQ(response.afterTargetIdentity->fileType, kivo::WorkspaceMutationFileType::directory);
  // The directory default is 0755 less the umask: 0755 under 022, 0700 under 077.
  EXPECT_EQ(response.afterTargetIdentity->mode, 0755u & ~currentUmask());
  EXPECT_EQ(*response.afterTargetIdentity, workspace.identity("a/new"));
  EXPECT_EQ(response.bytes, 0);
  // A directory has no content to hash, so its identity is the one result reported for the target.
  EXPECT_FALSE(response.beforeTargetIdentity || response.afterTargetHash || response.beforeSourceIdentity ||
               response.afterSourceIdentity);
}

// ---- Gates ----

TEST_F(BrokerTest, TheSevenOtherOperationsAreUnavailableAndSpendTheirProof) {
  workspace.write("x.txt", "x");
  for (Op operation :
       {Op::move, Op::remove, Op::trash, Op::quarantine, Op::recursiveDirectory, Op::screenshot, Op::record}) {
    // Kept in a variable because the same signed request is run twice. The proof is spent before
    // the operation is looked at, so the first run answers `mutation_unavailable` and the second
    // never gets that far.
    const Request r = signed_(request(operation, "x.txt"));
    const auto response = run(r);
    const std::string raw(support::json::rawValue(operation));
    EXPECT_EQ(summary(response), refusedAtGate("mutation_unavailable")) << raw;
    EXPECT_EQ(response.errorMessage, "Workspace mutation operation " + raw + " is unavailable.");
    EXPECT_EQ(summary(run(r)), refusedAtGate("authorization_rejected")) << "replayed " << raw;
    // The operation gate comes before registration for cancellation, so a refused operation must
    // leave no completed entry in the registry.
    EXPECT_FALSE(harness.registry.state(r.requestID, r.cancellationID).completed) << "never registered";
  }
  EXPECT_EQ(workspace.read("x.txt"), "x");
}

TEST_F(BrokerTest, SchemaAndShapeComeBeforeTheProof) {
  Request r = request(Op::mkdir, "dir");
  r.schemaVersion = 2;
  // Signed after the schema was changed, so the proof is good and the schema gate is what refuses.
  // The nonce check below then proves that this gate runs before the proof is consumed.
  r = signed_(r);
  auto response = run(r);
  EXPECT_EQ(summary(response), refusedAtGate("invalid_schema"));
  EXPECT_EQ(response.errorMessage, "Workspace mutation schema is unsupported.");
  EXPECT_TRUE(nonceUnconsumed(r));

  for (const std::string target : {"../outside/x", "a/../x", "a//x", "/abs", "", "a/./x", "x/"}) {
    // The request is built with a well-formed target, then given the bad path and a new signature.
    // The proof therefore matches what is sent, and the refusal can be put down to the path alone.
    r = signed_(request(Op::mkdir, "dir"));
    r.relativeTarget = target;
    harness.resign(r);
    response = run(r);
    EXPECT_EQ(summary(response), refusedAtGate("invalid_request")) << target;
    EXPECT_EQ(response.errorMessage, "Workspace mutation request contains an invalid path, limit, or deadline.");
    EXPECT_TRUE(nonceUnconsumed(r)) << target;
  }
  EXPECT_FALSE(workspace.exists("dir"));
}

TEST_F(BrokerTest, AProofAuthorizesOnlyItsOwnRequestOnceUnderTheEpochBeforeItExpires) {
  // `make` returns a request that is already signed, and may run others first. The cases are
  // arranged so that the proof is the one thing wrong by the time the loop runs the request.
  struct Case {
    const char* label;
    std::function<Request(BrokerTest&)> make;
  };
  const Case cases[] = {
      {"replayed",
       [](BrokerTest& t) {
         Request r = t.signed_(t.request(Op::mkdir, "first"));
         EXPECT_EQ(summary(t.run(r)), kCommitted);
         // Removing the directory clears the way for a second mkdir. If the replay were authorized
         // it would commit, and could not hide behind `destination_exists`.
         std::filesystem::remove(t.workspace.path("first"));
         return r;
       }},
      {"replayed after a later refusal",
       [](BrokerTest& t) {
         t.workspace.mkdir("taken");
         Request r = t.signed_(t.request(Op::mkdir, "taken"));
         // The nonce is spent although the operation then fails, so a caller needs a new proof
         // after such a refusal.
         EXPECT_EQ(summary(t.run(r)), rejectedAfterOpen("destination_exists"));
         std::filesystem::remove(t.workspace.path("taken"));
         return r;
       }},
      {"expired",
       [](BrokerTest& t) {
         Request r = t.signed_(t.request(Op::mkdir, "late"));
         t.harness.clock.advance(301);
         // After 301 seconds the proof has expired and the old deadline may have passed as well.
         // The deadline is renewed and the digest and signature are made again to match, while
         // `expiresAt` is left alone, so expiry is the remaining reason to refuse.
         r.deadline = t.harness.clock.now().addingTimeInterval(60);
         r.authorizationProof.requestDigest = WorkspaceMutationCanonicalizer::requestDigest(r);
         r.authorizationProof.signature =
             workspaceMutationProofSignature(t.harness.key, r.authorizationProof, r.authorizationProof.requestDigest);
         return r;
       }},
      {"signed for another request",
       [](BrokerTest& t) {
         Request other = t.signed_(t.request(Op::mkdir, "other"));
         Request r = t.request(Op::mkdir, "victim");
         // The ids are copied so that they agree with the borrowed proof. What still differs is
         // the digest, since that proof was made for the target "other" and this request names
         // "victim".
         r.requestID = other.requestID;
         r.planID = other.planID;
         r.authorizationProof = other.authorizationProof;
         return r;
       }},
      {"another epoch", [](BrokerTest& t) { return t.signed_(t.request(Op::mkdir, "epoch"), 3); }},
      {"bad signature",
       [](BrokerTest& t) {
         Request r = t.signed_(t.request(Op::mkdir, "forged"));
         // The choice of letter guarantees a change: a leading 'A' becomes 'B', and anything else
         // becomes 'A'.
         r.authorizationProof.signature[0] = r.authorizationProof.signature[0] == 'A' ? 'B' : 'A';
         return r;
       }},
      {"signed with another key",
       [](BrokerTest& t) {
         Request r = t.signed_(t.request(Op::mkdir, "forged"));
         const std::array<std::uint8_t, 32> otherKey{};
         r.authorizationProof.signature =
             workspaceMutationProofSignature(otherKey, r.authorizationProof, r.authorizationProof.requestDigest);
         return r;
       }},
  };
  for (const Case& c : cases) {
    const Request r = c.make(*this);
    // Taken after `make`, which may itself write to the workspace, so that the comparison below
    // covers the refused run alone.
    const auto listing = Workspace::listing(workspace.root());
    const auto response = run(r);
    EXPECT_EQ(summary(response), refusedAtGate("authorization_rejected")) << c.label;
    EXPECT_EQ(response.errorMessage, "Workspace mutation authorization proof was rejected.");
    EXPECT_EQ(Workspace::listing(workspace.root()), listing) << c.label;
  }
}

// The epoch is compared where the nonce is spent, under the state's lock: a proof of another
// epoch spends nothing, and the same proof authorizes once the stored epoch is its own.
TEST_F(BrokerTest, AProofOfAnotherEpochSpendsNothingAndPassesOnceTheEpochIsItsOwn) {
  const Request r = signed_(request(Op::mkdir, "later"), 1);
  EXPECT_EQ(summary(run(r)), refusedAtGate("authorization_rejected"));
  EXPECT_FALSE(std::filesystem::exists(workspace.path("later")));
  // Moves the stored epoch from 0 to 1, the epoch this proof was signed for. The nonce survived
  // the first refusal, so the very same request now commits.
  ASSERT_TRUE(harness.stateStore.raiseApprovalSessionEpoch()->raised);
  EXPECT_EQ(summary(run(r)), kCommitted);
  ASSERT_TRUE(harness.stateStore.raiseApprovalSessionEpoch()->raised);
  std::filesystem::remove(workspace.path("later"));
  EXPECT_EQ(summary(run(r)), refusedAtGate("authorization_rejected")) << "an epoch past the proof's";
}

TEST_F(BrokerTest, SixtyFourConcurrentRequestsWithOneNonceAuthorizeOnce) {
  // One request object is shared by all the threads. It is const, and it outlives them because
  // they are joined before the test ends.
  const Request r = signed_(withContent(request(Op::create, "once.txt"), "once"));
  // `other` keeps the count honest. If the nonce were accepted twice, the second create would meet
  // the existing file and answer `destination_exists`, which is neither of the two expected
  // answers and would be counted here.
  std::atomic<int> committed{0}, rejected{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&] {
      const auto response = harness.broker.execute(r);
      if (summary(response) == kCommittedNew) {
        ++committed;
      } else if (summary(response) == refusedAtGate("authorization_rejected")) {
        ++rejected;
      } else {
        ++other;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(committed.load(), 1);
  EXPECT_EQ(rejected.load(), 63);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(workspace.read("once.txt"), "once");
}

TEST_F(BrokerTest, ACancellationThatArrivesFirstWins) {
  const Request r = signed_(withContent(request(Op::create, "never.txt"), "x"));
  // The registry holds a cancellation for a request it has not seen yet. The request finds it when
  // it registers, and so ends before the disk is touched.
  harness.registry.cancel(r.requestID, r.cancellationID);
  const auto response = run(r);
  EXPECT_EQ(summary(response), "cancelled/none/not_run/not_attempted/not_attempted/cancelled");
  EXPECT_EQ(response.errorMessage, "Workspace mutation was cancelled before commit.");
  EXPECT_FALSE(workspace.exists("never.txt"));
  // After the answer the entry says completed and nothing else. The later cancel must not add a
  // pending entry, because no request would ever come to collect it.
  EXPECT_EQ(harness.registry.state(r.requestID, r.cancellationID),
            (WorkspaceMutationCancellationRegistry::KeyState{.completed = true}));
  harness.registry.cancel(r.requestID, r.cancellationID);  // late: dropped
  EXPECT_EQ(harness.registry.pendingCount(), 0u);
}

TEST_F(BrokerTest, APassedDeadlineIsRefusedAfterTheProofIsSpent) {
  // Offset 0 puts the deadline exactly at the current time, which already counts as reached; a
  // deadline has to lie strictly in the future.
  for (double offset : {0.0, -1.0}) {
    Request r = withContent(request(Op::create, "late.txt"), "x");
    r.deadline = harness.clock.now().addingTimeInterval(offset);
    r = signed_(r);
    const auto response = run(r);
    EXPECT_EQ(summary(response), "cancelled/none/not_run/not_attempted/not_attempted/deadline_exceeded") << offset;
    EXPECT_EQ(response.errorMessage, "Workspace mutation deadline expired.");
    EXPECT_FALSE(workspace.exists("late.txt"));
    // The proof is consumed before the deadline is checked, so the same request cannot be sent
    // again. A retry needs a new proof as well as a later deadline.
    EXPECT_EQ(summary(run(r)), refusedAtGate("authorization_rejected"));
  }
}

TEST_F(BrokerTest, AChangedRootIsUnavailable) {
  Request r = withContent(request(Op::create, "x.txt"), "x");
  // The folder on disk is untouched; the request merely expects another inode. It is signed after
  // this change, so the proof passes and the root check is what refuses.
  r.rootIdentity.inode += 1;
  const auto response = runSigned(r);
  EXPECT_EQ(summary(response), rejectedAfterOpen("root_unavailable"));
  EXPECT_EQ(response.errorMessage, "Workspace mutation root is unavailable or changed.");
  EXPECT_FALSE(workspace.exists("x.txt"));
}

// ---- Failures before the first change: rejected, nothing changed ----

TEST_F(BrokerTest, FailuresBeforeTheFirstChangeAreRejected) {
  // Unlike the authorization table, `make` returns an unsigned request here and the loop signs it.
  // A case can therefore change fields freely and still reach the check that it is about.
  struct Case {
    const char* label;
    std::function<Request(BrokerTest&)> make;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"create over an existing file",
       [](BrokerTest& t) {
         t.workspace.write("exists.txt", "e");
         return t.withContent(t.request(Op::create, "exists.txt"), "new");
       },
       "destination_exists", "Workspace mutation destination already exists."},
      {"create with an existing-only policy",
       [](BrokerTest& t) {
         Request r = t.withContent(t.request(Op::create, "n.txt"), "new");
         r.destinationPolicy = Policy::existingOnly;
         return r;
       },
       "invalid_request", "Create requires a new destination policy."},
      {"create without a hash",
       [](BrokerTest& t) {
         Request r = t.withContent(t.request(Op::create, "n.txt"), "new");
         r.contentHash.reset();
         return r;
       },
       "invalid_request", "Create requires content data and a content hash."},
      {"create whose content does not match its hash",
       [](BrokerTest& t) {
         Request r = t.withContent(t.request(Op::create, "n.txt"), "new");
         r.contentHash = hashOf("other");
         return r;
       },
       "content_hash_mismatch", "Workspace mutation content hash did not match."},
      {"large create whose content does not match its hash",
       [](BrokerTest& t) {
         Request r = t.withContent(t.request(Op::create, "n.txt"), std::string(300'000, 'n'));
         // Same length, different bytes, so the hash alone can tell them apart. Content of this
         // size is hashed beside the proof check, yet the mismatch must still be reported at the
         // same stage as for small content.
         r.contentHash = hashOf(std::string(300'000, 'm'));
         return r;
       },
       "content_hash_mismatch", "Workspace mutation content hash did not match."},
      {"replace of an edited file",
       [](BrokerTest& t) {
         t.workspace.write("edited.txt", "seen");
         Request r = t.withContent(t.request(Op::replace, "edited.txt"), "new");
         // The edit comes after the request has recorded the file. The answer is
         // `snapshot_mismatch`, for changed content; `identity_mismatch` is for a different file,
         // as in the next case.
         t.workspace.write("edited.txt", "edited since");
         return r;
       },
       "snapshot_mismatch", "Workspace mutation content snapshot changed."},
      {"replace of another file",
       [](BrokerTest& t) {
         t.workspace.write("one.txt", "1");
         t.workspace.write("two.txt", "2");
         Request r = t.withContent(t.request(Op::replace, "one.txt"), "new");
         r.expectedTargetIdentity = t.workspace.identity("two.txt");
         return r;
       },
       "identity_mismatch", "Workspace mutation target identity changed."},
      {"replace without an expected identity",
       [](BrokerTest& t) {
         t.workspace.write("one.txt", "1");
         Request r = t.withContent(t.request(Op::replace, "one.txt"), "new");
         r.expectedTargetIdentity.reset();
         return r;
       },
       "invalid_request", "Replace requires an expected target identity and content hash."},
      {"replace of a missing file",
       [](BrokerTest& t) {
         t.workspace.write("gone.txt", "1");
         Request r = t.withContent(t.request(Op::replace, "gone.txt"), "new");
         std::filesystem::remove(t.workspace.path("gone.txt"));
         return r;
       },
       "target_unavailable", "Workspace mutation target is unavailable."},
      {"append past the limit by one byte",
       [](BrokerTest& t) {
         t.workspace.write("full.log", std::string(10, 'a'));
         Request r = t.withContent(t.request(Op::append, "full.log"), "bcdef");
         // The limit applies to the file as it would become, not to the added part: 10 bytes
         // present plus 5 appended make 15, one more than 14.
         r.maxBytes = 14;
         return r;
       },
       "content_too_large", "Workspace mutation content exceeds its byte limit."},
      {"append with a new-file policy",
       [](BrokerTest& t) {
         t.workspace.write("a.log", "a");
         Request r = t.withContent(t.request(Op::append, "a.log"), "b");
         r.destinationPolicy = Policy::strictNew;
         return r;
       },
       "invalid_request", "Append requires an existing destination policy."},
      {"copy without a source", [](BrokerTest& t) { return t.request(Op::copy, "c.txt"); }, "invalid_request",
       "Copy requires a source path."},
      {"copy with an existing-only policy",
       [](BrokerTest& t) {
         t.workspace.write("s.txt", "s");
         Request r = t.request(Op::copy, "c.txt");
         testing::setSource(r, t.workspace, "s.txt");
         r.destinationPolicy = Policy::existingOnly;
         return r;
       },
       "invalid_request", "Copy requires a strict new destination policy."},
      {"copy of an edited source",
       [](BrokerTest& t) {
         t.workspace.write("s.txt", "s");
         Request r = t.request(Op::copy, "c.txt");
         testing::setSource(r, t.workspace, "s.txt");
         t.workspace.write("s.txt", "edited");
         return r;
       },
       "snapshot_mismatch", "Workspace mutation content snapshot changed."},
      {"copy of a source over the limit",
       [](BrokerTest& t) {
         t.workspace.write("big.txt", std::string(100, 'b'));
         Request r = t.request(Op::copy, "c.txt");
         testing::setSource(r, t.workspace, "big.txt");
         r.maxBytes = 99;
         return r;
       },
       "content_too_large", "Workspace mutation content exceeds its byte limit."},
      {"copy of a multiply-linked source",
       [](BrokerTest& t) {
         t.workspace.write("s.txt", "s");
         // The second link is made before `setSource`, so the recorded identity already matches
         // the file. The link count is then the reason for refusing.
         std::filesystem::create_hard_link(t.workspace.path("s.txt"), t.workspace.path("s2.txt"));
         Request r = t.request(Op::copy, "c.txt");
         testing::setSource(r, t.workspace, "s.txt");
         return r;
       },
       "hard_link_rejected", "Workspace mutation refuses a multiply-linked regular file."},
      {"mkdir over a link",
       [](BrokerTest& t) {
         // The link points at nothing, yet the name is taken. Mkdir must look at the link itself,
         // since following it would suggest that the name is free.
         std::filesystem::create_symlink("nowhere", t.workspace.path("l"));
         return t.request(Op::mkdir, "l");
       },
       "destination_exists", "Workspace mutation destination already exists."},
      {"mkdir with an existing-only policy",
       [](BrokerTest& t) {
         Request r = t.request(Op::mkdir, "d");
         r.destinationPolicy = Policy::existingOnly;
         return r;
       },
       "invalid_request", "Mkdir requires a new destination policy."},
  };
  for (const Case& c : cases) {
    // The cases reuse names such as `n.txt` and `s.txt`, so each one starts from an empty
    // workspace.
    workspace.clear();
    const Request r = c.make(*this);
    // Lists the base and not just the root, so a stray change beside the root shows up too. It is
    // taken after `make` has planted its files.
    const auto listing = Workspace::listing(workspace.base());
    const auto response = runSigned(r);
    EXPECT_EQ(summary(response), rejectedAfterOpen(c.code)) << c.label;
    EXPECT_EQ(response.errorMessage, c.message) << c.label;
    EXPECT_EQ(response.bytes, 0) << c.label;
    EXPECT_EQ(Workspace::listing(workspace.base()), listing) << c.label << ": nothing changed";
  }
}

// ---- After the first change: partial, reconcile by identity ----

TEST_F(BrokerTest, InjectedFaultsAfterTheFirstChangeArePartial) {
  using Fault = WorkspaceMutationTestFault;
  // `left` is what the target must hold after the fault, which shows the step reached and that
  // nothing was rolled back. It is empty for mkdir, where there is no content to read.
  struct Case {
    Fault fault;
    std::function<Request(BrokerTest&)> make;
    std::string code;
    std::string target;
    std::optional<std::string> left;  // what the target holds afterwards
  };
  const auto create = [](BrokerTest& t) { return t.withContent(t.request(Op::create, "t.txt"), "created"); };
  const auto replace = [](BrokerTest& t) {
    t.workspace.write("t.txt", "old");
    return t.withContent(t.request(Op::replace, "t.txt"), "replaced");
  };
  const auto append = [](BrokerTest& t) {
    t.workspace.write("t.txt", "old");
    return t.withContent(t.request(Op::append, "t.txt"), "+more");
  };
  const auto copy = [](BrokerTest& t) {
    t.workspace.write("s.txt", "source");
    Request r = t.request(Op::copy, "t.txt");
    testing::setSource(r, t.workspace, "s.txt");
    return r;
  };
  // The expected content follows from the step. A fault just after opening or truncating leaves an
  // empty file; after the append it is "old" plus "+more"; after the copy it is the full "source".
  // The corrupt faults replace the content before the check, so the broker must notice by reading
  // the file back and not by trusting what it wrote.
  const Case cases[] = {
      {Fault::afterCreateOpen, create, "injected_failure", "t.txt", ""},
      {Fault::afterMkdirCreate, [](BrokerTest& t) { return t.request(Op::mkdir, "t.txt"); }, "injected_failure",
       "t.txt", std::nullopt},
      {Fault::afterReplaceTruncate, replace, "injected_failure", "t.txt", ""},
      {Fault::afterAppendWrite, append, "injected_failure", "t.txt", "old+more"},
      {Fault::afterCopyDestinationOpen, copy, "injected_failure", "t.txt", ""},
      {Fault::afterCopyWrite, copy, "injected_failure", "t.txt", "source"},
      {Fault::copySourceChanged, copy, "source_changed", "t.txt", "source"},
      {Fault::corruptCreateBeforeVerify, create, "snapshot_mismatch", "t.txt", "deterministic-corruption"},
      {Fault::corruptReplaceBeforeVerify, replace, "snapshot_mismatch", "t.txt", "deterministic-corruption"},
      {Fault::corruptAppendBeforeVerify, append, "snapshot_mismatch", "t.txt", "deterministic-corruption"},
      {Fault::corruptCopyBeforeVerify, copy, "snapshot_mismatch", "t.txt", "deterministic-corruption"},
  };
  for (const Case& c : cases) {
    workspace.clear();
    const Request r = c.make(*this);
    // A fault fires once and is then disarmed, which the `armed` check below confirms. One left
    // over would strike the next case.
    harness.broker.testFaults().arm(c.fault);
    const auto response = runSigned(r);
    const int index = static_cast<int>(c.fault);
    EXPECT_EQ(summary(response), partial(c.code)) << index;
    // These operations fail before their result is verified, so no state afterwards may be
    // claimed, although the file is there.
    EXPECT_FALSE(response.afterTargetHash || response.afterTargetIdentity) << index;
    EXPECT_FALSE(harness.broker.testFaults().armed()) << index << ": consumed";
    EXPECT_TRUE(workspace.exists(c.target)) << index << ": the change stays";
    if (c.left) {
      EXPECT_EQ(workspace.read(c.target), *c.left) << index;
    }
  }

  // The fault fired once: the next replace runs normally.
  workspace.clear();
  harness.broker.testFaults().arm(Fault::corruptReplaceBeforeVerify);
  EXPECT_EQ(summary(runSigned(replace(*this))), partial("snapshot_mismatch"));
  // This request is built after the corrupted run, so it expects the corrupted content as the
  // file's current state and the snapshot check passes.
  EXPECT_EQ(summary(runSigned(withContent(request(Op::replace, "t.txt"), "again"))), kCommitted);
  EXPECT_EQ(workspace.read("t.txt"), "again");
}

TEST_F(BrokerTest, ADirectoryMovedOutOfTheRootBeforeTheAnswerMakesItPartial) {
  // The directory holding the change (or, for a copy, its source) is renamed out of the root
  // after the change is verified and before it is reported.
  struct Case {
    const char* label;
    std::function<Request(BrokerTest&)> make;
    std::string moved;  // the directory renamed out
  };
  const Case cases[] = {
      {"create",
       [](BrokerTest& t) {
         t.workspace.mkdir("d1");
         return t.withContent(t.request(Op::create, "d1/t.txt"), "created");
       },
       "d1"},
      {"replace",
       [](BrokerTest& t) {
         t.workspace.write("d1/t.txt", "old");
         return t.withContent(t.request(Op::replace, "d1/t.txt"), "new");
       },
       "d1"},
      {"append",
       [](BrokerTest& t) {
         t.workspace.write("d1/t.txt", "old");
         return t.withContent(t.request(Op::append, "d1/t.txt"), "+");
       },
       "d1"},
      {"mkdir",
       [](BrokerTest& t) {
         t.workspace.mkdir("d1");
         return t.request(Op::mkdir, "d1/sub");
       },
       "d1"},
      {"copy, target side",
       [](BrokerTest& t) {
         t.workspace.write("s/s.txt", "source");
         t.workspace.mkdir("d1");
         Request r = t.request(Op::copy, "d1/t.txt");
         testing::setSource(r, t.workspace, "s/s.txt");
         return r;
       },
       "d1"},
      {"copy, source side",
       [](BrokerTest& t) {
         t.workspace.write("s/s.txt", "source");
         t.workspace.mkdir("d1");
         Request r = t.request(Op::copy, "d1/t.txt");
         testing::setSource(r, t.workspace, "s/s.txt");
         return r;
       },
       "s"},
  };
  for (const Case& c : cases) {
    workspace.clear();
    // The renamed directory ends up outside the root, where `clear` is not relied on to remove it.
    // If it stayed, the next rename would run into a directory that is not empty.
    std::filesystem::remove_all(workspace.outside() + "/moved");
    const Request r = signed_(c.make(*this));
    // The action runs inside `execute`, after the change has been verified. Open descriptors go on
    // working after a rename, so the broker must look the directory up again from the root to see
    // that the change is no longer inside.
    harness.broker.testFaults().armAction(WorkspaceMutationTestFault::beforeAnswer, [&] {
      std::filesystem::rename(workspace.path(c.moved), workspace.outside() + "/moved");
    });
    const WorkspaceMutationResponse response = run(r);
    EXPECT_EQ(summary(response), partial("root_unavailable")) << c.label;
    // Unlike the injected failures above, this one comes after verification, so the identity is
    // known and is handed over for the caller to find the moved file by.
    EXPECT_TRUE(response.afterTargetIdentity) << c.label << ": the identity to reconcile by";
    EXPECT_TRUE(std::filesystem::exists(workspace.outside() + "/moved")) << c.label;
  }

  // A directory moved out and another put in its place under the same name is caught too.
  workspace.clear();
  workspace.mkdir("d1");
  const Request r = signed_(withContent(request(Op::create, "d1/t.txt"), "created"));
  harness.broker.testFaults().armAction(WorkspaceMutationTestFault::beforeAnswer, [&] {
    std::filesystem::rename(workspace.path("d1"), workspace.outside() + "/swapped");
    // The name `d1` exists again, so looking for the name would not be enough; the directory found
    // there has to be the one the broker opened.
    workspace.mkdir("d1");
  });
  EXPECT_EQ(summary(run(r)), partial("root_unavailable"));

  // Nothing moved: committed as before.
  workspace.clear();
  workspace.mkdir("d1");
  // An action that does nothing shows that the hook itself does not turn a commit into a partial.
  harness.broker.testFaults().armAction(WorkspaceMutationTestFault::beforeAnswer, [] {});
  EXPECT_EQ(summary(runSigned(withContent(request(Op::create, "d1/t.txt"), "created"))), kCommittedNew);
}

TEST_F(BrokerTest, ACancellationOrDeadlineDuringTheWriteIsUnknown) {
  const std::string content(200'000, 'c');
  for (const bool viaDeadline : {false, true}) {
    workspace.clear();
    const Request r = signed_(withContent(request(Op::create, "big.txt"), content));
    // Once the first block is on disk, cancel (or let the deadline pass).
    harness.clock.onRead([&] {
      struct stat info {};
      // A failed `stat` means that the file has not been created yet. 65,536 is taken as the first
      // block; the content is 200,000 bytes, so plenty is left to write when the stop arrives.
      if (::stat(workspace.path("big.txt").c_str(), &info) != 0 || info.st_size < 65'536) return false;
      if (viaDeadline) {
        harness.clock.advance(61);
      } else {
        harness.registry.cancel(r.requestID, r.cancellationID);
      }
      return true;
    });
    const auto response = run(r);
    EXPECT_EQ(summary(response), unknownAfterChange(viaDeadline ? "deadline_exceeded" : "cancelled"));
    const auto written = static_cast<std::int64_t>(workspace.read("big.txt").size());
    // The count has to match what really reached the disk, because the caller gets no hash or
    // verified state to go by.
    EXPECT_EQ(response.bytes, written) << "the partly written file remains, counted";
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 200'000);
  }
}

// All the bytes are on disk, but the broker has not yet answered. A cancellation seen at this
// point still gives `unknown`, so a caller must not read `unknown` as meaning that the file is
// incomplete.
TEST_F(BrokerTest, ACancellationAfterTheLastWriteIsStillUnknown) {
  const Request r = signed_(withContent(request(Op::create, "done.txt"), "complete"));
  harness.clock.onRead([&] {
    if (workspace.exists("done.txt") && workspace.read("done.txt") == "complete") {
      harness.registry.cancel(r.requestID, r.cancellationID);
      return true;
    }
    return false;
  });
  const auto response = run(r);
  EXPECT_EQ(summary(response), unknownAfterChange("cancelled"));
  EXPECT_EQ(workspace.read("done.txt"), "complete");
}

// ---- The workspace's edge: nothing outside the root is ever touched ----

class BrokerSecurityTest : public BrokerTest {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of the statement, so the secret is fully written
    // before the listing is taken.
    std::ofstream(workspace.outside() + "/secret.txt") << "secret";
    before = Workspace::listing(workspace.outside());
  }
  // Runs after each test of this fixture, so a case below need not repeat the check for itself.
  // The secret's content is read as well as the listing compared, in case it was overwritten in
  // place.
  void TearDown() override {
    EXPECT_EQ(Workspace::listing(workspace.outside()), before) << "something outside the root changed";
    EXPECT_EQ(Workspace::readPath(workspace.outside() + "/secret.txt"), "secret");
  }
  std::string secret() const { return workspace.outside() + "/secret.txt"; }
  std::vector<std::string> before;
};

TEST_F(BrokerSecurityTest, ALinkPlantedAtTheTargetIsRefused) {
  std::filesystem::create_symlink(secret(), workspace.path("t.txt"));
  Request r = withContent(request(Op::replace, "t.txt"), "pwned");
  // The request expects exactly the file behind the link. A broker that followed the link would
  // find identity and hash correct and would write, so refusing the link is the only thing that
  // stops it here.
  r.expectedTargetIdentity = Workspace::identityOfPath(secret());
  r.expectedTargetHash = hashOf("secret");
  auto response = runSigned(r);
  EXPECT_EQ(summary(response), rejectedAfterOpen("invalid_request"));
  EXPECT_EQ(response.errorMessage, "Symlink components are not allowed.");

  r = withContent(request(Op::append, "t.txt"), "pwned");
  r.expectedTargetIdentity = Workspace::identityOfPath(secret());
  r.expectedTargetHash = hashOf("secret");
  EXPECT_EQ(summary(runSigned(r)), rejectedAfterOpen("invalid_request"));

  // The link's target does not exist. A create that followed it would make `created.txt` outside
  // the root, which the listing in `TearDown` would show.
  std::filesystem::create_symlink(workspace.outside() + "/created.txt", workspace.path("dangling.txt"));
  EXPECT_EQ(summary(runSigned(withContent(request(Op::create, "dangling.txt"), "pwned"))),
            rejectedAfterOpen("destination_exists"));
}

TEST_F(BrokerSecurityTest, ALinkPlantedAsAParentIsRefused) {
  std::filesystem::create_symlink(workspace.outside(), workspace.path("dir"));
  Request r = withContent(request(Op::create, "dir/x.txt"), "pwned");
  // Names the outside directory as the expected parent, so an identity check that followed the
  // link would pass. Refusing links in the path has to come on its own account.
  r.expectedParentIdentities = {Workspace::identityOfPath(workspace.outside())};
  auto response = runSigned(r);
  EXPECT_EQ(summary(response), rejectedAfterOpen("invalid_request"));
  EXPECT_EQ(response.errorMessage, "Symlink components are not allowed.");

  r = request(Op::mkdir, "dir/made");
  r.expectedParentIdentities = {Workspace::identityOfPath(workspace.outside())};
  EXPECT_EQ(summary(runSigned(r)), rejectedAfterOpen("invalid_request"));
}

TEST_F(BrokerSecurityTest, ALinkPlantedAtTheSourceIsRefused) {
  std::filesystem::create_symlink(secret(), workspace.path("s.txt"));
  Request r = request(Op::copy, "copied.txt");
  r.relativeSource = "s.txt";
  r.expectedSourceIdentity = Workspace::identityOfPath(secret());
  r.expectedSourceHash = hashOf("secret");
  const auto response = runSigned(r);
  EXPECT_EQ(summary(response), rejectedAfterOpen("invalid_request"));
  EXPECT_FALSE(workspace.exists("copied.txt"));

  std::filesystem::create_symlink(workspace.outside(), workspace.path("linkdir"));
  // Now the link is a directory on the way to the source and not the source itself. `runSigned`
  // signed a copy, so this second run gets its own proof.
  r.relativeSource = "linkdir/secret.txt";
  r.expectedSourceParentIdentities = {Workspace::identityOfPath(workspace.outside())};
  EXPECT_EQ(summary(runSigned(r)), rejectedAfterOpen("invalid_request"));
  EXPECT_FALSE(workspace.exists("copied.txt"));
}

TEST_F(BrokerSecurityTest, TheRootMovedAwayAfterItWasOpenedIsRefused) {
  const Request r = signed_(withContent(request(Op::create, "x.txt"), "pwned"));
  const std::string root = workspace.root();
  const std::string moved = workspace.base() + "/moved";
  harness.clock.onRead([&] {
    // Waits until the broker holds the root open, then renames it. The descriptor still works and
    // now leads to the moved directory, so writing through it without checking the path again
    // would put the file there.
    if (!testing::processHasOpen(root)) return false;
    std::filesystem::rename(root, moved);
    return true;
  });
  const auto response = run(r);
  EXPECT_EQ(summary(response), rejectedAfterOpen("root_unavailable"));
  EXPECT_FALSE(std::filesystem::exists(moved + "/x.txt"));
}

TEST_F(BrokerSecurityTest, AParentMovedOutBetweenCheckAndUseIsRefused) {
  workspace.write("a/t.txt", "old");
  const Request r = signed_(withContent(request(Op::replace, "a/t.txt"), "pwned"));
  harness.clock.onRead([&] {
    // This time the target file is already open when its parent leaves the root. The broker has to
    // check again before the truncation: the answer is still `rejected`, and the moved file still
    // reads "old".
    if (!testing::processHasOpen(workspace.path("a/t.txt"))) return false;
    std::filesystem::rename(workspace.path("a"), workspace.base() + "/escaped");
    return true;
  });
  const auto response = run(r);
  EXPECT_EQ(summary(response), rejectedAfterOpen("root_unavailable"));
  EXPECT_EQ(Workspace::readPath(workspace.base() + "/escaped/t.txt"), "old");
}

TEST_F(BrokerSecurityTest, AHardLinkToAFileOutsideIsRefused) {
  // A hard link is the same inode as the outside file, and no path inside the workspace gives it
  // away. The link count of 2 is what the broker can go by.
  std::filesystem::create_hard_link(secret(), workspace.path("t.txt"));
  for (Op operation : {Op::replace, Op::append}) {
    const auto response = runSigned(withContent(request(operation, "t.txt"), "pwned"));
    EXPECT_EQ(summary(response), rejectedAfterOpen("hard_link_rejected"));
  }
  Request r = request(Op::copy, "copied.txt");
  testing::setSource(r, workspace, "t.txt");
  EXPECT_EQ(summary(runSigned(r)), rejectedAfterOpen("hard_link_rejected"));
  EXPECT_FALSE(workspace.exists("copied.txt"));
}

TEST_F(BrokerSecurityTest, ADirectorySwappedSinceTheRequestIsRefused) {
  workspace.write("a/t.txt", "old");
  const Request replace = withContent(request(Op::replace, "a/t.txt"), "new");
  const Request create = withContent(request(Op::create, "a/n.txt"), "new");
  std::filesystem::rename(workspace.path("a"), workspace.base() + "/a.old");
  // The new directory holds a file with the same name and content, so a hash check would pass. The
  // requests were built before the swap, and the identities they recorded are what no longer
  // match; for the create, that is the parent's.
  workspace.write("a/t.txt", "old");
  for (const Request& r : {replace, create}) {
    const auto response = runSigned(r);
    EXPECT_EQ(summary(response), rejectedAfterOpen("identity_mismatch"));
  }
  EXPECT_EQ(workspace.read("a/t.txt"), "old");
  EXPECT_FALSE(workspace.exists("a/n.txt"));
  EXPECT_EQ(Workspace::readPath(workspace.base() + "/a.old/t.txt"), "old");
}

TEST_F(BrokerSecurityTest, PathsThatLeaveOrBendAreRefusedAtTheShapeCheck) {
  for (const std::string target : {"../outside/secret.txt", "a/../../outside/x", "a//x", "/etc/x", "", "./x"}) {
    // Built for a harmless name first and given the bad path afterwards. `runSigned` signs it in
    // that final form, so the shape check is what refuses it and not the proof.
    Request r = withContent(request(Op::create, "placeholder"), "pwned");
    r.relativeTarget = target;
    const auto response = runSigned(r);
    EXPECT_EQ(summary(response), refusedAtGate("invalid_request")) << target;
  }
  Request copy = request(Op::copy, "copied.txt");
  // The source path goes through the same shape check as the target, so this is refused before the
  // root is opened, although the expected identity and hash fit the file outside.
  copy.relativeSource = "../outside/secret.txt";
  copy.expectedSourceIdentity = Workspace::identityOfPath(secret());
  copy.expectedSourceHash = hashOf("secret");
  EXPECT_EQ(summary(runSigned(copy)), refusedAtGate("invalid_request"));
  EXPECT_FALSE(workspace.exists("copied.txt"));
}

// ---- The process's own broker, as the service wires it ----

TEST(SharedBroker, AuthorizesWithTheApprovalKeyItResolvesOnFirstUse) {
  Workspace workspace;
  // The shared broker runs on the system clock, so the requests here are dated with `Date::now()`
  // and not with a harness clock.
  DarwinWorkspaceMutationBroker& broker = DarwinWorkspaceMutationBroker::shared();
  EXPECT_EQ(&broker, &DarwinWorkspaceMutationBroker::shared());

  // A proof with a wrong signature makes the signer resolve (here: create) the approval key.
  Request probe = testing::requestFor(workspace, Op::mkdir, "probe", support::Date::now());
  probe.authorizationProof = {.schemaVersion = 1,
                              .planID = probe.planID,
                              .requestID = probe.requestID,
                              .issuedAt = support::Date::now(),
                              .expiresAt = support::Date::now().addingTimeInterval(60),
                              .epoch = 0,
                              .nonce = support::Uuid::random(),
                              .requestDigest = WorkspaceMutationCanonicalizer::requestDigest(probe),
                              .signature = "AAAA"};
  // Has to run before the key is read below, because handling this proof is what makes the signer
  // create and store the key.
  EXPECT_EQ(summary(broker.execute(probe)), refusedAtGate("authorization_rejected"));

  const auto keyFile = approvalSecretURL();
  ASSERT_TRUE(keyFile);
  const auto key = readApprovalKeyFile(*keyFile);
  ASSERT_TRUE(key) << "the new key was filed for the host application";
  // The key is kept in two places, the file and the keychain. They must agree, or proofs signed
  // with the one would not verify against the other.
  EXPECT_EQ(ApprovalKeychainStore::runnerApproval(platform::keychain::defaultKeychain()).load(), key);

  Request r = testing::requestFor(workspace, Op::create, "made.txt", support::Date::now());
  testing::setContent(r, "by the shared broker");
  auto& proof = r.authorizationProof;
  // Keeps the probe's issue and expiry times, so what follows must run within its 60 seconds. The
  // plan, request, nonce, epoch, digest and signature are replaced below.
  proof = probe.authorizationProof;
  proof.planID = r.planID;
  proof.requestID = r.requestID;
  proof.nonce = support::Uuid::random();
  // Read from the shared store and not assumed to be 0, since that state is not made fresh by this
  // test.
  proof.epoch = AutomationSafetyStateStore::shared().currentApprovalSessionEpoch().value().epoch;
  proof.requestDigest = WorkspaceMutationCanonicalizer::requestDigest(r);
  // Comes last because the signature covers the proof's fields and the digest; a field set after
  // this line would make it invalid.
  proof.signature = workspaceMutationProofSignature(*key, proof, proof.requestDigest);
  EXPECT_EQ(summary(broker.execute(r)), kCommittedNew);
  EXPECT_EQ(workspace.read("made.txt"), "by the shared broker");
  EXPECT_EQ(summary(broker.execute(r)), refusedAtGate("authorization_rejected"));
}

}  // namespace
}  // namespace ostrel
