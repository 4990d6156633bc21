// The two app-group stores used by several real processes at once, outside the test harness,
// on one scratch container: no process may lose another's write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KivoTransport/queue/approval_decision_store.h"
#include "KivoTransport/queue/intent_transport_queue_store.h"
#include "Platform/defaults/defaults_locations.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/test_child.h"

namespace kivo::transport {
namespace {

using namespace std::chrono_literals;
using platform::process::testing::RunningChild;

class QueueStoreProcessTest : public ::testing::Test {
 protected:
  platform::appgroup::StandardDirectories directories() const {
    platform::appgroup::StandardDirectories dirs;
    dirs.home = scratch.path();
    dirs.userData = scratch / "data";
    dirs.temporary = scratch / "tmp";
    return dirs;
  }
  std::string container() const { return *directories().groupContainer("group.com.velmora.korvane"); }
  std::shared_ptr<platform::defaults::UserDefaults> suite() const {
    return std::make_shared<platform::defaults::UserDefaults>(
        *platform::defaults::DefaultsLocations{directories(), "test"}.suiteDocument("group.com.velmora.korvane"));
  }

  RunningChild start(std::vector<std::string> arguments) {
    std::optional<RunningChild> child = platform::process::testing::startWithPipes(
        QUEUE_STORE_PEER, std::move(arguments),
        {"HOME=" + scratch.path(), "XDG_DATA_HOME=" + (scratch / "data"), "TMPDIR=" + (scratch / "tmp"),
         "XDG_RUNTIME_DIR=" + (scratch / "run")});
    EXPECT_TRUE(child);
    child->input.reset();
    return std::move(*child);
  }

  // The child's output once it has exited with status 0; a child still running after a
  // minute is killed and fails the test.
  static std::string finish(RunningChild& child) {
    auto result = platform::process::waitExitUntil(child.pid, std::chrono::steady_clock::now() + 60s);
    if (result.state != platform::process::WaitResult::State::reaped) {
      ::kill(child.pid, SIGKILL);
      platform::process::waitExit(child.pid);
      ADD_FAILURE() << "a store process did not finish";
      return {};
    }
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.status;
    return platform::process::testing::readToEnd(child.output.get());
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
  }

  platform::fs::testing::ScratchDir scratch;
};

TEST_F(QueueStoreProcessTest, EveryEnqueuedIntentIsDrainedExactlyOnce) {
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  const std::string stopFile = scratch / "stop";
  std::vector<RunningChild> drainers;
  for (int i = 0; i < 2; ++i) drainers.push_back(start({"drain", stopFile}));
  std::vector<RunningChild> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(start({"enqueue", std::to_string(w * kEach), std::to_string(kEach)}));
  for (RunningChild& writer : writers) finish(writer);
  ::close(::open(stopFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));

  std::map<std::string, int> taken;
  for (RunningChild& drainer : drainers) {
    for (const std::string& line : lines(finish(drainer))) ++taken[line];
  }
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kWriters * kEach));
  for (int n = 0; n < kWriters * kEach; ++n) EXPECT_EQ(taken["/id-" + std::to_string(n)], 1) << n;
  EXPECT_EQ(KivoIntentTransportQueueStore(suite()).pendingCount(), 0);

  struct stat info {};
  ASSERT_EQ(::stat((container() + "/kivo-intent-queue.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(QueueStoreProcessTest, StagedDecisionsStayUntilAcknowledgedAndNoneReturns) {
  constexpr int kEach = 24;
  RunningChild first = start({"stage", "left", std::to_string(kEach)});
  RunningChild second = start({"stage", "right", std::to_string(kEach)});
  std::vector<std::string> reported = lines(finish(first));
  for (std::string& line : lines(finish(second))) reported.push_back(std::move(line));

  std::vector<std::string> kept;
  std::vector<std::string> acked;
  for (const std::string& line : reported) {
    EXPECT_FALSE(line.starts_with("fault")) << line;
    if (line.starts_with("kept ")) kept.push_back(line.substr(5));
    if (line.starts_with("acked ")) acked.push_back(line.substr(6));
  }
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(acked.size(), static_cast<std::size_t>(kEach));

  KivoApprovalDecisionStore store(suite());
  std::vector<std::string> listed;
  for (const KivoStagedApprovalDecision& decision : store.stagedApprovalDecisions(support::Date::now())) {
    listed.push_back(decision.resolution.approvalId);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listed, kept);
}

// A suite whose document outgrew what its readers take would read as empty in every process,
// and the next write would start it afresh: every queued intent and every other key of the
// group lost. A large archive and a large chat no longer make one.
TEST_F(QueueStoreProcessTest, AChatThatWouldOutgrowTheSuiteIsRefusedAndEveryKeyStaysReadable) {
  auto defaults = suite();
  KivoIntentTransportQueueStore queue(defaults);
  // A 6 MB unreadable snapshot, archived by the next read of the queue.
  ASSERT_TRUE(defaults->set(KivoIntentTransportQueueStore::queueKey,
                            platform::defaults::DefaultsValue(support::Bytes(6 * 1000 * 1000, '{'))));
  EXPECT_EQ(queue.pendingCount(), 0);
  ASSERT_TRUE(queue.hasArchivedCommands());
  queue.enqueueCommand("queued before", KivoIntentTransportSource::macShortcut, support::Uuid::random());
  const KivoPlatformApprovalResolution resolution{"approval-1", true, std::nullopt,
                                                  KivoApprovalDecisionSource::notification, std::nullopt};
  ASSERT_TRUE(KivoApprovalDecisionStore(defaults).stageApprovalDecision(resolution, support::Uuid::random(),
                                                                        support::Date::now()));
  ASSERT_TRUE(defaults->set("kivo_widget_snapshot_v1", platform::defaults::DefaultsValue(support::Bytes(8, 'w'))));
  const platform::defaults::DefaultsValue::Dictionary before = defaults->dictionaryRepresentation();
  ASSERT_EQ(before.size(), 4u);

  // Another process queues a 7.5 MB chat: its id comes back, the suite stays as it was.
  RunningChild writer = start({"chat", "7500000"});
  const std::vector<std::string> written = lines(finish(writer));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("id ")) << written[0];
  EXPECT_EQ(suite()->dictionaryRepresentation(), before);

  // A third process reads every key.
  RunningChild reader = start({"report"});
  std::vector<std::string> expected{"pending 1", "archived yes", "staged 1"};
  for (const auto& [key, value] : before) expected.push_back("key " + key);
  EXPECT_EQ(lines(finish(reader)), expected);
  const std::vector<KivoIntentTransportEnvelope> pending = KivoIntentTransportQueueStore(suite()).pendingEnvelopes();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].commandText(), "/queued before");
}

// A process stopped while it holds the queue's lock freezes no other: after the lock wait the
// operation goes on without the lock, as when the lock cannot be taken.
TEST_F(QueueStoreProcessTest, ALockHeldByAStoppedProcessIsWaitedForOnlyWithinTheBound) {
  RunningChild holder = start({"hold"});
  // Ended however the test ends: it never lets go of the lock by itself.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      platform::process::waitExit(pid);
    }
  } reaper{holder.pid};
  ASSERT_EQ(platform::process::testing::readLine(holder.output.get()), "held\n");
  ASSERT_EQ(::kill(holder.pid, SIGSTOP), 0);

  KivoQueueLockPlace place{"group.com.velmora.korvane", [] { return false; }, [this] { return directories(); },
                           [this] { return scratch / "run"; }, std::chrono::milliseconds(200)};
  KivoIntentTransportQueueStore queue(suite(), {&support::SystemClock::shared(), place});
  queue.enqueueCommand("while stopped", KivoIntentTransportSource::macShortcut, support::Uuid::random());
  EXPECT_EQ(queue.pendingCount(), 1);
  KivoApprovalDecisionStore approvals(suite(), {&support::SystemClock::shared(), place});
  const KivoPlatformApprovalResolution resolution{"approval-1", true, std::nullopt,
                                                  KivoApprovalDecisionSource::notification, std::nullopt};
  EXPECT_TRUE(approvals.stageApprovalDecision(resolution, support::Uuid::random(), support::Date::now()));
  EXPECT_EQ(approvals.stagedApprovalDecisions(support::Date::now()).size(), 1u);
}

}  // namespace
}  // namespace kivo::transport
