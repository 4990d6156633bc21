// The Linux run as the runner host drives it, against assets installed by the guest setup
// script: refusals that must come before any machine exists, and (GuestVM*, when the guest
// image is built) real boots of the pinned guest under QEMU.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Brannic/workers/linux/linux_virtual_machine_error.h"
#include "Brannic/workers/linux/linux_virtual_machine_worker.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/vm/qemu_machine.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/hex/sha256_hex.h"

namespace brannic {
namespace runner_host_linux_text = kivo::runner_host::runner_host_linux_text;
using kivo::runner_host::LinuxVirtualMachineResult;
using kivo::runner_host::rawValue;
using kivo::runner_host::RunnerHostLinuxError;
using kivo::runner_host::RunnerHostLinuxGuestManifest;

namespace {

namespace fs = std::filesystem;
using platform::vm::testing::builtGuestImage;
using platform::vm::testing::childProcesses;
using platform::vm::testing::sourceDirectory;
using Termination = LinuxVirtualMachineResult::Termination;
using Language = LinuxVirtualMachineRequest::Language;

// Runs the guest setup script for `buildDirectory` into `home`; returns the manifest's SHA-256.
std::string installAssets(const std::string& home, const std::string& buildDirectory) {
  // What the script prints is used as the digest without trimming, so its output has to be the
  // digest alone. A failing script is reported here, but its output is still returned.
  const platform::vm::testing::ScriptRun run =
      platform::vm::testing::installGuestAssetsWithScript(home, buildDirectory);
  EXPECT_EQ(run.status, 0) << run.output;
  return run.output;
}

// A test installs an image, builds a request from the installed manifest, and then either asks for
// the refusal text or runs the worker to its result. Each test has its own scratch home, so it can
// damage the installed files without affecting others.
class LinuxGuestRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Applies to the whole fixture, including the tests that stop at admission.
    if (!platform::vm::QemuBackend().isSupported()) GTEST_SKIP() << "qemu-system-x86_64 is not installed";
  }

  // The workers are locals of run() and workerRefusal(), so they have gone out of scope by the
  // time the processes are counted.
  void TearDown() override { EXPECT_TRUE(childProcesses().empty()) << "an emulator process was left behind"; }

  // Installs a stand-in image (kernel and ramdisk of a few bytes): enough for every check that
  // precedes a boot.
  void installStandInImage() {
    const std::string build = scratch_.path() + "/build";
    fs::create_directories(build);
    for (const char* name : {"kernel", "ramdisk", "supervisor"}) {
      std::ofstream(build + "/" + name, std::ios::binary) << "stand-in " << name;
    }
    std::ofstream(build + "/build-info.txt") << "kernelPackage=none\nkernelPackageVersion=0\nbusyboxVersion=0\n"
                                                "modules=none\nlanguages=sh\n";
    manifestSHA256_ = installAssets(home(), build);
  }

  void installBuiltImage(const platform::vm::testing::GuestImage& image) {
    manifestSHA256_ = installAssets(home(), image.buildDirectory);
  }

  std::string home() const { return scratch_.path() + "/home"; }
  std::string assets() const { return RunnerHostLinuxGuestManifest::assetsDirectory(home()); }

  // The request the run path builds from the installed manifest.
  LinuxVirtualMachineRequest requestFor(std::string_view source, double timeoutSeconds = 60) const {
    // Loading can throw once the assets have been damaged, so tests that tamper with the kernel or
    // the directory build their request first.
    const RunnerHostLinuxGuestManifest manifest = RunnerHostLinuxGuestManifest::load(manifestSHA256_, assets());
    LinuxVirtualMachineRequest r;
    r.kernelURL = manifest.kernelURL;
    r.kernelSHA256 = manifest.kernelSHA256;
    r.ramdiskURL = manifest.ramdiskURL;
    r.ramdiskSHA256 = manifest.ramdiskSHA256;
    r.source = support::Bytes::fromString(source);
    // Computed from the source given, so the request is consistent by default and a test that
    // wants a mismatch overwrites it.
    r.sourceSHA256 = support::hex::sha256Hex(source);
    r.language = Language::sh;
    r.transportVersion = 2;
    // A manifest name that linuxLanguageNamed does not know is left out without an error.
    for (const std::string& name : manifest.languages) {
      if (auto language = linuxLanguageNamed(name)) r.supportedLanguages.push_back(*language);
    }
    r.timeoutSeconds = timeoutSeconds;
    r.memoryMiB = 512;
    r.outputLimitBytes = 65'536;
    return r;
  }

  // The stand-in emulator of a host whose /dev/kvm opens (/dev/null stands for it) but whose
  // hypervisor cannot run the guest: asked for KVM it reports the failure and hangs (""), keeps
  // the guest stopped once the machine is up as QEMU does there ("stopped"), or hangs silently
  // ("silent"); or of a host whose KVM works ("working").
  static std::shared_ptr<platform::vm::QemuBackend> brokenKvmBackend(
      platform::vm::QemuBackend::Acceleration acceleration, const std::string& variant = "") {
    platform::vm::QemuBackend::Options options;
    options.emulatorPath = platform::vm::testing::kvmFailingEmulator(variant);
    options.kvmDevice = "/dev/null";
    // With kvm the run has to end on the failure, while automatic lets it go on with emulation;
    // the tests below rely on that difference.
    options.acceleration = acceleration;
    return std::make_shared<platform::vm::QemuBackend>(options);
  }

  // Runs one request to its result on the main run loop. Without a backend argument the worker
  // gets a null one and settles the choice itself.
  LinuxVirtualMachineResult run(const LinuxVirtualMachineRequest& request,
                                std::shared_ptr<platform::vm::VirtualMachineBackend> backend = nullptr) {
    auto worker = LinuxVirtualMachineWorker::make({std::move(backend), nullptr});
    std::optional<LinuxVirtualMachineResult> result;
    // The stop predicate answers false throughout, so the run ends by itself or at its deadline.
    // The callback writes to a local, which is why this function waits here for the result.
    worker->start(
        request, [] { return false; }, [&](LinuxVirtualMachineResult r) { result = std::move(r); });
    // Far longer than the largest timeout used here, 120 seconds, so the worker's own deadline
    // comes first and this one catches only a run that gives no result.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(400);
    while (!result && std::chrono::steady_clock::now() < giveUp) {
      platform::dispatch::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(result.has_value()) << "no result";
    // After a missing result the test goes on with a default value, so its remaining checks also
    // run and are reported.
    return result.value_or(LinuxVirtualMachineResult{});
  }

  // Admission failures are thrown from start() itself, so they can be read without turning the run
  // loop. An empty string means the request was admitted; the worker is then dropped on return
  // without waiting for a result, and TearDown checks that no process remains.
  std::string workerRefusal(const LinuxVirtualMachineRequest& request) {
    auto worker = LinuxVirtualMachineWorker::make();
    try {
      worker->start(
          request, [] { return false; }, [](LinuxVirtualMachineResult) {});
      return "";
    } catch (const LinuxVirtualMachineError& error) {
      return error.description();
    }
  }

  // The same for loading the manifest: its error text, or an empty string if it loads.
  std::string manifestRefusal() {
    try {
      RunnerHostLinuxGuestManifest::load(manifestSHA256_, assets());
      return "";
    } catch (const RunnerHostLinuxError& error) {
      return error.description();
    }
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string manifestSHA256_;
};

TEST_F(LinuxGuestRunTest, InstalledAssetsAreContentAddressedAndLoad) {
  installStandInImage();
  // Stops the test here if the script printed anything else, since the digest is part of the path
  // loaded next.
  ASSERT_TRUE(support::hex::isLowercaseSHA256Hex(manifestSHA256_)) << manifestSHA256_;
  const auto manifest = RunnerHostLinuxGuestManifest::load(manifestSHA256_, assets());
  EXPECT_EQ(manifest.kernelSHA256, support::hex::sha256Hex(std::string_view("stand-in kernel")));
  EXPECT_EQ(manifest.ramdiskSHA256, support::hex::sha256Hex(std::string_view("stand-in ramdisk")));
  EXPECT_EQ(manifest.languages, std::vector<std::string>{"sh"});
  EXPECT_TRUE(fs::is_regular_file(manifest.kernelURL));
  // Admission looks at identity and not at whether the kernel can boot, so a few bytes of text are
  // enough.
  EXPECT_EQ(workerRefusal(requestFor("echo hi\n")), "") << "the stand-in passes admission";
}

TEST_F(LinuxGuestRunTest, SourceWhoseHashDiffersIsRefusedBeforeAnyMachine) {
  installStandInImage();
  LinuxVirtualMachineRequest r = requestFor("echo hi\n");
  // A well-formed digest of a different text, so the refusal comes from comparing it with the
  // source and not from its form.
  r.sourceSHA256 = support::hex::sha256Hex(std::string_view("echo bye\n"));
  EXPECT_EQ(workerRefusal(r), linux_vm_text::invalidSourceOrBudget);
}

TEST_F(LinuxGuestRunTest, KernelWhoseBytesDifferIsRefusedBeforeAnyMachine) {
  installStandInImage();
  const LinuxVirtualMachineRequest r = requestFor("echo hi\n");
  // Adds write permission first: if the installed object is read-only, the stream below could not
  // open it and its bytes would stay as they were.
  fs::permissions(r.kernelURL, fs::perms::owner_write, fs::perm_options::add);
  // The path and the expected digest in the request stay the same, and only the content changes.
  std::ofstream(r.kernelURL, std::ios::binary) << "tampered kernel";
  EXPECT_EQ(workerRefusal(r), linux_vm_text::assetIdentityChanged);
}

TEST_F(LinuxGuestRunTest, ManifestWithAnotherKeySetIsRefused) {
  installStandInImage();
  const std::string path = assets() + "/objects/" + manifestSHA256_ + ".manifest.json";
  std::stringstream original;
  original << std::ifstream(path).rdbuf();
  std::string changed = original.str();
  // Inserts before the last byte, the closing brace, so {"a":1} would become {"a":1,"extra":true}.
  // The text stays valid JSON with one more key.
  changed.insert(changed.size() - 1, ",\"extra\":true");
  // The changed manifest is stored under its own new digest. Its name and content therefore agree,
  // and the additional key is what remains to be refused.
  const std::string sha = support::hex::sha256Hex(changed);
  std::ofstream(assets() + "/objects/" + sha + ".manifest.json", std::ios::binary) << changed;
  manifestSHA256_ = sha;
  EXPECT_EQ(manifestRefusal(), runner_host_linux_text::manifestUnfamiliar);
}

TEST_F(LinuxGuestRunTest, LinksUnderTheAssetsDirectoryAreRefused) {
  installStandInImage();
  const LinuxVirtualMachineRequest r = requestFor("echo hi\n");

  // The kernel object replaced by a link to an identical copy elsewhere.
  const std::string copy = scratch_.path() + "/kernel-copy";
  // The copy has the same bytes, so its digest would still match and the link itself is the reason
  // for the refusal.
  fs::copy_file(r.kernelURL, copy);
  fs::remove(r.kernelURL);
  fs::create_symlink(copy, r.kernelURL);
  EXPECT_EQ(workerRefusal(r), linux_vm_text::assetIdentityChanged);

  // The objects directory itself reached through a link.
  fs::rename(assets() + "/objects", assets() + "/objects-real");
  // The relative target is resolved from the directory that holds the link, so it leads to the
  // renamed directory beside it.
  fs::create_directory_symlink("objects-real", assets() + "/objects");
  EXPECT_EQ(manifestRefusal(), runner_host_linux_text::guestAssetsUnavailable);
}

TEST_F(LinuxGuestRunTest, KernelTheEmulatorCannotBootIsAStartFailure) {
  installStandInImage();
  const LinuxVirtualMachineResult result = run(requestFor("echo hi\n"));
  EXPECT_EQ(result.termination, Termination::startFailed);
  // Only the prefix is compared, because the rest is the emulator's own wording.
  EXPECT_TRUE(result.stderr.view().starts_with("The virtual machine failed to start: ")) << result.stderr.view();
  EXPECT_TRUE(result.workerStopped);
  EXPECT_FALSE(result.exitCode.has_value());
}

TEST_F(LinuxGuestRunTest, ForcedKvmThatCannotRunTheGuestIsAStartFailureWellBeforeTheDeadline) {
  installStandInImage();  // never booted: the stand-in hangs under KVM
  const LinuxVirtualMachineResult result =
      run(requestFor("echo hi\n", 60), brokenKvmBackend(platform::vm::QemuBackend::Acceleration::kvm));
  EXPECT_EQ(result.termination, Termination::startFailed);
  EXPECT_EQ(result.stderr.view(), "The virtual machine failed to start: KVM internal error. Suberror: 1");
  EXPECT_TRUE(result.workerStopped);
  // An elapsed time below the 60-second timeout shows that the error ended the run and not the
  // deadline.
  EXPECT_LT(result.elapsedSeconds, 60) << "the hang was not recognised";
}

using GuestVMLinuxRunTest = LinuxGuestRunTest;

// Whatever happens to the KVM attempt, the caller has to see one ordinary completed run with the
// real guest's output.
TEST_F(GuestVMLinuxRunTest, AutomaticRunCompletesOnWhicheverAcceleratorGetsReady) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  installBuiltImage(*image);
  // KVM that reports its failure before or after the machine is up, that hangs silently, and
  // ("working") a KVM that runs the guest while the emulation lags.
  for (const std::string variant : {"", "stopped", "silent", "working"}) {
    // All variants share the assertions below, so the trace tells which one failed.
    SCOPED_TRACE("stand-in variant \"" + variant + "\"");
    const LinuxVirtualMachineResult result =
        run(requestFor("echo out\necho err >&2\nexit 3\n"),
            brokenKvmBackend(platform::vm::QemuBackend::Acceleration::automatic, variant));
    EXPECT_EQ(result.termination, Termination::completed) << result.stderr.view() << "\n" << result.console.view();
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdout.view(), "out\n");
    EXPECT_EQ(result.stderr.view(), "err\n");
    EXPECT_TRUE(result.workerStopped);
    // The marker at the very start shows that nothing from an abandoned attempt got into the
    // console.
    EXPECT_TRUE(result.console.view().starts_with("\nKIVO_READY_V2\n")) << result.console.view();
    // Checked in each pass as well as in TearDown, so a leftover process is reported with the
    // variant that left it.
    EXPECT_TRUE(childProcesses().empty()) << "an emulator attempt was left behind";
  }
}

TEST_F(GuestVMLinuxRunTest, ForcedKvmThatStopsTheGuestEndsWithTheKvmErrorWellBeforeTheDeadline) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  installBuiltImage(*image);
  const LinuxVirtualMachineResult result =
      run(requestFor("exit 0\n", 120), brokenKvmBackend(platform::vm::QemuBackend::Acceleration::kvm, "stopped"));
  // The failure normally comes once the machine is up; on a slow host it may precede that.
  EXPECT_TRUE(result.termination == Termination::guestError || result.termination == Termination::startFailed)
      << rawValue(result.termination);
  // The text before the colon depends on whether the run ended as a guest error or as a start
  // failure, so only the ending is compared.
  EXPECT_TRUE(result.stderr.view().ends_with(": KVM internal error. Suberror: 1")) << result.stderr.view();
  EXPECT_FALSE(result.exitCode.has_value());
  EXPECT_TRUE(result.workerStopped);
  // Below the 120-second timeout, so it was the KVM error that ended the run.
  EXPECT_LT(result.elapsedSeconds, 120) << "the hang was not recognised";
}

TEST_F(GuestVMLinuxRunTest, DeadlineThatPassesWhileTheRunFallsBackEndsAsDeadline) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  installBuiltImage(*image);
  // The failed attempt does not extend the run: its one second covers both attempts.
  const LinuxVirtualMachineResult result =
      run(requestFor("while :; do :; done\n", 1), brokenKvmBackend(platform::vm::QemuBackend::Acceleration::automatic));
  // The source loops without end, so even a quick boot cannot finish it. The result must be the
  // deadline and not the KVM failure that came first.
  EXPECT_EQ(result.termination, Termination::deadline) << result.stderr.view() << "\n" << result.console.view();
  EXPECT_FALSE(result.exitCode.has_value());
  EXPECT_TRUE(result.workerStopped);
  EXPECT_GE(result.elapsedSeconds, 1);
}

// The source writes a different word to each stream, which shows that they are kept apart, and
// exit 3 cannot be mistaken for a default of zero.
TEST_F(GuestVMLinuxRunTest, ShellSourceReportsBothStreamsAndItsExitStatus) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  installBuiltImage(*image);
  const LinuxVirtualMachineResult result = run(requestFor("echo out\necho err >&2\nexit 3\n"));
  EXPECT_EQ(result.termination, Termination::completed) << result.stderr.view() << "\n" << result.console.view();
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.stdout.view(), "out\n");
  EXPECT_EQ(result.stderr.view(), "err\n");
  EXPECT_TRUE(result.workerStopped);
  // The run reports its own device counts: the guest gets no network device and no shared
  // directory.
  EXPECT_EQ(result.networkDeviceCount, 0);
  EXPECT_EQ(result.sharedDirectoryCount, 0);
  EXPECT_TRUE(result.console.view().starts_with("\nKIVO_READY_V2\n")) << "the boot log stays off the console";
}

TEST_F(GuestVMLinuxRunTest, TaskRunsUnprivilegedWithoutNetwork) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  installBuiltImage(*image);
  // Prints the user id, then the network interface names: NR > 2 skips the two heading lines of
  // /proc/net/dev, the colon separates the name from its counters, and gsub strips the padding.
  // The last line tries to write to the console that carries the protocol, and its fallback echo
  // makes the script exit with 0.
  const LinuxVirtualMachineResult result =
      run(requestFor("id -u\nawk -F: 'NR > 2 { gsub(/ /, \"\", $1); print $1 }' /proc/net/dev\n"
                     "echo hi > /dev/hvc0 || echo console-denied\n"));
  ASSERT_EQ(result.termination, Termination::completed) << result.console.view();
  EXPECT_EQ(result.exitCode, 0);
  // The task runs as user 65534 rather than root, has the loopback interface alone, and cannot
  // open the console, so it cannot write a reply line there.
  EXPECT_EQ(result.stdout.view(), "65534\nlo\nconsole-denied\n");
}

TEST_F(GuestVMLinuxRunTest, SourceThatLoopsForeverIsStoppedAtItsDeadline) {
  const auto image = builtGuestImage();
  if (!image) GTEST_SKIP() << "guest image not built (scripts/build-guest)";
  installBuiltImage(*image);
  // A loop without output or end leaves the 15-second deadline as the way for the run to finish.
  const LinuxVirtualMachineResult result = run(requestFor("while :; do :; done\n", 15));
  EXPECT_EQ(result.termination, Termination::deadline);
  EXPECT_FALSE(result.exitCode.has_value());
  EXPECT_TRUE(result.workerStopped);
  // The lower bound shows that the guest was not stopped early.
  EXPECT_GE(result.elapsedSeconds, 15);
}

}  // namespace
}  // namespace brannic
