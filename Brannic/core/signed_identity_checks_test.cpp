/*
 * Runs the identity checks on installations signed during the test and, for the parent checks, on
 * live processes started from them. Every installation has its own directory and is signed under
 * the fixture's anchors, so a refusal stems from the team, identifier, seal, entitlement or layout
 * and not from an unknown root. Results are kept per checks object, so a new call of checksFor
 * verifies afresh.
 */
#include "Brannic/core/signed_identity_checks.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "Brannic/core/signed_installation_test_support.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/spawn.h"

namespace brannic {
namespace {

using test::InstallationOptions;
using test::SignedInstallation;

// The identity checks of a runner host installed in `install`, judged with its anchors.
SignedRunnerHostIdentity checksFor(const SignedInstallation& install) {
  // The class holds a once flag and a mutex and can be neither copied nor moved. Returning the
  // unnamed object builds it directly in the caller; a named local would not compile.
  return SignedRunnerHostIdentity(platform::appgroup::bundleContaining(install.runnerHostExecutable()),
                                  install.trust());
}

// A running copy of the installation's host executable (a long sleep).
class RunningHost {
 public:
  explicit RunningHost(const std::string& executable) {
    platform::process::SpawnRequest request;
    request.executable = executable;
    request.arguments = {"30"};
    pid_ = platform::process::spawnProcess(request).pid;
  }
  // Waiting after the kill reaps the child, so no zombie remains. A host declared after its
  // installation is destroyed before it.
  ~RunningHost() {
    ::kill(pid_, SIGKILL);
    (void)platform::process::waitExit(pid_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class SignedIdentityChecksTest : public ::testing::Test {
 protected:
  InstallationOptions options() const {
    InstallationOptions o;
    // The parent checks look at a process while it runs, so the host needs a program that stays
    // alive.
    o.hostExecutable = "/usr/bin/sleep";
    return o;
  }
  std::string directory(const std::string& name) const { return scratch_.path() + "/" + name; }
  platform::fs::testing::ScratchDir scratch_;
  platform::codesign::testing::SigningFixture anchors_;
};

TEST_F(SignedIdentityChecksTest, SignedInstallationPassesEveryCheck) {
  const SignedInstallation install(anchors_, directory("good"), options());
  const SignedRunnerHostIdentity checks = checksFor(install);
  EXPECT_EQ(checks.ownerApplicationURL(), *platform::fs::realPath(install.hostBundle()));
  EXPECT_EQ(checks.ownerTeamIdentifier(), "TEAM123456");
  EXPECT_TRUE(checks.verifyRunnerHostSignature());
  EXPECT_TRUE(checks.hasAppGroupEntitlement());
  EXPECT_EQ(checks.bundleIdentifier(), "com.velmora.korvane.runnerhost");
  EXPECT_EQ(checks.bundleVersion(), "1");
  // This process runs the very executable the owner check verified, the case for the short
  // confirmation.
  const RunningHost host(install.hostExecutable());
  const auto parent = checks.parentProcessIdentity(host.pid());
  ASSERT_TRUE(parent.has_value());
  EXPECT_TRUE(parent->matches("TEAM123456"));
  EXPECT_FALSE(checks.parentProcessIdentity(::getpid()).has_value());  // this test binary is not the host
  // Refused by the lower bound on process numbers, before anything about the process is read.
  EXPECT_FALSE(checks.parentProcessIdentity(1).has_value());
}

TEST_F(SignedIdentityChecksTest, HostOfAnotherTeamIsNotTheParent) {
  const SignedInstallation install(anchors_, directory("ours"), options());
  InstallationOptions other = options();
  other.team = "OTHERTEAM1";
  const SignedInstallation foreign(anchors_, directory("theirs"), other);
  // Validly signed as the host application under the same anchors, but by another team.
  const RunningHost host(foreign.hostExecutable());
  // Shows that the foreign installation is valid on its own terms, so the refusal below is due to
  // the team: TEAM123456 is required and OTHERTEAM1 is found.
  ASSERT_EQ(checksFor(foreign).ownerTeamIdentifier(), "OTHERTEAM1");
  EXPECT_FALSE(checksFor(install).parentProcessIdentity(host.pid()).has_value());
  // And a host whose designated requirement names another identifier does not match.
  InstallationOptions renamed = options();
  // The signing identifier is still the host's, so the owner and parent verifications succeed and
  // only the designated requirement differs.
  renamed.hostDesignatedRequirement = R"(identifier "com.velmora.other" and anchor apple generic)";
  const SignedInstallation odd(anchors_, directory("odd"), renamed);
  const RunningHost oddHost(odd.hostExecutable());
  const auto identity = checksFor(odd).parentProcessIdentity(oddHost.pid());
  // An identity is expected here: the mismatch shows in its field, and matches turns it down.
  ASSERT_TRUE(identity.has_value());
  EXPECT_FALSE(identity->designatedRequirementMatches);
  EXPECT_FALSE(identity->matches("TEAM123456"));
}

TEST_F(SignedIdentityChecksTest, UnsignedOrModifiedRunnerHostFailsItsOwnCheck) {
  InstallationOptions unsignedOptions = options();
  unsignedOptions.signRunnerHost = false;
  const SignedInstallation unsignedInstall(anchors_, directory("unsigned"), unsignedOptions);
  EXPECT_FALSE(checksFor(unsignedInstall).verifyRunnerHostSignature());
  EXPECT_FALSE(checksFor(unsignedInstall).hasAppGroupEntitlement());
  // The owner is verified independently of the runner host, so its team is still available.
  EXPECT_TRUE(checksFor(unsignedInstall).ownerTeamIdentifier().has_value());

  const SignedInstallation modified(anchors_, directory("modified"), options());
  // Appended after signing, so the file no longer agrees with what was sealed.
  std::ofstream(modified.runnerHostExecutable(), std::ios::app) << "patched";
  EXPECT_FALSE(checksFor(modified).verifyRunnerHostSignature());

  InstallationOptions notEntitled = options();
  // The signature itself is valid; the check fails at its last step, the app group.
  notEntitled.entitleRunnerHost = false;
  EXPECT_FALSE(checksFor(SignedInstallation(anchors_, directory("plain"), notEntitled)).verifyRunnerHostSignature());

  InstallationOptions otherTeam = options();
  // Both signatures are valid alone, but the runner host names OTHERTEAM1 and its owner
  // TEAM123456.
  otherTeam.runnerHostTeam = "OTHERTEAM1";
  EXPECT_FALSE(checksFor(SignedInstallation(anchors_, directory("split"), otherTeam)).verifyRunnerHostSignature());
}

TEST_F(SignedIdentityChecksTest, OwnerMustEncloseTheRunnerHostAndBeSignedAsTheHost) {
  InstallationOptions deeper = options();
  // From Contents/Helpers/Nested/Brannic.app, three steps up end at Contents, one short of the
  // application bundle.
  deeper.helpersDirectory = "Contents/Helpers/Nested";
  const SignedInstallation moved(anchors_, directory("deeper"), deeper);
  EXPECT_FALSE(checksFor(moved).ownerTeamIdentifier().has_value());
  // Its own signature is not the obstacle; without an owner there is no team to compare with.
  EXPECT_FALSE(checksFor(moved).verifyRunnerHostSignature());

  InstallationOptions renamed = options();
  // The bundle's information still names the host, so the first comparison passes and the one
  // against the signature refuses.
  renamed.hostSigningIdentifier = "com.velmora.other";  // valid signature, another signing identifier
  EXPECT_FALSE(
      checksFor(SignedInstallation(anchors_, directory("renamed"), renamed)).ownerTeamIdentifier().has_value());

  InstallationOptions unsignedHost = options();
  unsignedHost.signHost = false;
  const SignedInstallation bare(anchors_, directory("bare"), unsignedHost);
  EXPECT_FALSE(checksFor(bare).ownerTeamIdentifier().has_value());
  const RunningHost host(bare.hostExecutable());
  // With no owner team the answer is given before the process is examined, although it does run
  // from the enclosing application.
  EXPECT_FALSE(checksFor(bare).parentProcessIdentity(host.pid()).has_value());
}

}  // namespace
}  // namespace brannic
