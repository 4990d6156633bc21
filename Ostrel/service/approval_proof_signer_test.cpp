/*
 * Pins down how a workspace mutation proof is signed and when the signer accepts it. Two plain
 * tests fix the message layout, one known signature and the comparison helper. The fixture tests
 * take a validly signed request from the harness, change one thing in the proof, the request, the
 * safety state or the key file, and check the verdict. Signing and verifying both go through the
 * same harness, so an untouched request passes and a failure can be put down to the change.
 */
#include "KivoProtocol/runner/approval_proof_signer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Ostrel/service/mutation_test_support.h"
#include "Platform/fs/advisory_lock.h"

namespace ostrel {

using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::AutomationSafetyStateStore;
using kivo::runner::constantTimeEquals;
using kivo::runner::KivoExecutionAuthorizationProofSigner;
using kivo::runner::WorkspaceMutationCanonicalizer;
using kivo::runner::workspaceMutationProofSignature;
using kivo::runner::workspaceMutationSigningMessage;

namespace {

using kivo::WorkspaceMutationAuthorizationProof;
using Request = kivo::WorkspaceMutationRequest;

// For literals known to parse: the result is dereferenced without a check.
support::Uuid uuid(std::string_view text) { return *support::Uuid::parse(text); }

TEST(ProofSigningMessage, LayoutAndAFixedSignature) {
  WorkspaceMutationAuthorizationProof proof;
  // Given in lower case while the expected message has it in upper case. The other two ids consist
  // of digits only and would not show the difference.
  proof.planID = uuid("0f3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8");
  proof.requestID = uuid("11111111-2222-4333-8444-555555555555");
  proof.issuedAt = support::Date::fromTimeIntervalSince1970(1'733'000'000.0);
  // A quarter second is exact in binary, so it prints as 1733000300.25 without rounding noise; the
  // whole second above must still keep its ".0".
  proof.expiresAt = support::Date::fromTimeIntervalSince1970(1'733'000'300.25);
  proof.nonce = uuid("33333333-4444-4555-8666-777777777777");
  proof.epoch = -7;
  const std::string digest = "c99f213038ecc2fc0c8a94a91e5e1db886f0ff140026533795514a6b0b23f2ab";
  EXPECT_EQ(workspaceMutationSigningMessage(proof, digest),
            "kivo.workspace-mutation.sig.v1|c99f213038ecc2fc0c8a94a91e5e1db886f0ff140026533795514a6b0b23f2ab|"
            "0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8|11111111-2222-4333-8444-555555555555|1733000000.0|1733000300.25|"
            "33333333-4444-4555-8666-777777777777|-7");
  // The key is the 32 bytes 0xA0 to 0xBF, fixed so that the signature below can be compared as a
  // literal. Any change to the layout, the key handling or the Base64 form shows up there.
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(workspaceMutationProofSignature(key, proof, digest), "RSzkwvk5KaPBro9VIJzHZsuqAgO14b1VGbd+aLUbPeo=");
}

TEST(ProofSigningMessage, ConstantTimeEquality) {
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // A text that merely begins with the other one is unequal too, so a signature with extra padding
  // cannot pass as the original.
  EXPECT_FALSE(constantTimeEquals("abc", "abc="));
}

class SignerTest : public ::testing::Test {
 protected:
  // The content is set before signing because the proof is bound to the request as it stands then;
  // a later edit leaves the digest behind.
  Request signedRequest() const {
    Request request =
        testing::requestFor(workspace, kivo::WorkspaceMutationOperation::create, "a.txt", harness.clock.now());
    testing::setContent(request, "hello");
    return harness.signed_(request);
  }
  bool verify(const Request& request) const {
    return harness.signer.verify(request.authorizationProof, request, harness.clock.now());
  }

  // The order matters: members are built from top to bottom, and the harness takes its path from
  // the scratch directory. It is mutable so that the const helpers above can sign and verify with
  // it.
  platform::fs::testing::ScratchDir state;
  testing::Workspace workspace;
  mutable testing::BrokerHarness harness{state.path()};
};

TEST_F(SignerTest, EveryCheckRejectsOnItsOwn) {
  // The control: if the untouched request failed, every rejection below would hold for the wrong
  // reason.
  ASSERT_TRUE(verify(signedRequest()));
  struct Case {
    const char* label;
    std::function<void(Request&)> edit;
    bool resign;  // sign again after the edit, so only the edited check can fail
  };
  // Read once, so that "expiring now" and "expired" are set against a single instant.
  const auto now = harness.clock.now();
  const Case cases[] = {
      {"schema 2", [](Request& r) { r.authorizationProof.schemaVersion = 2; }, true},
      {"another plan", [](Request& r) { r.authorizationProof.planID = support::Uuid::random(); }, true},
      {"another request", [](Request& r) { r.authorizationProof.requestID = support::Uuid::random(); }, true},
      {"another epoch", [](Request& r) { r.authorizationProof.epoch = 1; }, true},
      {"expiring now", [&](Request& r) { r.authorizationProof.expiresAt = now; }, true},
      {"expired", [&](Request& r) { r.authorizationProof.expiresAt = now.addingTimeInterval(-1); }, true},
      {"digest of another request", [](Request& r) { r.relativeTarget = "b.txt"; }, false},
      {"digest in upper case",
       [](Request& r) {
         for (char& c : r.authorizationProof.requestDigest)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       false},
      {"signature with a trailing character", [](Request& r) { r.authorizationProof.signature += "="; }, false},
      {"signature of another nonce", [](Request& r) { r.authorizationProof.nonce = support::Uuid::random(); }, false},
      {"empty signature", [](Request& r) { r.authorizationProof.signature.clear(); }, false},
  };
  for (const Case& c : cases) {
    Request request = signedRequest();
    c.edit(request);
    if (c.resign) {
      // Signs the edited proof with the harness's own key over a freshly computed request digest.
      // Without this, a changed plan, epoch or expiry would already fail on its signature and the
      // check named by the label would go untested. The cases marked false leave the old signature
      // or digest in place, since that mismatch is what they test.
      request.authorizationProof.signature = workspaceMutationProofSignature(
          harness.key, request.authorizationProof, WorkspaceMutationCanonicalizer::requestDigest(request));
    }
    EXPECT_FALSE(verify(request)) << c.label;
  }

  Request justValid = signedRequest();
  // One millisecond is enough, while an expiry equal to now was rejected above: the proof is valid
  // strictly before its expiry.
  justValid.authorizationProof.expiresAt = now.addingTimeInterval(0.001);
  justValid.authorizationProof.issuedAt = now.addingTimeInterval(3600);  // not compared with now
  harness.resign(justValid);
  EXPECT_TRUE(verify(justValid));
}

TEST_F(SignerTest, TheEpochIsTheSafetyStates) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // signer reads it.
  std::ofstream(harness.stateStore.stateURL())
      << R"({"approvalSessionEpoch":4,"consumedApprovalNonces":[],"panicLocked":false})";
  // The plain request does not carry epoch 4 and fails; the same request signed for epoch 4
  // passes.
  EXPECT_FALSE(verify(signedRequest()));
  EXPECT_TRUE(verify(harness.signed_(signedRequest(), 4)));
}

// Without a readable file the mirror's epoch is the current one; only a state that cannot be
// locked has no epoch at all.
TEST_F(SignerTest, AMissingOrDamagedStateFileReadsAsTheMirroredEpoch) {
  // Sets the mirrored epoch to 6, a value that neither the default request nor the damaged file
  // below carries, so a pass can only come from the mirror.
  ASSERT_TRUE(harness.defaults.set(AutomationSafetyStateStore::epochDefaultsKey,
                                   platform::defaults::DefaultsValue(std::int64_t{6})));
  EXPECT_TRUE(verify(harness.signed_(signedRequest(), 6))) << "no file";
  EXPECT_FALSE(verify(harness.signed_(signedRequest(), 0))) << "no file";
  // The closing brace is missing, so this is not valid JSON. The 9 in it must not be picked up,
  // even though it could be read by eye.
  std::ofstream(harness.stateStore.stateURL(), std::ios::trunc) << R"({"approvalSessionEpoch":9)";
  std::filesystem::remove(harness.stateStore.stateURL().string() + AutomationSafetyStateStore::fieldsSuffix);
  EXPECT_TRUE(verify(harness.signed_(signedRequest(), 6))) << "damaged file";
  EXPECT_FALSE(verify(harness.signed_(signedRequest(), 9))) << "damaged file";
}

// A proof of epoch 0 must not pass while another process holds the state's lock past the lock
// wait, nor while the lock cannot be taken at all: the epoch may have been raised meanwhile.
TEST_F(SignerTest, AStateThatCannotBeLockedVerifiesNothing) {
  ASSERT_TRUE(verify(signedRequest()));  // makes the state and its lock file, at epoch 0
  // The blocked stores get defaults of their own, so nothing mirrored by the harness takes part.
  platform::defaults::UserDefaults defaults(state / "other-defaults.json");
  std::ofstream(state / "not-a-directory") << "a file where the state directory belongs";
  std::filesystem::create_directories(state / "lock-is-a-directory/state.json.lock");
  struct Case {
    const char* label;
    std::filesystem::path stateFile;
  };
  const Case cases[] = {
      {"state directory is a file", state / "not-a-directory/state.json"},
      {"lock file is a directory", state / "lock-is-a-directory/state.json"},
  };
  for (const Case& c : cases) {
    // Keychain and key file stay those of the harness; only the place of the state differs, which
    // leaves the lock as the reason for a rejection.
    AutomationSafetyStateStore blocked(defaults, c.stateFile, harness.clock);
    blocked.setLockWait(std::chrono::milliseconds(50));
    KivoExecutionAuthorizationProofSigner signer(ApprovalKeychainStore::runnerApproval(harness.keychain), blocked,
                                                 [this] { return harness.keyFile; });
    // Signed for epoch 0 on purpose: if a failed lock were read as epoch 0, exactly this proof
    // would pass.
    Request zero = harness.signed_(signedRequest(), 0);
    EXPECT_FALSE(signer.verify(zero.authorizationProof, zero, harness.clock.now())) << c.label;
  }

  // Shortens the wait so that the contended case gives up after 50 ms.
  harness.stateStore.setLockWait(std::chrono::milliseconds(50));
  {
    // The lock is held by this same process, so the test relies on locks that belong to the open
    // descriptor and conflict even within one process. The enclosing block releases it before the
    // last check.
    auto held =
        platform::fs::lockFile(AT_FDCWD, harness.stateStore.lockURL().string(), platform::fs::LockMode::exclusive);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(verify(signedRequest())) << "lock file held from another descriptor";
  }
  // Shows that the rejection was temporary: a failed lock leaves nothing behind that blocks later
  // proofs.
  EXPECT_TRUE(verify(signedRequest())) << "the lock let go";
}

TEST_F(SignerTest, TheKeyIsResolvedOnceAndKept) {
  // This first verification has to come before the removal, because it is what loads the key into
  // the signer.
  ASSERT_TRUE(verify(signedRequest()));
  std::filesystem::remove(harness.keyFile);
  EXPECT_TRUE(verify(signedRequest())) << "the cached key still verifies";
  // The file was not written again, so the pass above came from the key in memory and not from a
  // new one.
  EXPECT_FALSE(std::filesystem::exists(harness.keyFile));
}

}  // namespace
}  // namespace ostrel
