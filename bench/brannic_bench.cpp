// One catalog command ("filesystem.list") end to end through the runner host, against a bare
// spawn-and-wait of the same tool, in the same run. The end-to-end case is what the host
// application pays per command: start `brannic` as a direct child, record its lease, send the
// invocation, and read the result after brannic has verified its parent, itself and the lease,
// run the tool and torn its process group down. Prints the end-to-end/bare time ratio.
//
// The runner host only serves a signed host application, so the benchmark first lays out a
// signed installation in a temporary directory (this executable as the host application,
// brannic inside it, test anchors beside it) and runs the measurements from the signed copy.
// brannic is found at $BRANNIC_EXECUTABLE, else at ../Brannic/brannic beside this executable.
// Beside them: the runner host started with nothing to do (loading and starting the program) and
// the signature checks' floor (both bundles verified once, in process, and again in a fresh
// process of their own), as shares of the bare run.
// The process benchmarks also count their children's CPU time per run ("child_cpu_ms").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Brannic/core/catalog_executables.h"
#include "Brannic/core/child_environment.h"
#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"
#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/static_code.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Support/json/codec.h"
#include "bench/support/timings.h"

namespace bench {
namespace {

namespace stdfs = std::filesystem;
namespace codesign = platform::codesign;
namespace process = platform::process;
using kivo::runner_host::RunnerHostCommandDescriptor;
using kivo::runner_host::RunnerHostInvocation;

constexpr std::string_view kInstalledFlag = "--brannic-bench-installation";
// The signed copy started only to verify both bundles once (see BM_ChecksProcess).
constexpr std::string_view kChecksFlag = "--brannic-bench-checks";

// Where the signed copy of this program finds its installation.
std::string gInstallation;

std::string readAll(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = process::writeWithoutSigpipe(fd, bytes.data(), bytes.size());
    if (!written || *written == 0) return;
    bytes.remove_prefix(*written);
  }
}

// CPU time (user + system) of the waited-for children so far, in milliseconds: on a loaded
// machine the wall time is mostly waiting for a core, while this is the work the runs did.
double childrenCpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Reports the children's CPU time per iteration as the counter "child_cpu_ms".
class ChildCpu {
 public:
  explicit ChildCpu(benchmark::State& state) : state_(state), start_(childrenCpuMilliseconds()) {}
  ~ChildCpu() {
    if (state_.iterations() > 0) {
      state_.counters["child_cpu_ms"] = (childrenCpuMilliseconds() - start_) / static_cast<double>(state_.iterations());
    }
  }

 private:
  benchmark::State& state_;
  double start_;
};

int waitStatus(pid_t pid) {
  const process::WaitResult waited = process::waitExit(pid);
  return WIFEXITED(waited.status) ? WEXITSTATUS(waited.status) : 128 + WTERMSIG(waited.status);
}

struct Layout {
  std::string root;
  std::string workspace() const { return root + "/workspace"; }
  std::string journals() const { return root + "/data/KorvaneNative/Safety/journals"; }
  std::string runnerHost() const {
    return root + "/install/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS/brannic";
  }
  std::string host() const { return root + "/install/Korvane.app/Contents/MacOS/korvane"; }
  std::vector<std::string> environment() const {
    return {"HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/data", "TMPDIR=" + root, "PATH=/usr/bin:/bin"};
  }
};

RunnerHostInvocation listInvocation(const Layout& layout) {
  RunnerHostCommandDescriptor descriptor;
  descriptor.commandID = "filesystem.list";
  descriptor.workingRoot = layout.workspace();
  descriptor.cwd = ".";
  descriptor.deadlineMilliseconds = 10'000;
  descriptor.outputLimitBytes = 65'536;
  RunnerHostInvocation invocation;
  invocation.planID = support::Uuid::random();
  invocation.leaseID = support::Uuid::random();
  invocation.generation = 1;
  invocation.helperInstanceID = support::Uuid::random();
  invocation.launchNonce = support::Uuid::random();
  invocation.journalDirectory = layout.journals();
  invocation.planDigest = std::string(64, '1');
  invocation.authorizationDigest = std::string(64, '2');
  invocation.descriptor = descriptor;
  invocation.descriptorDigest = kivo::runner_host::descriptorDigest(descriptor);
  return invocation;
}

// The lease the host application records once it knows the runner host's pid.
std::string journalFor(const RunnerHostInvocation& invocation,
                       const kivo::runner_host::RunnerHostProcessIdentity& identity) {
  kivo::runner::RunnerLeaseRecord lease;
  lease.planID = invocation.planID;
  lease.leaseID = invocation.leaseID;
  lease.generation = invocation.generation;
  lease.cancellationID = support::Uuid::random();
  lease.planDigest = invocation.planDigest;
  lease.authorizationDigest = invocation.authorizationDigest;
  lease.state = kivo::runner::RunnerLeaseState::running;
  lease.currentCommandID = invocation.descriptor.commandID;
  lease.currentCommandDigest = invocation.descriptorDigest;
  kivo::runner::RunnerHelperIdentity helper;
  helper.helperInstanceID = invocation.helperInstanceID;
  helper.bundleID = std::string(kivo::runner_host::kRunnerHostIdentifier);
  helper.bundleRevision = "1";
  helper.pid = identity.pid;
  helper.startTimeSeconds = identity.startTimeSeconds;
  helper.startTimeMicroseconds = identity.startTimeMicroseconds;
  helper.launchNonceDigest = kivo::runner_host::launchNonceDigest(invocation.launchNonce);
  helper.directChild = true;
  lease.helper = helper;
  return "{\"planID\":\"" + invocation.planID.string() + "\",\"runnerLease\":" + support::json::encode(lease) + "}";
}

// One command through the runner host; aborts the benchmark when the result is not a success.
void runThroughRunnerHost(benchmark::State& state, const Layout& layout) {
  const RunnerHostInvocation invocation = listInvocation(layout);
  auto input = process::makePipe();
  auto output = process::makePipe();
  process::SpawnRequest request;
  request.executable = layout.runnerHost();
  request.environment = layout.environment();
  request.standardInput = input->readEnd.get();
  request.standardOutput = output->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(request);
  input->readEnd.reset();
  output->writeEnd.reset();
  const auto identity = kivo::runner_host::RunnerHostProcessIdentity::of(spawned.pid);
  if (!spawned.ok() || !identity) {
    state.SkipWithError("the runner host did not start");
    return;
  }
  const std::string journal = layout.journals() + "/" + invocation.planID.string() + ".json";
  std::ofstream(journal, std::ios::trunc) << journalFor(invocation, *identity);
  writeAll(input->writeEnd.get(), support::json::encode(invocation));
  input->writeEnd.reset();
  const std::string line = readAll(output->readEnd.get());
  const int status = waitStatus(spawned.pid);
  stdfs::remove(journal);
  kivo::runner_host::RunnerHostExecutionResult result;
  try {
    support::json::decode(line, result);
  } catch (const std::exception&) {
    state.SkipWithError(("no result line; exit status " + std::to_string(status)).c_str());
    return;
  }
  if (status != 0 || result.errorCode) {
    state.SkipWithError(
        ("command refused: " + result.errorCode.value_or("?") + " " + result.errorMessage.value_or("")).c_str());
  }
}

void BM_RunnerHostEndToEnd(benchmark::State& state) {
  const Layout layout{gInstallation};
  const ChildCpu cpu(state);
  for (auto _ : state) runThroughRunnerHost(state, layout);
}
BENCHMARK(BM_RunnerHostEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tool, spawned and waited for with its output read: the floor of any runner.
void BM_BareSpawnAndWait(benchmark::State& state) {
  const Layout layout{gInstallation};
  const auto tool = brannic::CatalogExecutables().resolve("filesystem.list");
  if (!tool) {
    state.SkipWithError("no ls on this system");
    return;
  }
  auto directory = platform::fs::openAt(AT_FDCWD, layout.workspace(), O_RDONLY | O_DIRECTORY);
  std::vector<std::string> environment;
  for (const auto& [name, value] : brannic::minimalChildEnvironment(std::nullopt))
    environment.push_back(name + "=" + value);
  const ChildCpu cpu(state);
  for (auto _ : state) {
    auto output = process::makePipe();
    process::SpawnRequest request;
    request.executable = tool->executable;
    request.environment = environment;
    request.workingDirectory = directory->get();
    request.standardOutput = output->writeEnd.get();
    const process::SpawnResult spawned = process::spawnProcess(request);
    output->writeEnd.reset();
    benchmark::DoNotOptimize(readAll(output->readEnd.get()));
    if (waitStatus(spawned.pid) != 0) state.SkipWithError("ls failed");
  }
}
BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runner host started and ended with nothing to read (it exits 64 at once): what loading
// and starting the program costs before any check runs.
void BM_RunnerHostStartOnly(benchmark::State& state) {
  const Layout layout{gInstallation};
  const ChildCpu cpu(state);
  for (auto _ : state) {
    auto input = process::makePipe();
    process::SpawnRequest request;
    request.executable = layout.runnerHost();
    request.environment = layout.environment();
    request.standardInput = input->readEnd.get();
    const process::SpawnResult spawned = process::spawnProcess(request);
    input->readEnd.reset();
    input->writeEnd.reset();
    if (!spawned.ok() || waitStatus(spawned.pid) != 64) state.SkipWithError("the runner host did not exit 64");
  }
}
BENCHMARK(BM_RunnerHostStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The signature checks' floor: the two bundles the checks require verified once each, in this
// process (every sealed file read and hashed, the seal signatures verified), side by side on two
// threads as the runner host verifies them.
bool verifyBothBundles(const Layout& layout, const codesign::TrustSettings& trust) {
  const std::string host = layout.root + "/install/Korvane.app";
  const std::string runnerHost = host + "/Contents/Helpers/Brannic.app";
  const auto verifies = [&](const std::string& bundle) {
    auto code = codesign::StaticCode::createWithPath(bundle);
    return code && code->verify(trust);
  };
  bool hostVerified = false;
  std::thread other([&] { hostVerified = verifies(host); });
  const bool runnerHostVerified = verifies(runnerHost);
  other.join();
  return hostVerified && runnerHostVerified;
}

auto trustOf(const Layout& layout) {
  return codesign::TrustSettings::loadFile(layout.root + "/install/trust-anchors.json");
}

void BM_SignatureChecksFloor(benchmark::State& state) {
  const Layout layout{gInstallation};
  const auto trust = trustOf(layout);
  if (!trust) {
    state.SkipWithError("no trust anchors");
    return;
  }
  for (auto _ : state) {
    if (!verifyBothBundles(layout, *trust)) state.SkipWithError("a bundle does not verify");
  }
}
BENCHMARK(BM_SignatureChecksFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same checks in a fresh process, as every run of the runner host makes them: the signed copy
// of this program started with kChecksFlag, verifying both bundles once and exiting. Beside it the
// same program started and ended at once, so that the difference is what the checks cost cold
// (nothing of either bundle in the process, the crypto library's first use, a thread to start),
// free of this program's own start, which is not the runner host's.
int runChecksProcess(const Layout& layout, bool check) {
  process::SpawnRequest request;
  request.executable = layout.host();
  request.arguments = {std::string(kChecksFlag), layout.root, check ? "1" : "0"};
  request.environment = layout.environment();
  const process::SpawnResult spawned = process::spawnProcess(request);
  return spawned.ok() ? waitStatus(spawned.pid) : -1;
}

void BM_ChecksProcess(benchmark::State& state) {
  const Layout layout{gInstallation};
  const ChildCpu cpu(state);
  for (auto _ : state) {
    if (runChecksProcess(layout, state.range(0) != 0) != 0) state.SkipWithError("the checks process failed");
  }
}
// 0: started and ended at once; 1: both bundles verified.
BENCHMARK(BM_ChecksProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the required work costs at least, measured in this run: the runner host's start, its
// signature checks and the command's own spawn-and-wait, added up.
void printFloor(const Timings& timings, const char* label,
                std::optional<double> (Timings::*pick)(const std::string&, Clock) const) {
  const auto start = (timings.*pick)("BM_RunnerHostStartOnly/real_time", Clock::real);
  const auto checks = (timings.*pick)("BM_SignatureChecksFloor/real_time", Clock::real);
  const auto bare = (timings.*pick)("BM_BareSpawnAndWait/real_time", Clock::real);
  const auto endToEnd = (timings.*pick)("BM_RunnerHostEndToEnd/real_time", Clock::real);
  if (!start || !checks || !bare || !endToEnd || *bare <= 0) return;
  std::printf(
      "filesystem.list (%s): floor (start only + signature checks floor + bare) / bare spawn-and-wait %.2f; "
      "end-to-end / floor %.2f\n",
      label, (*start + *checks + *bare) / *bare, *endToEnd / (*start + *checks + *bare));
  const auto idle = (timings.*pick)("BM_ChecksProcess/0/real_time", Clock::real);
  const auto cold = (timings.*pick)("BM_ChecksProcess/1/real_time", Clock::real);
  if (!idle || !cold) return;
  const double floor = *start + (*cold - *idle) + *bare;
  std::printf(
      "filesystem.list (%s): cold floor (start only + checks in a fresh process + bare) / bare spawn-and-wait %.2f; "
      "end-to-end / cold floor %.2f\n",
      label, floor / *bare, *endToEnd / floor);
}

std::string runnerHostBinary(const std::string& self) {
  if (const char* named = std::getenv("BRANNIC_EXECUTABLE"); named != nullptr && *named != '\0') return named;
  return (stdfs::path(self).parent_path().parent_path() / "Brannic" / "brannic").string();
}

// Lays out and signs the installation; this executable becomes its host application.
bool install(const Layout& layout, const std::string& self) {
  using codesign::testing::SigningFixture;
  const std::string brannicPath = runnerHostBinary(self);
  if (!stdfs::exists(brannicPath)) {
    std::fprintf(stderr, "brannic_bench: no runner host at %s (set BRANNIC_EXECUTABLE)\n", brannicPath.c_str());
    return false;
  }
  const SigningFixture anchors;
  const std::string installDirectory = layout.root + "/install";
  stdfs::create_directories(installDirectory);
  const std::string host =
      SigningFixture::makeBundle(installDirectory, "Korvane.app", "com.velmora.korvane", self, "korvane");
  const std::string runnerHost = SigningFixture::makeBundle(host + "/Contents/Helpers", "Brannic.app",
                                                            "com.velmora.korvane.runnerhost", brannicPath, "brannic");
  const auto identity = anchors.developerIdentity("BENCHTEAM1");
  codesign::SigningRequest request;
  request.entitlements = SigningFixture::appGroups({"group.com.velmora.korvane"});
  if (!codesign::signCode(runnerHost, identity, request)) return false;
  request.identifier = "com.velmora.korvane";
  if (!codesign::signCode(host, identity, request)) return false;
  SigningFixture::writeFile(installDirectory + "/trust-anchors.json", anchors.trust.encode());
  stdfs::permissions(installDirectory + "/trust-anchors.json", stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                                   stdfs::perms::group_read |
                                                                   stdfs::perms::others_read);
  stdfs::create_directories(layout.workspace());
  for (const char* name : {"README.md", "Package.swift", "Sources"})
    std::ofstream(layout.workspace() + "/" + name) << name;
  stdfs::create_directories(layout.journals());
  stdfs::create_directories(layout.root + "/home");
  return true;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == bench::kChecksFlag) {
    if (std::string_view(argv[3]) == "0") return 0;
    const bench::Layout layout{argv[2]};
    const auto trust = bench::trustOf(layout);
    return trust && bench::verifyBothBundles(layout, *trust) ? 0 : 1;
  }
  if (argc >= 3 && argv[1] == bench::kInstalledFlag) {
    bench::gInstallation = argv[2];
    // The benchmark library sees the program name and the options after the installation.
    argv[2] = argv[0];
    return bench::runBenchmarks(argc - 2, argv + 2, [](const bench::Timings& timings) {
      timings.printRatio("filesystem.list", "BM_RunnerHostEndToEnd/real_time", "BM_BareSpawnAndWait/real_time",
                         "runner host end-to-end / bare spawn-and-wait");
      timings.printRatio("filesystem.list", "BM_SignatureChecksFloor/real_time", "BM_BareSpawnAndWait/real_time",
                         "signature checks floor / bare spawn-and-wait");
      timings.printRatio("filesystem.list", "BM_RunnerHostStartOnly/real_time", "BM_BareSpawnAndWait/real_time",
                         "runner host start only / bare spawn-and-wait");
      bench::printFloor(timings, "min", &bench::Timings::min);
      bench::printFloor(timings, "median", &bench::Timings::median);
    });
  }
  const auto self = platform::fs::realPath("/proc/self/exe");
  std::string pattern = (bench::stdfs::temp_directory_path() / "brannic-bench-XXXXXX").string();
  if (!self || ::mkdtemp(pattern.data()) == nullptr) return 1;
  const bench::Layout layout{*platform::fs::realPath(pattern)};
  int status = 1;
  if (bench::install(layout, *self)) {
    // The measurements run in the signed copy: the runner host's parent must be the host application.
    std::vector<std::string> arguments{layout.host(), std::string(bench::kInstalledFlag), layout.root};
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    bench::process::SpawnRequest request;
    request.executable = layout.host();
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    request.environment = bench::process::currentEnvironment();
    request.standardOutput = STDOUT_FILENO;
    request.standardError = STDERR_FILENO;
    const bench::process::SpawnResult spawned = bench::process::spawnProcess(request);
    if (spawned.ok()) status = bench::waitStatus(spawned.pid);
  }
  std::error_code ignored;
  bench::stdfs::remove_all(layout.root, ignored);
  return status;
}
