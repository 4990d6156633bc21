// The `brannic` executable as the host application runs it: a signed installation in a scratch
// directory whose host application (a parent stand-in) starts the runner host as its direct
// child, records the lease naming the child's pid and start time, and feeds it the invocation.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "Brannic/core/catalog_executables.h"
#include "Brannic/core/runner_host_entry.h"
#include "Brannic/core/signed_installation_test_support.h"
#include "Brannic/workers/desktop/desktop_worker.h"
#include "KivoProtocol/apple_toolchain/apple_toolchain.h"
#include "KivoProtocol/runner_host/apple_worker_route.h"
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "KivoProtocol/runner_host/runner_host_linux_evidence.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "KivoProtocol/runner_host/terminal_command_catalog.h"
#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/process_files.h"
#include "Platform/process/test_child.h"
#include "Platform/vm/qemu_machine.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

#ifndef BRANNIC_EXECUTABLE
#error "BRANNIC_EXECUTABLE names the brannic binary under test (Brannic/core/testdata/CMakeLists.txt)"
#endif
#ifndef BRANNIC_TEST_PARENT
#error "BRANNIC_TEST_PARENT names the parent stand-in (Brannic/core/testdata/CMakeLists.txt)"
#endif

namespace brannic {

using kivo::apple_toolchain::RunnerHostAppleToolchain;
using kivo::runner_host::descriptorDigest;
using kivo::runner_host::kDesktopManifestPinFileName;
using kivo::runner_host::RunnerHostAppleEvidence;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostDesktopGuestManifest;
using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostLinuxEvidence;
using kivo::runner_host::RunnerHostLinuxGuestManifest;
using kivo::runner_host::RunnerHostProcessIdentity;
using kivo::runner_host::TerminalCommandCatalog;
namespace host_test = kivo::runner_host::test;

namespace {

namespace stdfs = std::filesystem;
namespace testing_process = platform::process::testing;
using kivo::runner::RunnerCancellationCleanup;
using kivo::runner::RunnerCancellationEffect;
using namespace std::chrono_literals;

struct ProcessRun {
  // The exit code, or 128 plus the signal's number when a signal ended the process: SIGKILL is 9
  // and gives 137.
  int exitStatus = -1;
  std::string output;  // the runner host's standard output
};

ProcessRun finish(testing_process::RunningChild& child) {
  ProcessRun run;
  run.output = testing_process::readToEnd(child.output.get());
  const platform::process::WaitResult waited = platform::process::waitExit(child.pid);
  run.exitStatus = WIFEXITED(waited.status) ? WEXITSTATUS(waited.status) : 128 + WTERMSIG(waited.status);
  return run;
}

// A runner host that ends without reading (it refused its arguments) leaves EPIPE, not SIGPIPE.
void writeAll(const platform::fs::UniqueFd& fd, const std::string& bytes) {
  // A write may take only part of the bytes, so the offset moves on by what was taken and the rest
  // is offered again.
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto n = platform::process::writeWithoutSigpipe(fd.get(), bytes.data() + offset, bytes.size() - offset);
    if (!n || *n == 0) return;  // the runner host stopped reading
    offset += *n;
  }
}

// The runner host binary started directly, outside any installation.
class RunnerHostExitStatusTest : public ::testing::Test {
 protected:
  // With closeInput false the child's standard input stays open until this method returns, so the
  // child has to end by its own size limit or read window rather than by end of file.
  ProcessRun runBare(const std::string& input, std::vector<std::string> arguments = {}, bool closeInput = true) {
    auto child = testing_process::startWithPipes(BRANNIC_EXECUTABLE, std::move(arguments), environment());
    EXPECT_TRUE(child.has_value());
    // The input can be larger than a pipe's buffer, and then the write blocks until the child
    // reads. Writing on a second thread lets this one drain the output meanwhile, so neither side
    // waits for the other.
    std::thread writer([&] {
      writeAll(child->input, input);
      if (closeInput) child->input.reset();
    });
    ProcessRun run = finish(*child);
    // The thread uses child and input by reference and has to end before they go out of scope. By
    // now the child has exited, so a write still waiting fails and the thread returns.
    writer.join();
    return run;
  }
  std::vector<std::string> environment() const {
    // Home, data and temporary directories all lead to this test's own scratch directory, which
    // keeps the runs away from the account that starts the tests.
    return {"HOME=" + scratch_.path(), "XDG_DATA_HOME=" + scratch_.path() + "/data", "TMPDIR=" + scratch_.path()};
  }
  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(RunnerHostExitStatusTest, UnreadableInvocationsExit64WithNothingWritten) {
  // No bytes at all, JSON that breaks off, and JSON whose planID is a number. runInvocationMode
  // gives the same status for a failed read and for a failed decode.
  for (const std::string& input : {std::string(), std::string("{"), std::string("{\"planID\":1}")}) {
    const ProcessRun run = runBare(input);
    EXPECT_EQ(run.exitStatus, 64) << input;
    EXPECT_EQ(run.output, "") << input;
  }
  // One byte more than the 524,288 allowed. The input stays open, so it cannot be an end of file
  // that ends the read.
  const ProcessRun oversized = runBare(std::string(524'289, ' '), {}, /*closeInput=*/false);
  EXPECT_EQ(oversized.exitStatus, 64);
  EXPECT_EQ(oversized.output, "");
  // Extra words after the desktop flag, or the flags in another order, are no form the host
  // application gives: refused before anything is read, even a whole invocation.
  const std::string invocation = support::json::encode(
      host_test::invocation(host_test::descriptor("filesystem.list", scratch_.path()), scratch_.path() + "/journals"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--kivo-desktop-v1", "--internet", "x"},
        std::vector<std::string>{"--internet", "--kivo-desktop-v1"}, std::vector<std::string>{"invocation.json"}}) {
    const ProcessRun run = runBare(invocation, arguments);
    EXPECT_EQ(run.exitStatus, 64) << arguments.front();
    EXPECT_EQ(run.output, "") << arguments.front();
  }
  // The same bytes without arguments are answered with status 0, so the refusals above come from
  // the arguments and not from the document.
  EXPECT_EQ(runBare(invocation).exitStatus, 0);
}

TEST_F(RunnerHostExitStatusTest, InvocationThatNeverEndsExits64) {
  const RunnerHostInvocation invocation =
      host_test::invocation(host_test::descriptor("filesystem.list", scratch_.path()), scratch_.path() + "/journals");
  // The whole document arrives but no end of file follows it. The reader cannot know that nothing
  // more is coming, so the read window has to end the run.
  const ProcessRun run = runBare(support::json::encode(invocation), {}, /*closeInput=*/false);
  EXPECT_EQ(run.exitStatus, 64);
  EXPECT_EQ(run.output, "");
}

TEST_F(RunnerHostExitStatusTest, ExactlyTheLimitIsReadAndAnsweredWithOneLine) {
  const RunnerHostInvocation invocation =
      host_test::invocation(host_test::descriptor("filesystem.list", scratch_.path()), scratch_.path() + "/journals");
  std::string document = support::json::encode(invocation);
  // JSON allows white space after a document, so the padding brings the size to the limit without
  // changing the meaning: a document of 1,288 bytes gets 523,000 spaces. The document has to be
  // shorter than the limit, because the subtraction is unsigned and would wrap around.
  document += std::string(524'288 - document.size(), ' ');
  const ProcessRun run = runBare(document);
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1);
  const auto result = support::json::decode<RunnerHostExecutionResult>(run.output);
  EXPECT_TRUE(result.errorCode.has_value());  // not started by the signed host application
  EXPECT_EQ(result.planID, invocation.planID);
}

TEST_F(RunnerHostExitStatusTest, DesktopModeWithoutTheSignedHostExits77) {
  // The test process is the direct parent here and belongs to no signed installation, so desktop
  // mode stops at its identity checks, before a session is built.
  const ProcessRun run = runBare("", {"--kivo-desktop-v1"});
  EXPECT_EQ(run.exitStatus, 77);
  EXPECT_EQ(run.output, "");
}

// A signed installation of the real runner host, shared by the tests of this suite.
class RunnerHostProcessTest : public ::testing::Test {
 protected:
  // Runs once for each suite, and derived fixtures run it again on the same static members, after
  // the earlier suite's teardown has freed the old objects. The order matters: the installation
  // takes the fixture's anchors and a directory below the resolved scratch path.
  static void SetUpTestSuite() {
    scratch_ = new platform::fs::testing::ScratchDir();
    // Links in the scratch path are resolved once here, so the paths the tests build from it, and
    // later look for in command lines, carry no link of their own.
    base_ = *platform::fs::realPath(scratch_->path());
    anchors_ = new platform::codesign::testing::SigningFixture();
    install_ = new test::SignedInstallation(*anchors_, base_ + "/install", options());
  }
  // Frees in the reverse order of the setup, so that the installation goes before the anchors and
  // the directory it was made with.
  static void TearDownTestSuite() {
    delete install_;
    delete anchors_;
    delete scratch_;
  }
  static test::InstallationOptions options() {
    test::InstallationOptions o;
    o.hostExecutable = BRANNIC_TEST_PARENT;
    o.runnerHostExecutable = BRANNIC_EXECUTABLE;
    o.linkRunnerHost = true;
    return o;
  }

  RunnerHostProcessTest() {
    // Each test gets a workspace of its own, "/workspaces/1" for the first one, so files left by
    // one test do not show up in another's listing.
    workspace_ = base_ + "/workspaces/" + std::to_string(++counter_);
    // This directory is part of what filesystem.list reports: a test that lists the workspace has
    // to expect "scratch" beside its own files.
    stdfs::create_directories(workspace_ + "/scratch");
  }

  // Lies below the XDG_DATA_HOME that environment() hands out, so the journals the tests write are
  // under the data directory the runner host is started with. The two have to change together.
  static std::string storage() { return base_ + "/data/KorvaneNative/Safety"; }
  static std::string journals() { return storage() + "/journals"; }
  static std::vector<std::string> environment() {
    return {"HOME=" + base_ + "/home", "XDG_DATA_HOME=" + base_ + "/data", "TMPDIR=" + base_, "PATH=/usr/bin:/bin"};
  }

  struct Launch {
    std::string parent;  // the executable that starts the runner host
    std::string runnerHost;
    std::vector<std::string> arguments;
  };
  static Launch signedLaunch(const test::SignedInstallation& install) {
    return {install.hostExecutable(), install.runnerHostExecutable(), {}};
  }

  // Starts the runner host through `launch.parent`, records the lease for its pid (changed by
  // `alterLease`), calls `beforeSend`, sends `invocation` and, while it runs, calls `during`
  // with its pid.
  ProcessRun run(const RunnerHostInvocation& invocation, const Launch& launch,
                 const std::function<void(kivo::runner::RunnerLeaseRecord&)>& alterLease = {},
                 const std::function<void(pid_t)>& during = {}, const std::function<void()>& beforeSend = {}) {
    std::vector<std::string> arguments{launch.runnerHost};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    auto parent = testing_process::startWithPipes(launch.parent, arguments, environment());
    EXPECT_TRUE(parent.has_value());
    const std::string line = testing_process::readLine(parent->output.get());
    // The number starts after a prefix of four characters, which substr skips. A line shorter than
    // that makes substr throw, and one without a number makes stol throw.
    const pid_t pid = static_cast<pid_t>(std::stol(line.substr(4)));
    // The process can be inspected at this point because it is still waiting for its invocation.
    // Its identity goes into the lease, which therefore cannot be written before the launch.
    const std::optional<RunnerHostProcessIdentity> identity = RunnerHostProcessIdentity::of(pid);
    EXPECT_TRUE(identity.has_value());
    kivo::runner::RunnerLeaseRecord lease =
        host_test::leaseFor(invocation, identity.value_or(RunnerHostProcessIdentity{}));
    // Applied to a lease that already fits this launch, so a test changes just the field it is
    // about.
    if (alterLease) alterLease(lease);
    // The journal has to be on disk before the invocation is sent, since the runner host learns
    // which plan to look up only from the invocation. All of this has to fit in the host's read
    // window, which is already running.
    host_test::writeJournal(journals(), invocation.planID, lease);
    // Called between the two steps: the journal exists and can be tampered with, and the runner
    // host has not been told about it yet.
    if (beforeSend) beforeSend();
    writeAll(parent->input, support::json::encode(invocation));
    parent->input.reset();
    // Called on this thread after the input was closed and before the output is drained, so a
    // callback may wait for the command to start. A run that fills the output pipe would block
    // until the callback returns.
    if (during) during(pid);
    return finish(*parent);
  }

  // For runs that answered, refusals included: a refusal is an ordinary result line with status 0,
  // and only its error code sets it apart. A run that was killed has no line and must not go
  // through here.
  RunnerHostExecutionResult result(const ProcessRun& run) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(run.output.empty());
    // Decoding empty text would throw and hide the failure just recorded, so an empty result is
    // returned and the caller's own checks go on.
    if (run.output.empty()) return {};
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    return support::json::decode<RunnerHostExecutionResult>(run.output);
  }

  RunnerHostInvocation invocation(const std::string& commandID, std::vector<std::string> argv = {}) const {
    RunnerHostCommandDescriptor descriptor = host_test::descriptor(commandID, workspace_, std::move(argv));
    // Dropped before host_test::invocation builds the request, because the descriptor's digest
    // covers the descriptor; a later change needs a new digest, as the deadline test shows.
    if (!TerminalCommandCatalog::requiresEnvironment(commandID)) descriptor.environment.reset();
    return host_test::invocation(descriptor, journals());
  }

  // The interpreter for runtime.python, when this system has one.
  static bool havePython() { return CatalogExecutables().resolve("runtime.python").has_value(); }
  void script(const std::string& name, const std::string& text) const {
    // Tests name these files as "scripts/" plus the name, relative to the workspace the command
    // runs in.
    stdfs::create_directories(workspace_ + "/scripts");
    std::ofstream(workspace_ + "/scripts/" + name) << text;
  }

  static inline platform::fs::testing::ScratchDir* scratch_ = nullptr;
  static inline std::string base_;
  static inline platform::codesign::testing::SigningFixture* anchors_ = nullptr;
  static inline test::SignedInstallation* install_ = nullptr;
  // Not reset between suites, so fixtures that share these statics in one process do not reuse a
  // workspace number.
  static inline int counter_ = 0;
  std::string workspace_;
};

// The same sentence answers an altered lease, a linked journal and an unsigned or modified runner
// host. A test that expects it learns that the launch was refused but not which check did it, so
// each case has to differ from a good launch in one point only.
const std::string kLeaseInvalid = "Runner host lease or generation identity is invalid.";

TEST_F(RunnerHostProcessTest, CatalogCommandRunsAndItsOutputComesBackRedacted) {
  std::ofstream(workspace_ + "/b.txt") << "b";
  // The file's name is what looks like a credential; its content is not part of a listing. The
  // expected output below has the whole name replaced by the mark.
  std::ofstream(workspace_ + "/password=hunter2") << "secret";
  const RunnerHostExecutionResult answer = result(run(invocation("filesystem.list"), signedLaunch(*install_)));
  EXPECT_FALSE(answer.errorCode.has_value()) << answer.errorMessage.value_or("");
  EXPECT_EQ(answer.exitCode, 0);
  EXPECT_EQ(answer.stdout, "b.txt\n<redacted>\nscratch\n");
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(answer.effect, RunnerCancellationEffect::none);
}

TEST_F(RunnerHostProcessTest, HomePathsOutsideTheWorkspaceComeBackMasked) {
  if (!havePython()) GTEST_SKIP() << "no python3 interpreter on this system";
  // Another account's home, and the runner host's own $HOME, which lies outside /home.
  script("homes.py", "print('/home/alice/notes.txt')\nprint('" + base_ + "/home/.ssh/id_ed25519')\n");
  const RunnerHostExecutionResult answer =
      result(run(invocation("runtime.python", {"scripts/homes.py"}), signedLaunch(*install_)));
  EXPECT_FALSE(answer.errorCode.has_value()) << answer.errorMessage.value_or("");
  EXPECT_EQ(answer.exitCode, 0);
  // Only the home part is replaced and the rest of each path stays: "/home/alice/notes.txt"
  // becomes "<user-home>/notes.txt". Both homes get the same mark, so the output does not tell
  // them apart.
  EXPECT_EQ(answer.stdout, "<user-home>/notes.txt\n<user-home>/.ssh/id_ed25519\n");
}

TEST_F(RunnerHostProcessTest, WrongParentIsRefused) {
  // The same installed runner host, started by the stand-in outside the signed bundle.
  const Launch unsignedParent{BRANNIC_TEST_PARENT, install_->runnerHostExecutable(), {}};
  const RunnerHostExecutionResult answer = result(run(invocation("filesystem.list"), unsignedParent));
  EXPECT_EQ(answer.errorCode, "parent_identity_rejected");
  EXPECT_EQ(answer.errorMessage, "Runner host parent identity does not match the signed Wrenholt app.");
  // No command was started, so the answer has no exit code, and it claims neither a finished
  // cleanup nor the absence of effects.
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(answer.effect, RunnerCancellationEffect::unknown);
  EXPECT_FALSE(answer.exitCode.has_value());
}

TEST_F(RunnerHostProcessTest, UnsignedOrModifiedRunnerHostIsRefused) {
  test::InstallationOptions unsignedOptions = options();
  // The host application stays signed, so the refusal concerns the runner host itself and carries
  // another code than the one for a wrong parent.
  unsignedOptions.signRunnerHost = false;
  const test::SignedInstallation unsignedInstall(*anchors_, base_ + "/unsigned", unsignedOptions);
  RunnerHostExecutionResult answer = result(run(invocation("filesystem.list"), signedLaunch(unsignedInstall)));
  EXPECT_EQ(answer.errorCode, "invocation_rejected");
  EXPECT_EQ(answer.errorMessage, kLeaseInvalid);

  test::InstallationOptions copied = options();
  // This case appends to the executable, so it needs a copy; with a link, the bytes would end up
  // in the built binary that the other tests run.
  copied.linkRunnerHost = false;
  const test::SignedInstallation modified(*anchors_, base_ + "/modified", copied);
  // The signature was made before these bytes were added, so it no longer fits the file.
  std::ofstream(modified.runnerHostExecutable(), std::ios::app) << "patched after signing";
  answer = result(run(invocation("filesystem.list"), signedLaunch(modified)));
  EXPECT_EQ(answer.errorCode, "invocation_rejected");
  EXPECT_EQ(answer.errorMessage, kLeaseInvalid);
}

TEST_F(RunnerHostProcessTest, LeaseThatDoesNotNameThisLaunchIsRefused) {
  // Each entry changes one field of a lease that otherwise fits. The start time matters beside the
  // pid because the system reuses pids: the same number with another start time is another
  // process.
  const std::vector<std::pair<const char*, std::function<void(kivo::runner::RunnerLeaseRecord&)>>> faults{
      {"another generation", [](auto& l) { l.generation += 1; }},
      {"another launch nonce digest", [](auto& l) { l.helper->launchNonceDigest = std::string(64, '0'); }},
      {"another command digest", [](auto& l) { l.currentCommandDigest = std::string(64, '0'); }},
      {"another pid", [](auto& l) { l.helper->pid = *l.helper->pid + 1; }},
      {"another start time", [](auto& l) { l.helper->startTimeSeconds = *l.helper->startTimeSeconds - 1; }},
      {"cancelled lease", [](auto& l) { l.cancellation.requested = true; }},
  };
  for (const auto& fault : faults) {
    const RunnerHostExecutionResult answer =
        result(run(invocation("filesystem.list"), signedLaunch(*install_), fault.second));
    EXPECT_EQ(answer.errorCode, "invocation_rejected") << fault.first;
    EXPECT_EQ(answer.errorMessage, kLeaseInvalid) << fault.first;
  }
}

TEST_F(RunnerHostProcessTest, SymlinkedJournalIsRefused) {
  const RunnerHostInvocation request = invocation("filesystem.list");
  const std::string journal = journals() + "/" + request.planID.string() + ".json";
  // The recorded journal, moved aside and linked back into its place.
  const auto linkBack = [&] {
    stdfs::create_directories(base_ + "/aside");
    const std::string aside = base_ + "/aside/" + request.planID.string() + ".json";
    // Content and file name stay as recorded and only the last step of the path becomes a link, so
    // the refusal is about the link and not about the record.
    stdfs::rename(journal, aside);
    stdfs::create_symlink(aside, journal);
  };
  // Passed as beforeSend: the journal has to exist before it can be moved, and the link has to be
  // in place before the invocation arrives.
  const RunnerHostExecutionResult answer = result(run(request, signedLaunch(*install_), {}, {}, linkBack));
  EXPECT_EQ(answer.errorCode, "invocation_rejected");
  EXPECT_EQ(answer.errorMessage, kLeaseInvalid);
  // Removes the link itself and not the file it leads to, which stays in the directory aside.
  stdfs::remove(journal);
}

// Desktop mode through the signed parent: `prepare` lays out the runtime and the pin, then the
// runner host's standard input is closed at once, which ends any session.
class RunnerHostDesktopProcessTest : public RunnerHostProcessTest {
 protected:
  // The pin lives in the installation the whole suite shares, and the assets in its shared home.
  // Left behind, they would turn the next test's missing runtime into an installed one. Removing
  // something that is not there is no error.
  ~RunnerHostDesktopProcessTest() override {
    stdfs::remove(pinFile());
    stdfs::remove_all(assets());
  }
  static std::string assets() { return RunnerHostDesktopGuestManifest::assetsDirectory(base_ + "/home"); }
  static std::string pinFile() { return install_->directory() + "/" + std::string(kDesktopManifestPinFileName); }

  // A runtime whose objects are no guest at all; returns the manifest text.
  static std::string installRuntime(const std::string& kernel = "not a kernel",
                                    const std::string& ramdisk = "not a ramdisk") {
    // Objects are named after the digest of their content, and the manifest repeats both digest
    // and name. The runtime therefore agrees with itself even when its content is no guest, and a
    // failing start has to come from the pin or from the emulator.
    const std::string kernelHex = support::hex::sha256Hex(std::string_view(kernel));
    const std::string ramdiskHex = support::hex::sha256Hex(std::string_view(ramdisk));
    stdfs::create_directories(assets() + "/objects");
    std::ofstream(assets() + "/objects/" + kernelHex + ".kernel", std::ios::binary) << kernel;
    std::ofstream(assets() + "/objects/" + ramdiskHex + ".ramdisk", std::ios::binary) << ramdisk;
    const std::string manifest =
        R"({"guest":"kivo-desktop-v1","schemaVersion":1,"networkDevices":0,"sharedDirectories":0,"kernelSHA256":")" +
        kernelHex + R"(","kernelFile":"objects/)" + kernelHex + R"(.kernel","ramdiskSHA256":")" + ramdiskHex +
        R"(","ramdiskFile":"objects/)" + ramdiskHex + R"(.ramdisk"})";
    // The file and the returned text have to be equal byte for byte, because callers hash the text
    // to make the pin.
    std::ofstream(assets() + "/manifest.json", std::ios::binary) << manifest;
    return manifest;
  }
  // Replaces any earlier pin. The mode is set explicitly afterwards, so the umask of the test run
  // does not decide it.
  static void writePin(const std::string& content) {
    std::ofstream(pinFile(), std::ios::binary | std::ios::trunc) << content;
    ::chmod(pinFile().c_str(), 0644);
  }

  ProcessRun runDesktop(std::vector<std::string> extra = {"--kivo-desktop-v1"}) {
    std::vector<std::string> arguments{install_->runnerHostExecutable()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto parent = testing_process::startWithPipes(install_->hostExecutable(), arguments, environment());
    EXPECT_TRUE(parent.has_value());
    testing_process::readLine(parent->output.get());
    parent->input.reset();
    return finish(*parent);
  }
  // The text goes in without escaping, so this fits only sentences free of quotes and backslashes.
  static std::string errorLine(std::string_view text) { return "{\"error\":\"" + std::string(text) + "\"}\n"; }
};

TEST_F(RunnerHostDesktopProcessTest, AStartThatFailsIsOneErrorLineAndExitZero) {
  // Nothing installed.
  ProcessRun run = runDesktop({"--kivo-desktop-v1", "--internet"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, errorLine(desktop_text::runtimeMissing));

  // Installed, but the installation pins no manifest, a malformed pin, or another manifest.
  const std::string manifest = installRuntime();
  const std::string pin = support::hex::sha256Hex(std::string_view(manifest));
  // The three cases are no pin file, the right digest with an "x" after it, which makes 65
  // characters, and the digest of the manifest plus one space. All of them get the checksum
  // sentence, so a missing pin is treated like a wrong one.
  for (const std::optional<std::string>& content :
       {std::optional<std::string>(), std::optional<std::string>(pin + "x"),
        std::optional<std::string>(support::hex::sha256Hex(std::string_view(manifest + " ")) + "\n")}) {
    // Clears the pin of the previous pass before the next one is laid out, so each case starts
    // without one.
    stdfs::remove(pinFile());
    if (content) writePin(*content);
    run = runDesktop();
    EXPECT_EQ(run.exitStatus, 0) << content.value_or("no pin");
    EXPECT_EQ(run.output, errorLine(desktop_text::checksumMismatch)) << content.value_or("no pin");
  }

  // The pin from the environment or beside the assets is never read.
  writePin(std::string(64, '0') + "\n");
  // The correct pin lies beside the assets and a wrong one in the installation. If the copy beside
  // the assets were read, the checksum sentence would not come back.
  std::ofstream(assets() + "/" + std::string(kDesktopManifestPinFileName)) << pin << "\n";
  run = runDesktop();
  EXPECT_EQ(run.output, errorLine(desktop_text::checksumMismatch));
}

TEST_F(RunnerHostDesktopProcessTest, APinnedRuntimeBootsAndTheSessionEndsWithExitZero) {
  const std::string manifest = installRuntime();
  writePin(support::hex::sha256Hex(std::string_view(manifest)) + "\n");
  // The objects are no guest: the emulator refuses them, which is reported as one error line
  // (never the checksum or runtime sentences), and the process still exits 0.
  const ProcessRun run = runDesktop();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.output, errorLine(desktop_text::checksumMismatch));
  EXPECT_NE(run.output, errorLine(desktop_text::runtimeMissing));
  // Allows no line as well as one: the input is closed at once, so a session may end before it has
  // anything to report.
  EXPECT_LE(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// Processes (other than this one) whose command line mentions `marker`.
std::vector<std::string> processesMentioning(const std::string& marker) {
  std::vector<std::string> found;
  for (const pid_t pid : platform::process::listProcesses()) {
    // The marker may appear in the test's own command line, which must not count as a match.
    if (pid == ::getpid()) continue;
    // In this file the arguments are separated by NUL bytes, so a marker is found only when it
    // lies within a single argument.
    if (platform::process::readProcessFile(pid, "cmdline").find(marker) != std::string::npos) {
      found.push_back(std::to_string(pid));
    }
  }
  return found;
}

// The Linux guest's kernel and ramdisk stand in for a desktop image: they boot but never announce
// a desktop, so the session lasts until something ends it.
using GuestVMRunnerHostDesktopProcessTest = RunnerHostDesktopProcessTest;

TEST_F(GuestVMRunnerHostDesktopProcessTest, SigtermEndsTheSessionAndTheEmulatorWithIt) {
  const std::optional<platform::vm::testing::GuestImage> image = platform::vm::testing::builtGuestImage();
  if (!image) GTEST_SKIP() << "the guest image is not built (scripts/build-guest)";
  if (!platform::vm::QemuBackend().isSupported()) GTEST_SKIP() << "qemu-system-x86_64 is not installed";
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  // The manifest is the same as for the fake runtime, only with real contents, so the digests and
  // the pin fit and the start gets as far as a running machine.
  const std::string manifest = installRuntime(slurp(image->kernel), slurp(image->ramdisk));
  writePin(support::hex::sha256Hex(std::string_view(manifest)) + "\n");

  // The parent's input is deliberately not closed as runDesktop does it, because the end of input
  // would end the session before the signal could.
  auto parent = testing_process::startWithPipes(install_->hostExecutable(),
                                                {install_->runnerHostExecutable(), "--kivo-desktop-v1"}, environment());
  ASSERT_TRUE(parent.has_value());
  const std::string line = testing_process::readLine(parent->output.get());
  // The pid on the line is the runner host's and not that of the parent the test started. The
  // signal has to go to the runner host directly.
  const pid_t pid = static_cast<pid_t>(std::stol(line.substr(4)));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The objects directory serves as the marker because the emulator is given its kernel and
  // ramdisk by path. The wait is bounded, and the assertion after it tells a late start from a
  // missing one.
  while (processesMentioning(assets() + "/objects").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(processesMentioning(assets() + "/objects").empty()) << "the emulator never started";
  ::kill(pid, SIGTERM);
  const ProcessRun run = finish(*parent);
  // SIGTERM is 15, so this is 143: runDesktopMode unblocks the signal and its default action ends
  // the process, with no cancellation and no result line.
  EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
  EXPECT_EQ(run.output, "");
  // The emulator's end follows the runner host's but is not simultaneous with it, so the check
  // polls for up to 10 seconds instead of looking once.
  const auto gone = std::chrono::steady_clock::now() + 10s;
  while (!processesMentioning(assets() + "/objects").empty() && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(processesMentioning(assets() + "/objects").empty()) << "the emulator outlived the runner host";
}

TEST_F(RunnerHostProcessTest, AppleTaskArgumentsAreParsedBeforeTheWorker) {
  // The words are target, source file, source digest, developer directory and toolchain identity.
  // The two digests have the right form but belong to nothing, which is enough to get past the
  // parsing.
  const std::vector<std::string> parsing{"swift", "Sources/main.swift", std::string(64, 'a'),
                                         "/Applications/Xcode.app/Contents/Developer", std::string(64, 'b')};
  const auto apple = [&](std::vector<std::string> argv) {
    return host_test::invocation(host_test::descriptor("xcode.apple.run.v1", workspace_, std::move(argv)), journals());
  };
  // A vector that parses reaches the worker, which finds no signed Xcode there.
  RunnerHostExecutionResult answer = result(run(apple(parsing), signedLaunch(*install_)));
  EXPECT_EQ(answer.errorCode, "apple_operation_failed");
  EXPECT_EQ(answer.errorMessage, "The selected Xcode or compiler has no verifiable Apple signature.");
  // A worker that ran and failed reports an exit code, while the refusals further down have none.
  // That difference shows which side of the parsing an answer came from.
  EXPECT_EQ(answer.exitCode, 1);
  const auto evidence = support::json::decode<RunnerHostAppleEvidence>(answer.stdout);
  // The evidence decodes even though the worker stopped before its first stage.
  EXPECT_TRUE(evidence.stages.empty());

  std::vector<std::string> iosWithFiveWords = parsing;
  // The ios target takes nine words, adding a runtime, a device type, a UI test file and its
  // digest to these five, so the short vector has to be refused.
  iosWithFiveWords[0] = "ios";
  std::vector<std::string> relativeDeveloperDirectory = parsing;
  // The same directory without its leading slash, which makes it relative.
  relativeDeveloperDirectory[3] = "Xcode.app/Contents/Developer";
  for (const auto& argv : {iosWithFiveWords, relativeDeveloperDirectory}) {
    answer = result(run(apple(argv), signedLaunch(*install_)));
    EXPECT_EQ(answer.errorCode, "invocation_rejected") << argv[0] << " " << argv[3];
    EXPECT_EQ(answer.errorMessage, "Runner host arguments are outside the bounded catalog descriptor.");
    EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::unresolved);
    EXPECT_FALSE(answer.exitCode.has_value());
  }
}

// The installation's fake Xcode bundle, copied beside its Korvane.app as an installation lays it
// out, for the life of one test.
class InstalledDeveloperBundle {
 public:
  explicit InstalledDeveloperBundle(const test::SignedInstallation& install)
      : directory_(install.directory() + "/Xcode.app") {
    // Links inside the bundle are copied as links and not replaced by the files they lead to, so
    // the copy keeps the original's layout.
    stdfs::copy(std::string(KIVO_DEVTOOLS_DIR) + "/Xcode.app", directory_,
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }
  // Taking the bundle away again matters because the installation is shared: its absence is what
  // other cases rely on.
  ~InstalledDeveloperBundle() { stdfs::remove_all(directory_); }

 private:
  std::string directory_;
};

// The catalog's xcodebuild is the stand-in the installation carries beside the runner host's
// bundle, found from the runner host's own place: without it, or reached through a link, the
// Xcode commands are refused before anything runs.
TEST_F(RunnerHostProcessTest, XcodeCommandsRunTheInstallationsStandInAndNothingElse) {
  const auto listSchemes = [&] {
    return result(
        run(invocation("xcode.list_schemes", {"-project", "Missing.xcodeproj", "-list"}), signedLaunch(*install_)));
  };
  const auto expectRefused = [](const RunnerHostExecutionResult& answer, const std::string& why) {
    EXPECT_EQ(answer.errorCode, "executable_rejected") << why;
    EXPECT_EQ(answer.errorMessage, "Runner host executable is not an approved fixed command.") << why;
    EXPECT_FALSE(answer.exitCode.has_value()) << why;
  };
  expectRefused(listSchemes(), "no Xcode.app beside Korvane.app");
  {
    // Lives only to the end of this block. Its destructor then clears the path, which the link
    // created below needs to be free.
    const InstalledDeveloperBundle bundle(*install_);
    // The stand-in ran: it finds no such project and says so as the build tool does.
    const RunnerHostExecutionResult answer = listSchemes();
    EXPECT_EQ(answer.exitCode, 66) << support::json::encode(answer);
    EXPECT_NE(answer.stderr.find("xcodebuild: error:"), std::string::npos) << answer.stderr;
  }
  const std::string elsewhere = base_ + "/elsewhere";
  stdfs::create_directories(elsewhere);
  stdfs::copy(std::string(KIVO_DEVTOOLS_DIR) + "/Xcode.app", elsewhere + "/Xcode.app",
              stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  // The target is a complete copy of the same bundle, so the link is the only difference from the
  // case that ran.
  stdfs::create_directory_symlink(elsewhere + "/Xcode.app", install_->directory() + "/Xcode.app");
  expectRefused(listSchemes(), "Xcode.app is a link");
  // Removes only the link; the copy it leads to is removed in the next step.
  stdfs::remove(install_->directory() + "/Xcode.app");
  stdfs::remove_all(elsewhere);
}

// The three targets through the real runner host on the stand-in tools: the installation also
// trusts the anchors the build signed the fake Xcode with. The approved Xcode is a copy of the
// user's own; the runner host's xcrun is the stand-in's in the fake Xcode bundle the installation
// carries, and without that bundle the simulator's first stage cannot start while the Swift
// package, which needs no xcrun, still runs.
TEST_F(RunnerHostProcessTest, AppleTargetsRunOnTheStandInTools) {
  const std::string anchorsFile = install_->directory() + "/trust-anchors.json";
  // Read before the file is overwritten and written back at the end of the test, since the other
  // tests of the suite use the same installation and expect its own anchors.
  const std::string saved = [&] {
    std::ifstream in(anchorsFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // A copy, so the build's anchors are added for this installation's file and the fixture's own
  // settings stay as they were.
  platform::codesign::TrustSettings trust = anchors_->trust;
  auto build = platform::codesign::TrustSettings::loadFile(KIVO_BUILD_TRUST_ANCHORS);
  ASSERT_TRUE(build.ok());
  for (const auto& anchor : build.value().anchors()) (void)trust.add(anchor.role, anchor.certificate);
  platform::codesign::testing::SigningFixture::writeFile(anchorsFile, trust.encode());
  const std::string tools = base_ + "/tools-" + std::to_string(counter_);
  stdfs::create_directories(tools);
  stdfs::copy(std::string(KIVO_DEVTOOLS_DIR) + "/Xcode.app", tools + "/Xcode.app",
              stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  const std::string developer = tools + "/Xcode.app/Contents/Developer";
  // Computed from the copied Xcode itself and with the anchors it was signed under, so the
  // arguments name the toolchain that is really there.
  const std::string identity = RunnerHostAppleToolchain::inspect(developer, build.value()).identity;
  const std::string source = "print(1)\n";
  const std::string uiTests = "import XCTest\n";
  stdfs::create_directories(workspace_ + "/App");
  std::ofstream(workspace_ + "/App/Main.swift") << source;
  std::ofstream(workspace_ + "/App/UI.swift") << uiTests;
  int task = 0;
  const auto apple = [&](std::vector<std::string> argv) {
    RunnerHostCommandDescriptor descriptor = host_test::descriptor("xcode.apple.run.v1", workspace_, std::move(argv));
    // The number rises with each request, so the runs work in "task1", "task2" and so on and
    // cannot find each other's files.
    descriptor.environment->taskRoot = tools + "/task" + std::to_string(++task);
    descriptor.environment->workspaceRoot = workspace_;
    descriptor.environment->scratchRoot = descriptor.environment->taskRoot + "/scratch";
    stdfs::create_directories(*descriptor.environment->scratchRoot);
    // Built only after the environment is filled in, because the request's digest covers the
    // descriptor.
    RunnerHostInvocation invocation = host_test::invocation(descriptor, journals());
    // A new lease for each request, so the runs of this test do not share one.
    invocation.leaseID = support::Uuid::random();
    return invocation;
  };
  const std::vector<std::string> words{"App/Main.swift", support::hex::sha256Hex(source), developer, identity};
  const auto argv = [&](const std::string& target) {
    std::vector<std::string> all{target};
    all.insert(all.end(), words.begin(), words.end());
    // Only the simulator target takes the extra four words, nine in all; the other targets stay at
    // five.
    if (target == "ios") {
      all.insert(all.end(),
                 {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "com.apple.CoreSimulator.SimDeviceType.iPhone-16",
                  "App/UI.swift", support::hex::sha256Hex(uiTests)});
    }
    return all;
  };

  RunnerHostExecutionResult answer = result(run(apple(argv("ios")), signedLaunch(*install_)));
  EXPECT_EQ(answer.exitCode, 1);
  EXPECT_EQ(answer.errorCode, "apple_operation_failed");
  // Errno 2 is ENOENT: the program to start does not exist, because the installation carries no
  // Xcode bundle yet.
  EXPECT_EQ(answer.errorMessage, "posix_spawn failed with errno 2.");
  auto evidence = support::json::decode<RunnerHostAppleEvidence>(answer.stdout);
  ASSERT_EQ(evidence.stages.size(), 1u);
  EXPECT_EQ(evidence.stages[0].name, "simulator.discover");
  // The stage is listed because it was attempted, but without an exit code because its process
  // never started.
  EXPECT_FALSE(evidence.stages[0].exitCode.has_value());

  answer = result(run(apple(argv("swift")), signedLaunch(*install_)));
  EXPECT_EQ(answer.exitCode, 0) << answer.errorMessage.value_or("");
  evidence = support::json::decode<RunnerHostAppleEvidence>(answer.stdout);
  ASSERT_EQ(evidence.stages.size(), 3u);
  EXPECT_EQ(evidence.stages[2].name, "swift.run");
  EXPECT_EQ(evidence.stages[2].exitCode, 0);

  // From here to the end of the test the installation carries the bundle, so the runs below find
  // the xcrun that the first run lacked.
  const InstalledDeveloperBundle bundle(*install_);

  // The app outlives the runner host that opened it.
  answer = result(run(apple(argv("macos")), signedLaunch(*install_)));
  EXPECT_EQ(answer.exitCode, 0) << answer.errorMessage.value_or("");
  evidence = support::json::decode<RunnerHostAppleEvidence>(answer.stdout);
  ASSERT_TRUE(evidence.appPID.has_value());
  // Signal 0 delivers nothing and only reports whether the process exists. The runner host has
  // already ended by now, so the test itself kills the app further down.
  EXPECT_EQ(::kill(*evidence.appPID, 0), 0);
  EXPECT_TRUE(evidence.stages.back().stdout.starts_with("PID " + std::to_string(*evidence.appPID) + ", bundle "));
  ::kill(*evidence.appPID, SIGKILL);

  answer = result(run(apple(argv("ios")), signedLaunch(*install_)));
  EXPECT_EQ(answer.exitCode, 0) << answer.errorMessage.value_or("");
  evidence = support::json::decode<RunnerHostAppleEvidence>(answer.stdout);
  // The same request stopped at its first stage before the bundle was there; now it goes through
  // all 15.
  EXPECT_EQ(evidence.stages.size(), 15u);
  EXPECT_TRUE(evidence.simulatorCleanupConfirmed);
  EXPECT_TRUE(evidence.appCapture.has_value());

  platform::codesign::testing::SigningFixture::writeFile(anchorsFile, saved);
}

TEST_F(RunnerHostProcessTest, DeadlineStopsTheCommandGracefullyOrHard) {
  if (!havePython()) GTEST_SKIP() << "no python3 interpreter on this system";
  script("sleep.py", "import time\ntime.sleep(30)\n");
  RunnerHostInvocation request = invocation("runtime.python", {"scripts/sleep.py"});
  request.descriptor.deadlineMilliseconds = 1'000;
  // The deadline was changed after the request was built, so the stored digest no longer fits the
  // descriptor and has to be computed again.
  request.descriptorDigest = descriptorDigest(request.descriptor);
  RunnerHostExecutionResult answer = result(run(request, signedLaunch(*install_)));
  // 143 is 128 plus 15, SIGTERM: the script would sleep for 30 seconds, the deadline of one second
  // stops it, and it gives way to the first signal.
  EXPECT_EQ(answer.exitCode, 143);
  EXPECT_EQ(answer.errorCode, "cancelled");
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(answer.effect, RunnerCancellationEffect::unknown);

  // Ignores SIGTERM, so the polite stop has no effect. The interpreter has to get this far within
  // the one-second deadline, or the run would end with 143 like the one before.
  script("stubborn.py", "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\ntime.sleep(30)\n");
  request = invocation("runtime.python", {"scripts/stubborn.py"});
  request.descriptor.deadlineMilliseconds = 1'000;
  request.descriptorDigest = descriptorDigest(request.descriptor);
  answer = result(run(request, signedLaunch(*install_)));
  // 137 is 128 plus 9, SIGKILL, and the cleanup says so: hardStopped instead of observed.
  EXPECT_EQ(answer.exitCode, 137);
  EXPECT_EQ(answer.errorCode, "cancelled");
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::hardStopped);
}

TEST_F(RunnerHostProcessTest, BackgroundProcessAndLongOutput) {
  if (!havePython()) GTEST_SKIP() << "no python3 interpreter on this system";
  // The script ends at once and leaves a child that sleeps for two more seconds.
  script("spawn.py", "import subprocess\nsubprocess.Popen(['sleep', '2'])\n");
  RunnerHostExecutionResult answer =
      result(run(invocation("runtime.python", {"scripts/spawn.py"}), signedLaunch(*install_)));
  EXPECT_EQ(answer.exitCode, 0);
  EXPECT_FALSE(answer.errorCode.has_value());
  // The exit code is that of the script and is a success, but with a process left behind the
  // answer does not claim that everything was cleaned up or that there were no effects.
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::unresolved);
  EXPECT_EQ(answer.effect, RunnerCancellationEffect::unknown);

  script("chatty.py", "import sys\nsys.stdout.write('x' * 100000)\n");
  answer = result(run(invocation("runtime.python", {"scripts/chatty.py"}), signedLaunch(*install_)));
  // Of the 100,000 characters the first 65,536 are kept and 34,464 are dropped. The flag reports
  // the cut, and the exit code is not affected by it.
  EXPECT_EQ(answer.stdout, std::string(65'536, 'x'));
  EXPECT_TRUE(answer.outputTruncated);
  EXPECT_EQ(answer.exitCode, 0);
}

TEST_F(RunnerHostProcessTest, TerminationOfTheRunnerHostCancelsTheCommand) {
  if (!havePython()) GTEST_SKIP() << "no python3 interpreter on this system";
  // The script creates the file once it is running, which gives the test something to wait for.
  script("wait.py", "import time\nopen('started', 'w').close()\ntime.sleep(30)\n");
  const std::string marker = workspace_ + "/started";
  const RunnerHostExecutionResult answer =
      result(run(invocation("runtime.python", {"scripts/wait.py"}), signedLaunch(*install_), {}, [&](pid_t pid) {
        // Waits at most 1,000 times 20 ms, which is 20 seconds. Sent earlier, the signal could
        // arrive before the command runs, and the test would then exercise another path.
        for (int i = 0; i < 1'000 && !stdfs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
        ::kill(pid, SIGTERM);
      }));
  EXPECT_TRUE(stdfs::exists(marker));
  EXPECT_EQ(answer.errorCode, "cancelled") << support::json::encode(answer);
  // This is the command's status. The runner host itself survives the signal, writes its line and
  // exits with 0, which result() has checked; in desktop mode the same signal ends the process.
  EXPECT_EQ(answer.exitCode, 143);
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::observed);
}

TEST_F(RunnerHostProcessTest, TheCommandDoesNotOutliveAKilledRunnerHost) {
  if (!havePython()) GTEST_SKIP() << "no python3 interpreter on this system";
  // The pid is written under another name and then renamed. A rename puts the file in place in one
  // step, so whoever sees "pid" does not find it empty or half-written.
  script("wait.py",
         "import os, time\nopen('pid.tmp', 'w').write(str(os.getpid()))\nos.rename('pid.tmp', 'pid')\n"
         "time.sleep(30)\n");
  const std::string pidFile = workspace_ + "/pid";
  int ended = -1;
  // Keeps the plain ProcessRun instead of passing it to result(), since a runner host that was
  // killed neither exits with 0 nor writes a line.
  const ProcessRun killed =
      run(invocation("runtime.python", {"scripts/wait.py"}), signedLaunch(*install_), {}, [&](pid_t runnerHost) {
        for (int i = 0; i < 1'000 && !stdfs::exists(pidFile); ++i) std::this_thread::sleep_for(20ms);
        std::string text;
        std::ifstream(pidFile) >> text;
        // A fatal assertion inside the lambda leaves only the lambda. The run goes on and ended
        // keeps its -1, so the expectation at the end fails as well.
        ASSERT_FALSE(text.empty());
        // A pidfd becomes readable when the process it names ends, child of ours or not.
        const platform::fs::UniqueFd command(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(text), 0)));
        // The descriptor has to be held before the kill: afterwards the pid may be gone or may
        // already belong to another process.
        ASSERT_TRUE(command);
        ::kill(runnerHost, SIGKILL);
        pollfd watched{command.get(), POLLIN, 0};
        ended = ::poll(&watched, 1, 60'000);
      });
  EXPECT_EQ(killed.exitStatus, 128 + SIGKILL);
  EXPECT_EQ(ended, 1) << "the command outlived the runner host";
}

// Emulator processes whose command line names a file below `directory`.
std::vector<pid_t> emulatorsUsing(const std::string& directory) {
  std::vector<pid_t> found;
  for (const pid_t pid : platform::process::listProcesses()) {
    const std::string commandLine = platform::process::readProcessFile(pid, "cmdline");
    // The directory alone would also match the runner host and its parent, whose own paths lie
    // below the same base, so the emulator's name has to appear too.
    if (commandLine.find("qemu") != std::string::npos && commandLine.find(directory) != std::string::npos) {
      found.push_back(pid);
    }
  }
  return found;
}

// The real runner host booting the real guest (scripts/build-guest), its assets installed by the
// guest setup script below the test home.
class GuestVMRunnerHostProcessTest : public RunnerHostProcessTest {
 protected:
  void SetUp() override {
    const auto image = platform::vm::testing::builtGuestImage();
    if (!image) GTEST_SKIP() << "the guest image is not built (scripts/build-guest)";
    if (!platform::vm::QemuBackend().isSupported()) GTEST_SKIP() << "qemu-system-x86_64 is not installed";
    // Installed by the first test that gets here and kept for the suite; later tests find the
    // digest already set.
    if (manifest_.empty()) manifest_ = installAssets(image->buildDirectory);
    // A SHA-256 digest in hex has 64 characters. The value is the setup script's output, so an
    // error message or extra text there stops the test here.
    ASSERT_EQ(manifest_.size(), 64u);
  }
  // Checks after each test, against the base directory that covers all of the suite's paths, so a
  // machine left running is reported by the test that left it.
  void TearDown() override { EXPECT_TRUE(emulatorsUsing(base_).empty()) << "an emulator outlived the run"; }

  static std::string installAssets(const std::string& build) {
    const auto run = platform::vm::testing::installGuestAssetsWithScript(base_ + "/home", build);
    EXPECT_EQ(run.status, 0) << run.output;
    // The script's entire output is taken as the manifest's digest, and nothing is trimmed here.
    return run.output;
  }

  RunnerHostInvocation linuxRun(const std::string& source) const {
    // The same text is written to the workspace and hashed into the arguments. The runner host
    // compares the two, so a source changed after this point is refused.
    std::ofstream(workspace_ + "/main.sh") << source;
    // Worker commands always carry their task environment.
    return host_test::invocation(host_test::descriptor("linux.run.v1", workspace_,
                                                       {"sh", "main.sh", support::hex::sha256Hex(source), manifest_}),
                                 journals());
  }

  // The worker's report travels as JSON inside the answer's stdout, so the guest's own streams
  // have to be taken from the decoded report and not from the answer.
  static RunnerHostLinuxEvidence evidence(const RunnerHostExecutionResult& answer) {
    RunnerHostLinuxEvidence decoded;
    EXPECT_NO_THROW(support::json::decode(answer.stdout, decoded)) << answer.stdout;
    return decoded;
  }

  static inline std::string manifest_;
};

TEST_F(GuestVMRunnerHostProcessTest, BothStreamsAndTheExitStatusComeBack) {
  const RunnerHostExecutionResult answer =
      result(run(linuxRun("echo out\necho err >&2\nexit 3\n"), signedLaunch(*install_)));
  EXPECT_EQ(answer.exitCode, 3) << support::json::encode(answer);
  // A Linux run that completed carries an error code as well, so the presence of a code does not
  // mean failure here; the code's value and the exit code have to be read.
  EXPECT_EQ(answer.errorCode, "linux_completed");
  EXPECT_EQ(answer.errorMessage, "Linux execution completed; exit 3; VM stopped: true.");
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::observed);
  EXPECT_EQ(answer.effect, RunnerCancellationEffect::none);
  // The guest's error text is in the report, checked below, and the answer's own stderr stays
  // empty.
  EXPECT_EQ(answer.stderr, "");
  const RunnerHostLinuxEvidence outcome = evidence(answer);
  EXPECT_EQ(outcome.stdout, "out\n");
  EXPECT_EQ(outcome.stderr, "err\n");
  EXPECT_EQ(outcome.termination, "completed");
  EXPECT_TRUE(outcome.workerStopped);
  EXPECT_EQ(outcome.manifestSHA256, manifest_);
}

TEST_F(GuestVMRunnerHostProcessTest, AdmissionRefusalsComeBeforeAnyMachine) {
  namespace text = kivo::runner_host::runner_host_linux_text;
  const std::string objects = RunnerHostLinuxGuestManifest::assetsDirectory(base_ + "/home") + "/objects";
  // For the case that changes only the disk and leaves the request as it is.
  const auto keep = [](RunnerHostInvocation&) {};
  // Each case spoils one thing: alter changes the request, while plant and restore change the
  // installed assets before and after the run.
  const struct {
    const char* label;
    std::function<void(RunnerHostInvocation&)> alter;
    std::function<void()> plant, restore;
    std::string_view message;
  } cases[] = {
      {"another source than approved",
       [](RunnerHostInvocation& i) { i.descriptor.argv[2] = support::hex::sha256Hex("echo approved\n"); }, [] {}, [] {},
       text::sourceChangedAfterApproval},
      {"a manifest that is not installed", [](RunnerHostInvocation& i) { i.descriptor.argv[3] = std::string(64, 'a'); },
       [] {}, [] {}, text::guestAssetsUnavailable},
      {"the objects directory reached through a link", keep,
       [&] {
         stdfs::rename(objects, objects + "-real");
         // A relative target is resolved from the directory that holds the link, so the same
         // objects remain reachable and only the link itself can be the reason for the refusal.
         stdfs::create_directory_symlink("objects-real", objects);
       },
       [&] {
         // The link has to go first, because the directory cannot be renamed onto a name that is
         // still taken by a link.
         stdfs::remove(objects);
         stdfs::rename(objects + "-real", objects);
       },
       text::guestAssetsUnavailable},
  };
  for (const auto& c : cases) {
    RunnerHostInvocation request = linuxRun("echo ran\n");
    c.alter(request);
    // Renewed after the change, so the request stays consistent and the refusal comes from the
    // Linux admission and not from a digest that no longer fits.
    request.descriptorDigest = descriptorDigest(request.descriptor);
    c.plant();
    const RunnerHostExecutionResult answer = result(run(request, signedLaunch(*install_)));
    // Put back before the expectations and the next case, because the assets are shared by the
    // whole suite.
    c.restore();
    EXPECT_EQ(answer.errorCode, "linux_admission_rejected") << c.label << ": " << support::json::encode(answer);
    EXPECT_EQ(answer.errorMessage, std::string(c.message)) << c.label;
    // The script would print "ran", so its absence shows that the task was not executed.
    EXPECT_EQ(answer.stdout.find("ran"), std::string::npos) << c.label;
  }
}

TEST_F(GuestVMRunnerHostProcessTest, SigtermWhileTheGuestRunsCancelsIt) {
  const RunnerHostExecutionResult answer =
      result(run(linuxRun("echo started\nsleep 120\n"), signedLaunch(*install_), {}, [&](pid_t pid) {
        // Once the emulator is up (booting or running the task), the runner host is told to stop.
        for (int i = 0; i < 3'000 && emulatorsUsing(base_).empty(); ++i) std::this_thread::sleep_for(20ms);
        // The wait above makes up to 3,000 passes of 20 ms, one minute in all. Without this check,
        // a guest that never came up would look like a successful cancellation.
        EXPECT_FALSE(emulatorsUsing(base_).empty()) << "the guest never started";
        std::this_thread::sleep_for(1s);
        ::kill(pid, SIGTERM);
      }));
  EXPECT_EQ(answer.errorCode, "linux_cancelled") << support::json::encode(answer);
  // A search that may match only at position 0 is a test for a prefix. The exit value that follows
  // is left open, since it depends on how far the guest had come.
  EXPECT_EQ(answer.errorMessage.value_or("").rfind("Linux execution cancelled; exit ", 0), 0u);
  EXPECT_EQ(answer.cleanup, RunnerCancellationCleanup::observed);
  const RunnerHostLinuxEvidence outcome = evidence(answer);
  EXPECT_EQ(outcome.termination, "cancelled");
  // A cancelled run still has to return its report and confirm that the machine was stopped.
  EXPECT_TRUE(outcome.workerStopped);
}

}  // namespace
}  // namespace brannic
