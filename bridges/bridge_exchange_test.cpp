// What both bridges share, checked through each of them on a fake clock: the Safari handler and
// the Chrome host run the same table.
#include "bridges/bridge_exchange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/fs/testing/scoped_private_roots.h"
#include "Platform/fs/testing/spoiled_level.h"
#include "bridges/Marrowly/native_messaging_host.h"
#include "bridges/Quenwick/safari_web_extension_handler.h"
#include "bridges/testing/fake_exchange.h"
#include "bridges/testing/test_extension_context.h"

namespace bridges {
namespace {

using namespace std::chrono_literals;
using kivo::bridges::BridgeError;
using kivo::bridges::BridgeKind;
using kivo::bridges::errorObject;
using platform::webext::ExtensionValue;
using platform::fs::testing::Spoiled;
using testing::FakeExchange;

// Nothing means the file could not be opened, while an empty file gives "". Tests that expect a
// file to exist rely on the difference.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts a 32-bit length, lowest byte first, before the payload. "[0]" has 3 bytes and gets 03 00 00
// 00; a payload of 300 bytes gets 2C 01 00 00, since 300 = 1 * 256 + 44.
std::string frame(std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                    static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  return bytes + std::string(payload);
}

// Brings both bridges to one shape so that a single table of tests can compare them. Safari has no
// process of its own to end, so its exitStatus stays 0.
struct BridgeAnswer {
  std::string text;  // the answer's bytes (Chrome) or its compact JSON (Safari)
  int exitStatus = 0;
};

// Makes a directory the way the exchange makes its own: 0700, with its parents.
void makePrivate(const std::string& path) { ASSERT_TRUE(platform::fs::createPrivateDirectory(path)) << path; }

// One bridge's exchange in a scratch container; the bridge is the parameter's.
class BridgeFixture : public ::testing::Test {
 protected:
  // Makes the container but not the bridge directory, which the exchange creates itself. Tests
  // that place files there before the run call makePrivate(directory()) first. directory() cannot
  // be used in this constructor, because kind() is still pure virtual here.
  BridgeFixture() {
    fake_.container = scratch_ / "container";
    makePrivate(*fake_.container);
  }

  virtual BridgeKind kind() const = 0;
  std::string directory() const {
    return *fake_.container + "/" + std::string(kivo::bridges::bridgeNames(kind()).directoryName);
  }
  std::string file(std::string_view name) const { return directory() + "/" + std::string(name); }

  // Runs one exchange of the bridge under test with `message` (JSON text).
  BridgeAnswer run(const std::string& message) {
    const ExchangeEnvironment environment = fake_.environment();
    // The Chrome host speaks over two descriptors, so files in the scratch directory take the
    // place of its standard input and output. The Safari handler gets a context object instead.
    if (kind() == BridgeKind::chrome) {
      const std::string input = scratch_ / "stdin";
      const std::string output = scratch_ / "stdout";
      writeFile(input, frame(message));
      const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      BridgeAnswer answer;
      answer.exitStatus = marrowly::runNativeMessagingHost(in, out, environment, "group.com.velmora.korvane");
      ::close(in);
      ::close(out);
      const std::string written = readFile(output).value_or("");
      EXPECT_GE(written.size(), 4u);
      // EXPECT_GE does not stop the run, so this guard keeps substr(4) from throwing on output
      // shorter than a prefix.
      if (written.size() >= 4) {
        // Framing the received payload again must give the same four bytes. This fails when the
        // announced length is larger than what follows as well as when it is smaller.
        EXPECT_EQ(written.substr(0, 4), frame(written.substr(4)).substr(0, 4)) << "length prefix";
        answer.text = written.substr(4);
      }
      return answer;
    }
    quenwick::SafariWebExtensionHandler handler(environment, std::string("com.velmora.korvane.quenwick"));
    auto parsed = platform::webext::jsonObject(message);
    EXPECT_TRUE(parsed) << message;
    // A message that does not parse has already failed the expectation above; the default value
    // only lets the run finish.
    auto context = testing::TestExtensionContext::withMessage(parsed.value_or(ExtensionValue()));
    handler.beginRequest(context);
    EXPECT_EQ(context.completions.size(), 1u);
    const auto reply = context.reply();
    // Neither marker is valid JSON, so a missing or unserializable reply shows up as a plain
    // mismatch in the comparison of the calling test.
    return {reply ? platform::webext::jsonData(*reply).value_or("<not JSON>") : "<no reply>", 0};
  }

  // One text serves both bridges, so Safari's reply, once serialized, must equal the error object
  // byte for byte.
  std::string timeoutText() const { return errorObject(BridgeError::responseTimeout); }

  platform::fs::testing::ScratchDir scratch_;
  FakeExchange fake_;
};

class BridgeTest : public BridgeFixture, public ::testing::WithParamInterface<BridgeKind> {
 protected:
  BridgeKind kind() const override { return GetParam(); }
};

TEST_P(BridgeTest, RelaysTheRequestAndTheHostsAnswer) {
  fake_.afterPost(0s, [this] {
    // Checked inside the callback because it runs at the post: the request has to be on disk
    // before the host is woken.
    EXPECT_EQ(readFile(file("request.json")), R"({"n":1,"op":"ping"})");
    writeFile(file("response.json"), R"({"ok":true,"pong":1})");
  });
  const BridgeAnswer answer = run(R"({"n":1,"op":"ping"})");
  EXPECT_EQ(answer.text, R"({"ok":true,"pong":1})");
  EXPECT_EQ(answer.exitStatus, 0);
  EXPECT_EQ(fake_.posts, std::vector<std::string>{std::string(kivo::bridges::bridgeNames(kind()).requestNotification)});
  EXPECT_EQ(fake_.groupsAsked, std::vector<std::string>{"group.com.velmora.korvane"});
  EXPECT_TRUE(fake_.sleeps.empty()) << "a response present at the first poll is taken without sleeping";
  EXPECT_FALSE(std::filesystem::exists(file("response.json")));
  EXPECT_EQ(readFile(file("request.json")), R"({"n":1,"op":"ping"})") << "the request stays";
}

TEST_P(BridgeTest, AStaleResponseIsRemovedNotRelayed) {
  makePrivate(directory());
  // Written before the run, so it is there when the exchange starts. With no new answer scheduled,
  // relaying it would be the only way to avoid the timeout.
  writeFile(file("response.json"), R"({"stale":true})");
  const BridgeAnswer answer = run(R"({"op":"fresh"})");
  EXPECT_EQ(answer.text, timeoutText());
  EXPECT_EQ(answer.exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(file("response.json")));
  EXPECT_EQ(fake_.elapsedAfterPost(), std::chrono::duration_cast<FakeExchange::Duration>(10s));
}

TEST_P(BridgeTest, TheWaitEndsTenSecondsAfterTheNotification) {
  const struct {
    std::chrono::milliseconds writtenAfter;
    // The wait covers times strictly before the deadline. A file that appears at 9960 ms is still
    // read, while one at 10000 ms meets a loop that has already ended.
    bool relayed;
  } cases[] = {{9900ms, true}, {9960ms, true}, {10000ms, false}, {10040ms, false}};
  for (const auto& c : cases) {
    FakeExchange fake;
    fake.container = fake_.container;
    // Gives each case a clock at its start and an empty list of posts, keeping only the container.
    // The callbacks capture the fixture and not the local fake, so they are scheduled after this
    // move.
    fake_ = std::move(fake);
    fake_.afterPost(c.writtenAfter, [this] { writeFile(file("response.json"), R"(["late"])"); });
    const BridgeAnswer answer = run(R"(["q"])");
    EXPECT_EQ(answer.text, c.relayed ? R"(["late"])" : timeoutText()) << c.writtenAfter.count();
    // An upper bound only, because an accepted answer ends the wait early.
    EXPECT_LE(fake_.elapsedAfterPost(), std::chrono::duration_cast<FakeExchange::Duration>(10s));
    std::filesystem::remove(file("response.json"));
  }
}

TEST_P(BridgeTest, WithoutAContainerNothingIsWrittenOrPosted) {
  fake_.container.reset();
  const BridgeAnswer answer = run(R"({"op":"ping"})");
  EXPECT_EQ(answer.text, errorObject(BridgeError::groupContainerUnavailable));
  // A missing container ends the Chrome host with status 1, whereas a timeout ends it with 0, as
  // the tests above show.
  EXPECT_EQ(answer.exitStatus, kind() == BridgeKind::chrome ? 1 : 0);
  EXPECT_TRUE(fake_.posts.empty());
  EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "container"));
}

TEST_P(BridgeTest, MakesTheBridgeDirectoryAndItsFilesPrivate) {
  // Neither "missing" nor "container" exists yet, so the exchange has to create each level on the
  // way to the bridge directory.
  fake_.container = scratch_ / "missing/container";
  fake_.afterPost(0s, [this] { writeFile(file("response.json"), "{}"); });
  const std::string container = *fake_.container;
  (void)run("{}");
  for (const std::string& path : {container, directory()}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
  struct stat info {};
  ASSERT_EQ(::stat(file("request.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_P(BridgeTest, AResponseWrittenInTwoStepsIsTakenWhenTheBridgeAcceptsIt) {
  // At the first poll both bridges read the same cut text. Chrome takes it at once, while Safari
  // refuses it and goes on polling until the whole document is there a second later.
  fake_.afterPost(0s, [this] { writeFile(file("response.json"), R"({"ok":)"); });
  fake_.afterPost(1s, [this] { writeFile(file("response.json"), R"({"ok":true})"); });
  const BridgeAnswer answer = run("{}");
  // Safari waits for a document that parses; Chrome relays whatever reads.
  EXPECT_EQ(answer.text, kind() == BridgeKind::safari ? R"({"ok":true})" : R"({"ok":)");
}

TEST_P(BridgeTest, AnExchangeQueuedBehindAnotherEndsTenSecondsAfterItStarts) {
  makePrivate(directory());
  // Belongs to the exchange that holds the lock. It must survive, which shows that nothing is
  // removed before the lock is taken.
  writeFile(file("response.json"), R"({"other":"exchange"})");
  // Held for the whole run by this same process, so the test relies on the lock conflicting
  // between two separate openings of the file.
  auto held = platform::fs::lockFile(AT_FDCWD, file("exchange.lock"), platform::fs::LockMode::exclusive);
  ASSERT_TRUE(held);
  const BridgeAnswer answer = run(R"({"op":"queued"})");
  EXPECT_EQ(answer.text, timeoutText());
  // Measured from the start, since without a post there is no later moment to count from.
  EXPECT_EQ(fake_.elapsed(), std::chrono::duration_cast<FakeExchange::Duration>(10s));
  EXPECT_TRUE(fake_.posts.empty());
  EXPECT_EQ(readFile(file("response.json")), R"({"other":"exchange"})") << "the other exchange's files are not touched";
  EXPECT_FALSE(std::filesystem::exists(file("request.json")));
}

TEST_P(BridgeTest, TimeSpentQueueingComesOffTheWait) {
  makePrivate(directory());
  const struct {
    std::chrono::milliseconds answeredAfterPost;
    // The lock comes free after 4 s, which leaves 6 s. An answer 5900 ms after the post arrives at
    // 9.9 s and is read; one at 6000 ms falls on the deadline and is not.
    bool relayed;
  } cases[] = {{5900ms, true}, {6000ms, false}};
  for (const auto& c : cases) {
    FakeExchange fake;
    fake.container = fake_.container;
    fake_ = std::move(fake);
    auto held = platform::fs::lockFile(AT_FDCWD, file("exchange.lock"), platform::fs::LockMode::exclusive);
    ASSERT_TRUE(held);
    // Captures `held` by reference, so it has to fire during run(), while this round's lock object
    // still exists.
    fake_.afterStart(4s, [&held] { (void)held->release(); });
    fake_.afterPost(c.answeredAfterPost, [this] { writeFile(file("response.json"), "[1]"); });
    const BridgeAnswer answer = run("[0]");
    EXPECT_EQ(answer.text, c.relayed ? "[1]" : timeoutText()) << c.answeredAfterPost.count();
    EXPECT_LE(fake_.elapsed(), std::chrono::duration_cast<FakeExchange::Duration>(10s));
    std::filesystem::remove(file("response.json"));
  }
}

TEST_P(BridgeTest, ALockFreedWhenTheTenSecondsAreOverIsNotTaken) {
  makePrivate(directory());
  const struct {
    std::chrono::milliseconds freedAfter;
    // Freed at 9960 ms, the lock is taken with at most 40 ms left. That is enough, because the
    // answer is written at the post and the first read comes without a sleep. At 10000 ms the time
    // check ends the queueing before another try.
    bool posted;
  } cases[] = {{9960ms, true}, {10000ms, false}};
  for (const auto& c : cases) {
    FakeExchange fake;
    fake.container = fake_.container;
    fake_ = std::move(fake);
    auto held = platform::fs::lockFile(AT_FDCWD, file("exchange.lock"), platform::fs::LockMode::exclusive);
    ASSERT_TRUE(held);
    fake_.afterStart(c.freedAfter, [&held] { (void)held->release(); });
    fake_.afterPost(0s, [this] { writeFile(file("response.json"), "[2]"); });
    const BridgeAnswer answer = run("[0]");
    EXPECT_EQ(answer.text, c.posted ? "[2]" : timeoutText()) << c.freedAfter.count();
    // Tells a lock that was never taken from one taken too late to get an answer: both would give
    // the timeout text, but only the second would post.
    EXPECT_EQ(fake_.posts.size(), c.posted ? 1u : 0u) << c.freedAfter.count();
    std::filesystem::remove(file("response.json"));
  }
}

// The returned names end up in the test names, so a failure says which bridge it belongs to.
INSTANTIATE_TEST_SUITE_P(BothBridges, BridgeTest, ::testing::Values(BridgeKind::safari, BridgeKind::chrome),
                         [](const auto& info) { return info.param == BridgeKind::safari ? "Safari" : "Chrome"; });

// A bridge directory that is not private to this user, or that lies under a level that is not,
// is no container: the browser gets "group_container_unavailable", the host application is not
// woken, and nothing is written where the level leads. The level is spoiled at the bridge
// directory itself and at the group containers above it (under the data root of the
// environment, from which every level is judged).
enum class Height { bridgeDirectory, groupContainers };

class BridgeRefusalTest : public BridgeFixture,
                          public ::testing::WithParamInterface<std::tuple<BridgeKind, Spoiled, Height>> {
 protected:
  BridgeKind kind() const override { return std::get<0>(GetParam()); }
  Spoiled spoiled() const { return std::get<1>(GetParam()); }
  Height height() const { return std::get<2>(GetParam()); }
};

TEST_P(BridgeRefusalTest, ARefusedLevelGetsNoRequestAndNoNotification) {
  // A directory owned by another user cannot be set up without root, so those cases are skipped
  // instead of failing on an ordinary account.
  if (!platform::fs::testing::canSpoil(spoiled())) GTEST_SKIP() << platform::fs::testing::kForeignNeedsRoot;
  const platform::fs::testing::ScopedPrivateRoots roots(scratch_ / "roots");
  std::string spoiledPath = directory();
  // At this height the container itself lies below the spoiled level. The bridge directory is then
  // two levels beneath it, and the refusal has to come from a level further up.
  if (height() == Height::groupContainers) {
    // Made private first, so that "group-containers" is the level that causes the refusal and not
    // the data root above it.
    makePrivate(roots.dataRoot());
    spoiledPath = roots.dataRoot() + "/group-containers";
    fake_.container = spoiledPath + "/group.com.velmora.korvane";
  }
  const platform::fs::testing::SpoiledLevel level =
      platform::fs::testing::spoilLevel(spoiled(), spoiledPath, scratch_ / "elsewhere");
  // An answer is ready for a post that must not happen. If the level were accepted, the run would
  // return "{}" instead of the error.
  fake_.afterPost(0s, [this] { writeFile(file("response.json"), "{}"); });
  const BridgeAnswer answer = run(R"({"op":"ping"})");
  EXPECT_EQ(answer.text, errorObject(BridgeError::groupContainerUnavailable));
  EXPECT_EQ(answer.exitStatus, kind() == BridgeKind::chrome ? 1 : 0);
  EXPECT_TRUE(fake_.posts.empty());
  // Looks at the place the spoiled level leads to, because a request written through a link would
  // land there and not under the bridge directory's own name.
  EXPECT_TRUE(std::filesystem::is_empty(level.reached)) << "nothing is written through " << level.path;
}

INSTANTIATE_TEST_SUITE_P(
    BothBridges, BridgeRefusalTest,
    ::testing::Combine(::testing::Values(BridgeKind::safari, BridgeKind::chrome),
                       ::testing::Values(Spoiled::linked, Spoiled::open, Spoiled::foreign),
                       ::testing::Values(Height::bridgeDirectory, Height::groupContainers)),
    [](const auto& info) {
      // Googletest wants these names unique and made of letters, digits and underscores. Joining
      // all three parts keeps the 2 * 3 * 2 = 12 combinations apart.
      return std::string(std::get<0>(info.param) == BridgeKind::safari ? "Safari" : "Chrome") +
             platform::fs::testing::nameOf(std::get<1>(info.param)) +
             (std::get<2>(info.param) == Height::bridgeDirectory ? "BridgeDirectory" : "GroupContainers");
    });

// Two exchanges of one bridge at once, on the real clock: each gets the answer to its own message.
TEST(BridgeOverlap, TwoThreadsEachGetTheirOwnReply) {
  platform::fs::testing::ScratchDir scratch;
  const std::string directory = scratch / "container/chrome-host";
  makePrivate(directory);
  std::mutex mutex;
  std::condition_variable posted;
  // Counts posts not yet handled, so one that arrives while the host is busy is not lost. The
  // mutex guards it, since the exchanges post from their own threads.
  int pending = 0;
  // Keeps the real clock and sleep but replaces the container and the poster, so the test stays
  // inside the scratch directory and wakes only its own host thread.
  ExchangeEnvironment environment = ExchangeEnvironment::system();
  environment.container = [&](std::string_view) -> std::optional<std::string> { return scratch / "container"; };
  environment.post = [&](std::string_view) {
    const std::lock_guard lock(mutex);
    ++pending;
    posted.notify_one();
  };
  // The host: echoes each request a little later, as a slow host application would.
  std::thread host([&] {
    // Ends after two posts, one for each exchange, which is what lets host.join() return.
    for (int answered = 0; answered < 2; ++answered) {
      std::unique_lock lock(mutex);
      posted.wait(lock, [&] { return pending > 0; });
      --pending;
      // Released before the slow part, so a post from the other exchange would not be held back by
      // this mutex.
      lock.unlock();
      // Leaves time for a second exchange to overwrite request.json if the lock did not keep it
      // out; the first exchange would then get the wrong echo.
      std::this_thread::sleep_for(100ms);
      const std::string request = readFile(directory + "/request.json").value_or("");
      // Written under another name and renamed into place, because Chrome takes the first bytes it
      // reads and must not see half an answer.
      writeFile(directory + "/.response.tmp", "{\"echo\":" + request + "}");
      std::filesystem::rename(directory + "/.response.tmp", directory + "/response.json");
    }
  });
  std::string answers[2];
  std::thread exchanges[2];
  for (int i = 0; i < 2; ++i) {
    // `i` is copied because the loop changes it while the threads run. The rest is shared by
    // reference and outlives them, as they are joined below.
    exchanges[i] = std::thread([&, i] {
      const std::string input = scratch / ("stdin" + std::to_string(i));
      const std::string output = scratch / ("stdout" + std::to_string(i));
      writeFile(input, frame("{\"from\":" + std::to_string(i) + "}"));
      const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      (void)marrowly::runNativeMessagingHost(in, out, environment, "group.com.velmora.korvane");
      ::close(in);
      ::close(out);
      // Drops the four length bytes. Each thread writes its own element, and the elements are read
      // only after the joins, so no lock is needed.
      answers[i] = readFile(output).value_or("").substr(4);
    });
  }
  for (auto& exchange : exchanges) exchange.join();
  host.join();
  // Either exchange may get the lock first; the expectations hold in both orders because each
  // names the sender of its own message.
  EXPECT_EQ(answers[0], R"({"echo":{"from":0}})");
  EXPECT_EQ(answers[1], R"({"echo":{"from":1}})");
}

}  // namespace
}  // namespace bridges
