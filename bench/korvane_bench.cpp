// `korvane --version` timed as a whole process (spawned, its output read, waited for) against
// `/bin/true` spawned and waited for the same way, in the same run; beside it `korvane --help`
// and a usage error (an unknown command), which need no service, signature or storage either.
// Prints the korvane/true time ratios, by real time, and the children's CPU time per run
// ("child_cpu_ms"). Beside them, /bin/true with korvane's shared libraries preloaded: the floor
// set by loading what korvane links; and /bin/true with the C++ runtime alone preloaded: the
// floor of any dynamically linked C++ program.
//
// korvane runs as it is installed: the benchmark first lays out a signed application bundle in a
// temporary directory (korvane as its main executable, test anchors beside it, where the installed
// program looks for them), so a start that verified its own signature would pay for it here.
// korvane is found at $KORVANE_EXECUTABLE, else at ../HostApp/korvane beside this executable.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "bench/support/timings.h"

namespace bench {
namespace {

namespace stdfs = std::filesystem;
namespace codesign = platform::codesign;
namespace process = platform::process;

// The installed korvane, set once the installation is laid out.
std::string gKorvane;
std::vector<std::string> gEnvironment;
std::string gKorvaneLibraries;
// The C++ runtime library among them.
std::string gCxxRuntime;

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

// Spawns `executable` with `arguments`, reads its standard output and error to the end and
// waits for it; its exit status.
int runWhole(const std::string& executable, const std::vector<std::string>& arguments) {
  auto output = process::makePipe();
  process::SpawnRequest request;
  request.executable = executable;
  request.arguments = arguments;
  request.environment = gEnvironment;
  request.standardOutput = output->writeEnd.get();
  request.standardError = output->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(request);
  output->writeEnd.reset();
  char buffer[4096];
  while (::read(output->readEnd.get(), buffer, sizeof buffer) > 0) {}
  if (!spawned.ok()) return -1;
  const process::WaitResult waited = process::waitExit(spawned.pid);
  return WIFEXITED(waited.status) ? WEXITSTATUS(waited.status) : 128 + WTERMSIG(waited.status);
}

void measure(benchmark::State& state, const std::string& executable, const std::vector<std::string>& arguments,
             int expectedStatus) {
  const ChildCpu cpu(state);
  for (auto _ : state) {
    if (runWhole(executable, arguments) != expectedStatus) state.SkipWithError("unexpected exit status");
  }
}

void BM_KorvaneVersion(benchmark::State& state) { measure(state, gKorvane, {"--version"}, 0); }
BENCHMARK(BM_KorvaneVersion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KorvaneHelp(benchmark::State& state) { measure(state, gKorvane, {"--help"}, 0); }
BENCHMARK(BM_KorvaneHelp)->Unit(benchmark::kMicrosecond)->UseRealTime();

// An unknown command: korvane's usage error, exit status 64.
void BM_KorvaneUsageError(benchmark::State& state) { measure(state, gKorvane, {"no-such-command"}, 64); }
BENCHMARK(BM_KorvaneUsageError)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of any program: one that does nothing.
void BM_True(benchmark::State& state) { measure(state, "/bin/true", {}, 0); }
BENCHMARK(BM_True)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a program that needs korvane's shared libraries: /bin/true with every library
// korvane loads preloaded, so the loader maps and relocates them as it does for korvane.
void measureTruePreloading(benchmark::State& state, const std::string& libraries) {
  const std::vector<std::string> saved = gEnvironment;
  gEnvironment.push_back("LD_PRELOAD=" + libraries);
  measure(state, "/bin/true", {}, 0);
  gEnvironment = saved;
}

void BM_TrueWithKorvanesLibraries(benchmark::State& state) { measureTruePreloading(state, gKorvaneLibraries); }
BENCHMARK(BM_TrueWithKorvanesLibraries)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of any C++ program linked the usual way: /bin/true with the C++ runtime library
// preloaded (it brings the libraries it needs itself).
void BM_TrueWithCxxRuntime(benchmark::State& state) { measureTruePreloading(state, gCxxRuntime); }
BENCHMARK(BM_TrueWithCxxRuntime)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The shared libraries the loader maps for `executable`, as it lists them when asked to trace
// them (what ldd prints): their paths, separated by spaces.
std::string loadedLibraries(const std::string& executable) {
  auto output = process::makePipe();
  process::SpawnRequest request;
  request.executable = executable;
  request.environment = {"LD_TRACE_LOADED_OBJECTS=1"};
  request.standardOutput = output->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(request);
  output->writeEnd.reset();
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output->readEnd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  if (spawned.ok()) process::waitExit(spawned.pid);
  std::string libraries;
  std::size_t at = 0;
  while ((at = text.find("=> /", at)) != std::string::npos) {
    const std::size_t begin = at + 3;
    const std::size_t end = text.find_first_of(" \n", begin);
    if (!libraries.empty()) libraries += ' ';
    libraries.append(text, begin, end - begin);
    at = end;
  }
  return libraries;
}

// The C++ runtime library among `libraries` (as loadedLibraries gives them).
std::string cxxRuntime(const std::string& libraries) {
  const std::size_t at = libraries.find("libstdc++");
  if (at == std::string::npos) return "";
  const std::size_t space = libraries.rfind(' ', at);
  const std::size_t begin = space == std::string::npos ? 0 : space + 1;
  return libraries.substr(begin, libraries.find(' ', at) - begin);
}

std::string korvaneBinary(const std::string& self) {
  if (const char* named = std::getenv("KORVANE_EXECUTABLE"); named != nullptr && *named != '\0') return named;
  return (stdfs::path(self).parent_path().parent_path() / "HostApp" / "korvane").string();
}

// Lays out and signs the installation; the path of the installed korvane.
std::optional<std::string> install(const std::string& root, const std::string& self) {
  using codesign::testing::SigningFixture;
  const std::string korvane = korvaneBinary(self);
  if (!stdfs::exists(korvane)) {
    std::fprintf(stderr, "korvane_bench: no korvane at %s (set KORVANE_EXECUTABLE)\n", korvane.c_str());
    return std::nullopt;
  }
  const SigningFixture anchors;
  const std::string installDirectory = root + "/install";
  stdfs::create_directories(installDirectory);
  const std::string host =
      SigningFixture::makeBundle(installDirectory, "Korvane.app", "com.velmora.korvane", korvane, "korvane");
  codesign::SigningRequest request;
  request.entitlements = SigningFixture::appGroups({"group.com.velmora.korvane"});
  request.identifier = "com.velmora.korvane";
  if (!codesign::signCode(host, anchors.developerIdentity("BENCHTEAM1"), request)) return std::nullopt;
  SigningFixture::writeFile(installDirectory + "/trust-anchors.json", anchors.trust.encode());
  stdfs::permissions(installDirectory + "/trust-anchors.json", stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                                   stdfs::perms::group_read |
                                                                   stdfs::perms::others_read);
  stdfs::create_directories(root + "/home");
  std::string installed(host);
  installed.append("/Contents/MacOS/korvane");
  return installed;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const auto self = platform::fs::realPath("/proc/self/exe");
  std::string pattern = (bench::stdfs::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (!self || ::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string root = *platform::fs::realPath(pattern);
  int status = 1;
  if (const std::optional<std::string> korvane = bench::install(root, *self)) {
    bench::gKorvane = *korvane;
    std::string home("HOME=");
    home.append(root).append("/home");
    bench::gEnvironment = {home, "PATH=/usr/bin:/bin"};
    bench::gKorvaneLibraries = bench::loadedLibraries(*korvane);
    bench::gCxxRuntime = bench::cxxRuntime(bench::gKorvaneLibraries);
    status = bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
      timings.printRatio("--version", "BM_KorvaneVersion/real_time", "BM_True/real_time", "korvane/true");
      timings.printRatio("--help", "BM_KorvaneHelp/real_time", "BM_True/real_time", "korvane/true");
      timings.printRatio("usage error", "BM_KorvaneUsageError/real_time", "BM_True/real_time", "korvane/true");
      timings.printRatio("korvane's libraries", "BM_TrueWithKorvanesLibraries/real_time", "BM_True/real_time",
                         "true with korvane's libraries preloaded/true");
      timings.printRatio("C++ runtime", "BM_TrueWithCxxRuntime/real_time", "BM_True/real_time",
                         "true with the C++ runtime preloaded/true");
    });
  }
  std::error_code ignored;
  bench::stdfs::remove_all(root, ignored);
  return status;
}
