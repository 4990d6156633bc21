#include "Brannic/core/invocation_dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "KivoProtocol/runner_host/apple_worker_route.h"
#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"

namespace brannic {

using kivo::runner_host::kAppleWorkerUnavailable;
using kivo::runner_host::kRunnerHostIdentifier;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostParentProcessIdentity;
using kivo::runner_host::RunnerHostProcessIdentity;
namespace host_test = kivo::runner_host::test;

namespace {

namespace stdfs = std::filesystem;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;

// Identity facts the test sets; by default those of a correctly signed installation.
class FakeIdentity : public RunnerHostIdentityChecks {
 public:
  std::optional<std::string> team = "TEAM123456";
  std::optional<RunnerHostParentProcessIdentity> parent = RunnerHostParentProcessIdentity{
      ::getppid(), "com.velmora.korvane", "TEAM123456", "com.velmora.korvane", true, true};
  bool signatureValid = true;
  bool entitled = true;
  std::optional<std::string> identifier = std::string(kRunnerHostIdentifier);
  std::optional<std::string> version = "1";

  std::optional<std::string> ownerTeamIdentifier() const override { return team; }
  std::optional<RunnerHostParentProcessIdentity> parentProcessIdentity(pid_t pid) const override {
    if (!parent || parent->pid != pid) return std::nullopt;
    return parent;
  }
  bool verifyRunnerHostSignature() const override { return signatureValid; }
  bool hasAppGroupEntitlement() const override { return entitled; }
  std::optional<std::string> bundleIdentifier() const override { return identifier; }
  std::optional<std::string> bundleVersion() const override { return version; }
};

// This test process plays the runner host: the lease names its pid and start time.
class InvocationDispatchTest : public ::testing::Test {
 protected:
  InvocationDispatchTest() : base_(*platform::fs::realPath(scratch_.path())) {
    storage_ = base_ + "/OperatorSafety";
    workspace_ = base_ + "/workspace";
    stdfs::create_directories(workspace_);
    tool("/usr/bin/git", "#!/bin/sh\necho \"git $*\"\n");
    services_.identity = identity_;
    services_.operatorStorageDirectory = [this] { return storage_; };
    services_.executables = CatalogExecutables(base_ + "/system");
    use(host_test::descriptor("git.branch.create", workspace_, {"checkout", "-b", "feature/x"}));
  }

  void tool(const std::string& location, const std::string& script) {
    const std::string path = base_ + "/system" + location;
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << script;
    stdfs::permissions(path, stdfs::perms::owner_all);
  }

  void use(RunnerHostCommandDescriptor descriptor) {
    invocation_ = host_test::invocation(std::move(descriptor), storage_ + "/journals");
    lease_ = host_test::leaseFor(invocation_, *RunnerHostProcessIdentity::of(::getpid()));
    writeLease();
  }
  void writeLease() { host_test::writeJournal(storage_ + "/journals", invocation_.planID, lease_); }
  RunnerHostExecutionResult dispatch() { return dispatchInvocation(invocation_, services_); }

  void expectRefusal(const char* what, const std::string& code, std::string_view message) {
    const RunnerHostExecutionResult result = dispatch();
    EXPECT_EQ(result.errorCode, code) << what;
    EXPECT_EQ(result.errorMessage, std::string(message)) << what;
    EXPECT_FALSE(result.exitCode.has_value()) << what;
    EXPECT_EQ(result.stdout, "") << what;
    EXPECT_EQ(result.planID, invocation_.planID) << what;
    EXPECT_EQ(result.launchNonce, invocation_.launchNonce) << what;
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string base_;
  std::string storage_;
  std::string workspace_;
  std::shared_ptr<FakeIdentity> identity_ = std::make_shared<FakeIdentity>();
  RunnerHostServices services_;
  RunnerHostInvocation invocation_;
  kivo::runner::RunnerLeaseRecord lease_;
};

const std::string_view kLeaseInvalid = "Runner host lease or generation identity is invalid.";
const std::string_view kParentInvalid = "Runner host parent identity does not match the signed Wrenholt app.";

TEST_F(InvocationDispatchTest, RunsTheCatalogCommandOnceEverythingHolds) {
  const RunnerHostExecutionResult result = dispatch();
  EXPECT_FALSE(result.errorCode.has_value()) << result.errorMessage.value_or("");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdout, "git checkout -b feature/x\n");
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::observed);
}

TEST_F(InvocationDispatchTest, IdentityRefusals) {
  const std::vector<std::pair<const char*, std::function<void(FakeIdentity&)>>> parentFaults{
      {"no owner team", [](FakeIdentity& f) { f.team.reset(); }},
      {"no parent identity", [](FakeIdentity& f) { f.parent.reset(); }},
      {"parent of another team", [](FakeIdentity& f) { f.parent->teamIdentifier = "OTHERTEAM1"; }},
      {"parent with another identifier", [](FakeIdentity& f) { f.parent->bundleIdentifier = "com.example.app"; }},
  };
  for (const auto& fault : parentFaults) {
    *identity_ = FakeIdentity();
    fault.second(*identity_);
    expectRefusal(fault.first, "parent_identity_rejected", kParentInvalid);
  }
  const std::vector<std::pair<const char*, std::function<void(FakeIdentity&)>>> selfFaults{
      {"no app-group entitlement", [](FakeIdentity& f) { f.entitled = false; }},
      {"unsigned or modified runner host", [](FakeIdentity& f) { f.signatureValid = false; }},
      {"another bundle identifier", [](FakeIdentity& f) { f.identifier = "com.velmora.korvane.other"; }},
      {"empty version", [](FakeIdentity& f) { f.version = ""; }},
      {"another build than the lease records", [](FakeIdentity& f) { f.version = "2"; }},
  };
  for (const auto& fault : selfFaults) {
    *identity_ = FakeIdentity();
    fault.second(*identity_);
    expectRefusal(fault.first, "invocation_rejected", kLeaseInvalid);
  }
}

TEST_F(InvocationDispatchTest, LeaseRefusals) {
  const std::vector<std::pair<const char*, std::function<void(kivo::runner::RunnerLeaseRecord&)>>> faults{
      {"another generation", [](auto& l) { l.generation += 1; }},
      {"another nonce digest", [](auto& l) { l.helper->launchNonceDigest = std::string(64, '0'); }},
      {"another command digest", [](auto& l) { l.currentCommandDigest = std::string(64, '0'); }},
      {"another pid", [](auto& l) { l.helper->pid = *l.helper->pid + 1; }},
      {"another start time", [](auto& l) { l.helper->startTimeMicroseconds = *l.helper->startTimeMicroseconds + 1; }},
      {"cancelled lease", [](auto& l) { l.cancellation.requested = true; }},
      {"cancel-requested state", [](auto& l) { l.state = kivo::runner::RunnerLeaseState::cancelRequested; }},
  };
  const kivo::runner::RunnerLeaseRecord good = lease_;
  for (const auto& fault : faults) {
    lease_ = good;
    fault.second(lease_);
    writeLease();
    expectRefusal(fault.first, "invocation_rejected", kLeaseInvalid);
  }
  // No journal, and a journal reached through a link.
  const std::string journal = storage_ + "/journals/" + invocation_.planID.string() + ".json";
  stdfs::remove(journal);
  expectRefusal("no journal", "invocation_rejected", kLeaseInvalid);
  lease_ = good;
  host_test::writeJournal(base_ + "/elsewhere", invocation_.planID, lease_);
  stdfs::create_symlink(base_ + "/elsewhere/" + invocation_.planID.string() + ".json", journal);
  expectRefusal("symlinked journal", "invocation_rejected", kLeaseInvalid);
}

TEST_F(InvocationDispatchTest, InvocationRefusalsComeFirst) {
  invocation_.descriptorDigest = std::string(64, 'f');
  identity_->team.reset();  // the invocation's own fault is reported before the parent's
  expectRefusal("descriptor digest", "invocation_rejected", "Runner host launch nonce is invalid or already used.");
  RunnerHostCommandDescriptor withoutEnvironment = host_test::descriptor("git.add", workspace_, {"add", "-A"});
  withoutEnvironment.environment.reset();
  use(withoutEnvironment);
  expectRefusal("environment missing", "unsupported_capability",
                "Runner host cannot contain script-capable commands or detached descendants.");
}

TEST_F(InvocationDispatchTest, RoutesAndExecutableRefusals) {
  use(host_test::descriptor("runtime.python", workspace_, {"scripts/run.py"}));
  expectRefusal("no interpreter here", "executable_rejected",
                "Runner host executable is not an approved fixed command.");
  RunnerHostExecutionResult result = dispatch();
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::unknown);

  use(host_test::descriptor("xcode.apple.run.v1", workspace_,
                            {"swift", "Package.swift", std::string(64, 'a'),
                             "/Applications/Xcode.app/Contents/Developer", std::string(64, 'b')}));
  result = dispatch();
  EXPECT_EQ(result.errorCode, "apple_admission_rejected");
  EXPECT_EQ(result.errorMessage, std::string(kAppleWorkerUnavailable));
  EXPECT_EQ(result.cleanup, RunnerCancellationCleanup::notNeeded);
  EXPECT_EQ(result.effect, RunnerCancellationEffect::none);
}

}  // namespace
}  // namespace brannic
