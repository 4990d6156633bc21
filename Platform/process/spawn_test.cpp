#include "Platform/process/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/process_signal.h"
#include "Platform/process/test_child.h"

#ifndef SPAWN_TEST_PARENT
#error "SPAWN_TEST_PARENT names the parent stand-in (Platform/process/testdata/CMakeLists.txt)"
#endif

namespace platform::process {
namespace {

using testing::readLine;
using testing::readToEnd;
using testing::runInForkedChild;
using testing::startWithPipes;

std::set<std::string> openDescriptors(pid_t pid) {
  std::set<std::string> names;
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// The hexadecimal mask of one "Sig...:" line of /proc/<pid>/status.
unsigned long long signalMask(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
  }
  return ~0ull;
}

constexpr unsigned long long bit(int signal) { return 1ull << (signal - 1); }

TEST(SpawnProcess, ChildLeadsItsOwnSessionAndHoldsOnlyTheStandardDescriptors) {
  // A descriptor without close-on-exec, open during the spawn, must still not reach the child.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  auto child = startWithPipes("/bin/cat", {});
  ::close(leaked[0]);
  ::close(leaked[1]);
  ASSERT_TRUE(child);

  // Once cat echoes a line it is past its start-up and in its read loop.
  ASSERT_EQ(::write(child->input.get(), "ping\n", 5), 5);
  EXPECT_EQ(readLine(child->output.get()), "ping\n");

  EXPECT_EQ(::getsid(child->pid), child->pid);
  EXPECT_EQ(::getpgid(child->pid), child->pid);
  EXPECT_EQ(openDescriptors(child->pid), (std::set<std::string>{"0", "1", "2"}));

  child->input.reset();
  const WaitResult ended = waitExit(child->pid);
  ASSERT_EQ(ended.state, WaitResult::State::reaped);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0);
}

struct OutputCase {
  const char* name;
  std::string executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string expected;
};

class SpawnOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(SpawnOutput, ChildSeesExactlyItsArgumentsAndEnvironment) {
  const OutputCase& c = GetParam();
  auto child = startWithPipes(c.executable, c.arguments, c.environment);
  ASSERT_TRUE(child);
  child->input.reset();
  EXPECT_EQ(readToEnd(child->output.get()), c.expected);
  EXPECT_EQ(waitExit(child->pid).state, WaitResult::State::reaped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnOutput,
    ::testing::Values(OutputCase{"EnvironmentInGivenOrder", "/usr/bin/env", {}, {"B=2", "A=1"}, "B=2\nA=1\n"},
                      OutputCase{"NothingInherited", "/usr/bin/env", {}, {}, ""},
                      OutputCase{"ArgumentsVerbatim",
                                 "/bin/sh",
                                 {"-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "*"},
                                 {},
                                 "[zero][a b][][*]"},
                      OutputCase{"ProgramPathIsArgumentZero", "/bin/sh", {"-c", "echo \"$0\""}, {}, "/bin/sh\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpawnProcess, WorkingDirectoryDescriptorSetsTheChildsDirectory) {
  fs::testing::ScratchDir scratch;
  fs::UniqueFd directory(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory);
  auto output = makePipe();
  ASSERT_TRUE(output);
  SpawnRequest request;
  request.executable = "/bin/pwd";
  request.workingDirectory = directory.get();
  request.standardOutput = output->writeEnd.get();
  const SpawnResult spawned = spawnProcess(request);
  ASSERT_TRUE(spawned.ok());
  output->writeEnd.reset();

  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(scratch.path().c_str(), resolved), nullptr);
  EXPECT_EQ(readToEnd(output->readEnd.get()), std::string(resolved) + "\n");
  EXPECT_EQ(waitExit(spawned.pid).state, WaitResult::State::reaped);
}

TEST(SpawnProcess, MissingStandardDescriptorsAreTheNullDevice) {
  auto output = makePipe();
  ASSERT_TRUE(output);
  SpawnRequest request;
  request.executable = "/bin/sh";
  // Reads end of file at once from /dev/null; writes to standard error vanish.
  request.arguments = {"-c", "cat; echo oops >&2; echo done"};
  request.standardOutput = output->writeEnd.get();
  const SpawnResult spawned = spawnProcess(request);
  ASSERT_TRUE(spawned.ok());
  output->writeEnd.reset();
  EXPECT_EQ(readToEnd(output->readEnd.get()), "done\n");
  EXPECT_EQ(waitExit(spawned.pid).state, WaitResult::State::reaped);
}

struct RefusalCase {
  const char* name;
  std::string executable;
  std::vector<std::string> arguments;
  SpawnFailure expected;
};

class SpawnRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SpawnRefusal, ReportsTheStageAndError) {
  const RefusalCase& c = GetParam();
  SpawnRequest request;
  request.executable = c.executable;
  request.arguments = c.arguments;
  const SpawnResult spawned = spawnProcess(request);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(*spawned.failure, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnRefusal,
    ::testing::Values(RefusalCase{"RelativePath", "bin/ls", {}, {SpawnStage::request, EINVAL}},
                      RefusalCase{"EmptyPath", "", {}, {SpawnStage::request, EINVAL}},
                      RefusalCase{
                          "NulInArgument", "/bin/echo", {std::string("a\0b", 3)}, {SpawnStage::request, EINVAL}},
                      RefusalCase{"NoSuchFile", "/nonexistent/program", {}, {SpawnStage::spawn, ENOENT}},
                      RefusalCase{"Directory", "/tmp", {}, {SpawnStage::spawn, EACCES}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpawnProcess, NonExecutableFileIsRefusedByTheSpawn) {
  fs::testing::ScratchDir scratch;
  const std::string path = scratch / "script";
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0600);
  SpawnRequest request;
  request.executable = path;
  const SpawnResult spawned = spawnProcess(request);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(*spawned.failure, (SpawnFailure{SpawnStage::spawn, EACCES}));
}

// Standard descriptors given as 0-2 themselves (a parent whose own output is a pipe) must
// not be overwritten by the mapping of another one before they are used.
TEST(SpawnProcess, SourcesAmongTheStandardDescriptorsAreMappedCorrectly) {
  const int status = runInForkedChild([] {
    auto output = makePipe();
    if (!output) return 1;
    // The child's output pipe becomes descriptor 0 of this process.
    if (::dup2(output->writeEnd.get(), 0) != 0) return 2;
    output->writeEnd.reset();
    SpawnRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", "echo out; cat"};
    request.standardOutput = 0;  // must not be replaced by the /dev/null of standard input
    const SpawnResult spawned = spawnProcess(request);
    if (!spawned.ok()) return 3;
    ::close(0);
    if (readToEnd(output->readEnd.get()) != "out\n") return 4;
    return waitExit(spawned.pid).state == WaitResult::State::reaped ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

// A parent that blocks and even ignores SIGTERM and SIGPIPE still starts children that
// neither block nor ignore them, and SIGTERM ends such a child.
TEST(SpawnProcess, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  const int status = runInForkedChild([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGUSR1);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return 1;
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    auto child = startWithPipes("/bin/cat", {});
    if (!child) return 2;
    if (::write(child->input.get(), "x\n", 2) != 2 || readLine(child->output.get()) != "x\n") return 3;
    if (signalMask(child->pid, "SigBlk") != 0) return 4;
    if ((signalMask(child->pid, "SigIgn") & (bit(SIGTERM) | bit(SIGPIPE))) != 0) return 5;

    if (!signalProcess(child->pid, SIGTERM)) return 6;
    const WaitResult ended = waitExit(child->pid);
    if (ended.state != WaitResult::State::reaped) return 7;
    return WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM ? 0 : 8;
  });
  EXPECT_EQ(status, 0);
}

TEST(SpawnProcess, CurrentEnvironmentListsTheProcessEnvironment) {
  ASSERT_EQ(::setenv("PLATFORM_SPAWN_TEST_VARIABLE", "value=with=equals", 1), 0);
  const std::vector<std::string> entries = currentEnvironment();
  ::unsetenv("PLATFORM_SPAWN_TEST_VARIABLE");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "PLATFORM_SPAWN_TEST_VARIABLE=value=with=equals"), entries.end());
}

}  // namespace
}  // namespace platform::process

namespace platform::process {
namespace {

// A child that stops itself before it could exec, created the way the spawn creates one: the
// spawning step returns only once the child has left (here: died), as a spawn waiting for the
// exec does.
pid_t stoppedChild = 0;

SpawnResult spawnChildStoppedBeforeExec() {
  const pid_t pid = ::fork();
  stoppedChild = pid;
  if (pid == 0) {
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
  return SpawnResult{pid, std::nullopt};
}

TEST(SpawnProcess, TheDeadlineAlsoBoundsAChildStoppedBeforeItsExec) {
  const auto started = std::chrono::steady_clock::now();
  const SpawnResult result = spawnWithDeadline(spawnChildStoppedBeforeExec, started + std::chrono::milliseconds(200));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(*result.failure, (SpawnFailure{SpawnStage::spawn, ETIMEDOUT}));
  // Killed and reaped: the pid names no process any more.
  ASSERT_GT(stoppedChild, 0);
  errno = 0;
  EXPECT_EQ(::kill(stoppedChild, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SpawnProcess, ASpawnWithinItsDeadlineStartsTheChild) {
  SpawnRequest request{"/bin/sh", {"-c", "exit 7"}, {}};
  request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const SpawnResult spawned = spawnProcess(request);
  ASSERT_TRUE(spawned.ok());
  const WaitResult waited = waitExit(spawned.pid);
  ASSERT_TRUE(WIFEXITED(waited.status));
  EXPECT_EQ(WEXITSTATUS(waited.status), 7);

  request.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const SpawnResult late = spawnProcess(request);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.failure->code, ETIMEDOUT);
}

}  // namespace
}  // namespace platform::process

namespace platform::process {
namespace {

// The same isolation as a plain spawn: own session, only the standard descriptors, the given
// directory, environment and arguments, default signals with an empty mask.
TEST(SpawnProcessEndingWithParent, ChildIsStartedAndIsolatedAsAnyOther) {
  const int status = runInForkedChild([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR2, [](int) {});
    int leaked[2];
    if (::pipe(leaked) != 0) return 2;
    fs::testing::ScratchDir scratch;
    fs::UniqueFd directory(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto input = makePipe();
    auto output = makePipe();
    if (!directory || !input || !output) return 3;
    SpawnRequest request{
        "/bin/sh", {"-c", "pwd; echo \"$0 $1 $A\"; read line; echo \"$line\"", "zero", "one"}, {"A=2"}};
    request.workingDirectory = directory.get();
    request.standardInput = input->readEnd.get();
    request.standardOutput = output->writeEnd.get();
    request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    request.endWithParent = true;
    const SpawnResult spawned = spawnProcess(request);
    if (!spawned.ok()) return 4;
    input->readEnd.reset();
    output->writeEnd.reset();
    char resolved[PATH_MAX];
    if (::realpath(scratch.path().c_str(), resolved) == nullptr) return 5;
    if (readLine(output->readEnd.get()) != std::string(resolved) + "\n") return 6;
    if (readLine(output->readEnd.get()) != "zero one 2\n") return 7;
    // The shell waits in its read: look at it now.
    if (::getsid(spawned.pid) != spawned.pid || ::getpgid(spawned.pid) != spawned.pid) return 8;
    if (openDescriptors(spawned.pid) != std::set<std::string>{"0", "1", "2"}) return 9;
    if (signalMask(spawned.pid, "SigBlk") != 0) return 10;
    if ((signalMask(spawned.pid, "SigIgn") & (bit(SIGTERM) | bit(SIGPIPE))) != 0) return 11;
    if ((signalMask(spawned.pid, "SigCgt") & bit(SIGUSR2)) != 0) return 12;
    if (::write(input->writeEnd.get(), "echoed\n", 7) != 7) return 13;
    if (readToEnd(output->readEnd.get()) != "echoed\n") return 14;
    const WaitResult ended = waitExit(spawned.pid);
    return ended.state == WaitResult::State::reaped && WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0 ? 0
                                                                                                                 : 15;
  });
  EXPECT_EQ(status, 0);
}

TEST(SpawnProcessEndingWithParent, RefusalsReportTheirStageAndLeaveNoChild) {
  struct Row {
    std::string executable;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    SpawnFailure expected;
  };
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const Row rows[] = {
      {"bin/ls", std::nullopt, {SpawnStage::request, EINVAL}},
      {"/nonexistent/program", std::nullopt, {SpawnStage::spawn, ENOENT}},
      {"/tmp", std::nullopt, {SpawnStage::spawn, EACCES}},
      {"/bin/true", past, {SpawnStage::spawn, ETIMEDOUT}},
  };
  // In a process of its own, so that no other test's child is counted.
  const int status = runInForkedChild([&rows] {
    int step = 0;
    for (const Row& row : rows) {
      ++step;
      SpawnRequest request;
      request.executable = row.executable;
      request.deadline = row.deadline;
      request.endWithParent = true;
      const SpawnResult spawned = spawnProcess(request);
      if (spawned.ok() || *spawned.failure != row.expected) return step;
    }
    // Every child the refusals created has been reaped.
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 10;
  });
  EXPECT_EQ(status, 0);
}

// A parent killed outright takes its child with it when the child was spawned to end with it,
// and only then. This process becomes a subreaper, so an orphaned child is reparented to it and
// its end is waited for here, without polling.
TEST(SpawnProcessEndingWithParent, AChildDiesWithItsKilledParent) {
  for (const std::string mode : {"ending", "surviving"}) {
    const int status = runInForkedChild([&mode] {
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 1;
      auto parent = startWithPipes(SPAWN_TEST_PARENT, {mode});
      if (!parent) return 2;
      const std::string line = readLine(parent->output.get());
      if (line.rfind("child ", 0) != 0) return 3;
      const pid_t child = static_cast<pid_t>(std::stol(line.substr(6)));
      if (::kill(parent->pid, SIGKILL) != 0) return 4;
      if (waitExit(parent->pid).state != WaitResult::State::reaped) return 5;
      // The parent has been reaped, so its child now belongs to this process.
      if (mode == "surviving") {
        if (::waitpid(child, nullptr, WNOHANG) != 0) return 6;  // still running
        ::kill(child, SIGKILL);
      }
      const WaitResult ended = waitExit(child);
      if (ended.state != WaitResult::State::reaped) return 7;
      return WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL ? 0 : 8;
    });
    EXPECT_EQ(status, 0) << mode;
  }
}

}  // namespace
}  // namespace platform::process
