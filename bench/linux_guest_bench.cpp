// One Linux guest run of a trivial source through the whole worker (admission with both asset
// hashes, boot, request line, the task, result line, forced stop) against a bare QEMU boot of the
// same kernel and ramdisk to the guest's ready marker followed by a forced power-off, in the same
// run. Prints the worker/bare time ratio at the end (the goal is 1.25 or lower).
//
// The worker's machines choose their accelerator as they always do (where /dev/kvm opens, KVM
// and emulation race to the ready marker), so its time includes the choice; the bare boots use
// the accelerator that choice settles on here, without a race: the cost of choosing is in the
// ratio.
//
// Needs the guest image (scripts/build-guest); KIVO_GUEST_BUILD_DIR points elsewhere than
// build/guest; KORVANE_VM_ACCELERATOR forces the accelerator of both. Each iteration boots a
// machine, so iterations are few.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brannic/workers/linux/linux_virtual_machine_worker.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Platform/vm/qemu_machine.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/hex/sha256_hex.h"
#include "bench/support/timings.h"

namespace bench {

using brannic::LinuxVirtualMachineRequest;
using kivo::runner_host::LinuxVirtualMachineResult;

constexpr std::string_view kSource = "exit 0\n";
constexpr std::string_view kReadyMarker = "\nKIVO_READY_V2\n";

using platform::vm::testing::guestBuildDirectory;

// The guest installed once into a temporary home, as the host application's setup would.
struct InstalledGuest {
  std::string home;
  std::optional<kivo::runner_host::RunnerHostLinuxGuestManifest> manifest;
  std::string problem;

  InstalledGuest() {
    const std::string build = guestBuildDirectory();
    if (!std::filesystem::exists(build + "/kernel")) {
      problem = "guest image not built: run scripts/build-guest";
      return;
    }
    char pattern[] = "/tmp/linux-guest-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      problem = "no temporary directory";
      return;
    }
    home = pattern;
    const platform::vm::testing::ScriptRun installed = platform::vm::testing::installGuestAssetsWithScript(home, build);
    if (installed.status != 0) {
      problem = "install-guest-assets failed: " + installed.output;
      return;
    }
    manifest = kivo::runner_host::RunnerHostLinuxGuestManifest::load(
        installed.output, kivo::runner_host::RunnerHostLinuxGuestManifest::assetsDirectory(home));
  }

  ~InstalledGuest() {
    std::error_code ignored;
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
  }
};

InstalledGuest& guest() {
  static InstalledGuest installed;
  return installed;
}

LinuxVirtualMachineRequest trivialRequest(const kivo::runner_host::RunnerHostLinuxGuestManifest& manifest) {
  LinuxVirtualMachineRequest r;
  r.kernelURL = manifest.kernelURL;
  r.kernelSHA256 = manifest.kernelSHA256;
  r.ramdiskURL = manifest.ramdiskURL;
  r.ramdiskSHA256 = manifest.ramdiskSHA256;
  r.source = support::Bytes::fromString(kSource);
  r.sourceSHA256 = support::hex::sha256Hex(kSource);
  r.language = LinuxVirtualMachineRequest::Language::sh;
  r.supportedLanguages = {LinuxVirtualMachineRequest::Language::sh};
  r.timeoutSeconds = 120;
  r.memoryMiB = 512;
  r.outputLimitBytes = 65'536;
  return r;
}

void BM_WorkerRun(benchmark::State& state) {
  if (!guest().manifest) return state.SkipWithError(guest().problem.c_str());
  const LinuxVirtualMachineRequest request = trivialRequest(*guest().manifest);
  for (auto _ : state) {
    auto worker = brannic::LinuxVirtualMachineWorker::make();
    std::optional<LinuxVirtualMachineResult> result;
    worker->start(
        request, [] { return false; }, [&](LinuxVirtualMachineResult r) { result = std::move(r); });
    while (!result) {
      platform::dispatch::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    if (result->termination != LinuxVirtualMachineResult::Termination::completed || result->exitCode != 0) {
      return state.SkipWithError("the trivial source did not complete");
    }
  }
}
BENCHMARK(BM_WorkerRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The accelerator the bare boots use: the one the worker's machines end up with.
std::string gBareAccelerator = "none";

// Spawns the emulator, reads the console until the ready marker or `bound`, kills the process
// group and reaps it. True when the marker came.
bool bootToReadyMarker(const std::vector<std::string>& arguments, std::chrono::milliseconds bound) {
  auto input = platform::process::makePipe().value();
  auto output = platform::process::makePipe().value();
  platform::process::SpawnRequest spawn{"/usr/bin/qemu-system-x86_64", arguments, {"LANG=C"}, -1, input.readEnd.get(),
                                        output.writeEnd.get(),         -1};
  const platform::process::SpawnResult child = platform::process::spawnProcess(spawn);
  if (!child.ok()) return false;
  output.writeEnd.reset();
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  std::string console;
  char buffer[4096];
  while (console.find(kReadyMarker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd readable{output.readEnd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(output.readEnd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    console.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(-child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  return console.find(kReadyMarker) != std::string::npos;
}

// Boots one machine of the default backend to the ready marker and reports the accelerator it
// settled on (none when it did not get there).
std::optional<platform::vm::QemuAccelerator> acceleratorChosen(platform::vm::Configuration configuration) {
  auto input = platform::process::makePipe().value();
  auto output = platform::process::makePipe().value();
  if (!platform::process::setNonBlocking(output.readEnd.get())) return std::nullopt;
  configuration.consolePorts = {{input.readEnd.get(), output.writeEnd.get()}};
  configuration.consoleReady = [](std::string_view console) { return console.find(kReadyMarker) != console.npos; };
  platform::vm::QemuBackend backend;
  auto machine = backend.make(configuration, platform::dispatch::mainQueue());
  bool failed = false;
  machine->start([&](std::optional<platform::vm::VirtualMachineError> error) { failed = error.has_value(); });
  std::string console;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!failed && console.find(kReadyMarker) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    platform::dispatch::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(output.readEnd.get(), buffer, sizeof buffer)) > 0) console.append(buffer, n);
  }
  std::optional<platform::vm::QemuAccelerator> chosen = platform::vm::runningAccelerator(*machine);
  machine.reset();  // ends the emulator
  if (console.find(kReadyMarker) == std::string::npos) return std::nullopt;
  return chosen;
}

// The same emulator command line, without the control monitor: spawn, read the console until
// the ready marker, kill the process group, reap; under the accelerator a machine of the
// default backend settles on here.
void BM_BareBoot(benchmark::State& state) {
  if (!guest().manifest) return state.SkipWithError(guest().problem.c_str());
  const auto& manifest = *guest().manifest;
  platform::vm::Configuration configuration;
  configuration.bootLoader = {manifest.kernelURL, manifest.ramdiskURL, "console=hvc0 rdinit=/init panic=1"};
  configuration.memorySize = 512ull << 20;
  configuration.entropyDeviceCount = 1;
  const std::optional<platform::vm::QemuAccelerator> chosen = acceleratorChosen(configuration);
  if (!chosen) return state.SkipWithError("no machine of the default backend got ready");
  configuration.consolePorts = {{0, 1}};
  platform::vm::QemuLaunch launch = platform::vm::QemuBackend().launch();
  launch.accelerator = *chosen;
  std::vector<std::string> arguments = platform::vm::qemuArguments(configuration, launch);
  for (auto at = arguments.begin(); at != arguments.end();) {
    const bool monitor = *at == "-mon" || (*at == "-chardev" && (at + 1)->starts_with("socket,id=monitor"));
    at = monitor ? arguments.erase(at, at + 2) : at + 1;
  }
  gBareAccelerator = std::string(platform::vm::qemuAcceleratorName(launch.accelerator));

  for (auto _ : state) {
    if (!bootToReadyMarker(arguments, std::chrono::seconds(120)))
      return state.SkipWithError("the guest never got ready");
  }
}
BENCHMARK(BM_BareBoot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace bench

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    const auto worker = timings.time("BM_WorkerRun/iterations:3/real_time");
    const auto bare = timings.time("BM_BareBoot/iterations:3/real_time");
    if (!worker || !bare || *bare <= 0) return;
    std::printf("accelerator %s; worker run %.0f ms, bare boot %.0f ms; worker/bare ratio %.2f\n",
                bench::gBareAccelerator.c_str(), *worker, *bare, *worker / *bare);
  });
}
