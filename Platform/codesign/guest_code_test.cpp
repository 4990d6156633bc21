/*
 * Runs real child processes from a freshly signed bundle and checks when their code is accepted or
 * refused. The fixture signs the bundle before each test, `start` launches a program and records
 * its pid, and `TearDown` kills whatever is still recorded. The tests then alter the files on
 * disk, the verification passed in or the life of the process, and expect the error that belongs
 * to that change.
 */
#include "Platform/codesign/guest_code.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/spawn.h"

namespace platform::codesign {
namespace {

namespace stdfs = std::filesystem;
using testing::SigningFixture;

class GuestCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = SigningFixture::makeBundle(scratch.path(), "Sleeper.app", "com.example.sleeper", "/bin/sleep", "sleeper");
    ASSERT_TRUE(signCode(bundle, world.developerIdentity("TEAM123456"), {}).ok());
    executable = bundle + "/Contents/MacOS/sleeper";
  }

  // Waiting after the kill reaps the child, so no zombie is left. A test that reaps its own child
  // must clear `started`, or this would signal a pid that may have been reused.
  void TearDown() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      (void)process::waitExit(pid);
    }
  }

  pid_t start(const std::string& program) {
    // The argument 30 makes the sleep program stay alive long enough to be inspected.
    process::SpawnResult spawned = process::spawnProcess(process::SpawnRequest{program, {"30"}, {}});
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // pid.
    EXPECT_TRUE(spawned.ok());
    started.push_back(spawned.pid);
    return spawned.pid;
  }

  // A status that is ok has no error to compare, so it maps to `signingFailed`. The tests here
  // never expect that value, so an unexpected success fails the comparison.
  static CodeSignError errorOf(const Status& status) {
    return status.ok() ? CodeSignError::signingFailed : status.error();
  }

  fs::testing::ScratchDir scratch;
  SigningFixture world;
  std::string bundle, executable;
  std::vector<pid_t> started;
};

TEST_F(GuestCodeTest, ARunningSealedExecutableVerifies) {
  pid_t pid = start(executable);
  Result<GuestCode> guest = GuestCode::forPid(pid);
  ASSERT_TRUE(guest.ok()) << guest.failure().describe();
  // The path starts from the kernel's resolved link, so the expected root has its symbolic links
  // resolved too.
  EXPECT_EQ(guest->staticCode().location().root, stdfs::canonical(bundle).string());
  Result<Requirement> requirement = Requirement::parse(R"(identifier "com.example.sleeper" and anchor apple generic)");
  ASSERT_TRUE(requirement.ok());
  Result<VerifiedCode> verified = guest->verify(world.trust, &requirement.value());
  ASSERT_TRUE(verified.ok()) << verified.failure().describe();
  EXPECT_EQ(verified->information.teamIdentifier, "TEAM123456");
}

TEST_F(GuestCodeTest, AProcessThatDoesNotRunItsSealedExecutableIsRefused) {
  // The same bytes, run from outside the bundle: its own file is unsigned.
  std::string copy = scratch / "sleeper-copy";
  stdfs::copy_file(executable, copy);
  Result<GuestCode> outside = GuestCode::forPid(start(copy));
  // `forPid` accepts unsigned code, because the seal is examined only by the validity check on the
  // next line.
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(errorOf(outside->checkValidity(world.trust)), CodeSignError::codeUnsigned);

  // The executable replaced on disk after the process started.
  pid_t pid = start(executable);
  std::string replacement = bundle + "/Contents/MacOS/replacement";
  stdfs::copy_file(executable, replacement);
  // The rename puts a new inode under the old name. The running process keeps the old inode, which
  // has lost its name, so its link target now ends in " (deleted)".
  stdfs::rename(replacement, executable);
  EXPECT_EQ(GuestCode::forPid(pid).error(), CodeSignError::guestMismatch);

  // The bundle re-sealed around the replacement: the sealed file is not the one running.
  ASSERT_TRUE(signCode(bundle, world.developerIdentity("TEAM123456"), {}).ok());
  EXPECT_EQ(GuestCode::forPid(pid).error(), CodeSignError::guestMismatch);
  Result<GuestCode> fresh = GuestCode::forPid(start(executable));
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->checkValidity(world.trust).ok());
}

TEST_F(GuestCodeTest, ConfirmingAVerificationAlreadyMadeKeepsEveryProcessCheck) {
  pid_t pid = start(executable);
  Result<GuestCode> guest = GuestCode::forPid(pid);
  ASSERT_TRUE(guest.ok());
  Result<VerifiedCode> verified = StaticCode::createWithPath(bundle)->verify(world.trust);
  ASSERT_TRUE(verified.ok()) << verified.failure().describe();
  Result<Requirement> holds = Requirement::parse(R"(identifier "com.example.sleeper")");
  Result<Requirement> fails = Requirement::parse(R"(identifier "com.example.other")");
  ASSERT_TRUE(holds.ok() && fails.ok());
  Result<VerifiedCode> confirmed = guest->confirm(*verified, &holds.value());
  ASSERT_TRUE(confirmed.ok()) << confirmed.failure().describe();
  EXPECT_EQ(confirmed->information.identifier, "com.example.sleeper");
  // The verification is the same one that passed above, so only the requirement can cause this
  // refusal.
  EXPECT_EQ(guest->confirm(*verified, &fails.value()).error(), CodeSignError::requirementUnsatisfied);

  // A verification of other code (another sealed main executable) proves nothing of this one.
  const std::string other =
      SigningFixture::makeBundle(scratch / "other", "Other.app", "com.example.sleeper", "/bin/sleep", "sleeper");
  // The identifier equals that of the first bundle, so the requirement holds and the refusal below
  // comes from the differing executable file alone.
  ASSERT_TRUE(signCode(other, world.developerIdentity("TEAM123456"), {}).ok());
  Result<VerifiedCode> otherVerified = StaticCode::createWithPath(other)->verify(world.trust);
  ASSERT_TRUE(otherVerified.ok());
  EXPECT_EQ(guest->confirm(*otherVerified, &holds.value()).error(), CodeSignError::guestMismatch);

  // Nor does it hold once the process is gone.
  ::kill(pid, SIGKILL);
  (void)process::waitExit(pid);
  started.clear();
  // The requirement and the recorded executable still match here. Only the fresh look at the
  // process fails.
  EXPECT_EQ(guest->confirm(*verified, &holds.value()).error(), CodeSignError::guestChanged);
}

TEST_F(GuestCodeTest, ProcessesThatAreGoneAreNotFound) {
  pid_t pid = start(executable);
  ::kill(pid, SIGKILL);
  (void)process::waitExit(pid);
  started.clear();
  EXPECT_EQ(GuestCode::forPid(pid).error(), CodeSignError::guestNotFound);
  // Zero and negative values name no single process and are refused before /proc is consulted.
  EXPECT_EQ(GuestCode::forPid(0).error(), CodeSignError::guestNotFound);
  EXPECT_EQ(GuestCode::forPid(-5).error(), CodeSignError::guestNotFound);
}

}  // namespace
}  // namespace platform::codesign
