// The browser bridges end to end: the built `marrowly` framed as Chromium frames messages (the
// extension's origin its only argument) and the Safari handler driven through a test context,
// with `korvane bridge serve` answering as the host application, all in one session's data and
// runtime directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/defaults/distributed_notification_center.h"
#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"
#include "bridges/Quenwick/safari_web_extension_handler.h"
#include "bridges/testing/test_extension_context.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;
using platform::webext::ExtensionValue;

// The letters between the scheme and the last slash are the id that the manifest test installs
// with, and that test expects this exact string, slash included, as the single entry of
// allowed_origins. Change the two together.
constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

std::string marrowlyExecutable() {
  return KorvaneSession::bundle() + "/Contents/Helpers/Marrowly.app/Contents/MacOS/marrowly";
}

// Puts a four-byte length, lowest byte first, before the payload: 1048575 is 0xFFFFF and becomes
// FF FF 0F 00. A given `announced` replaces the length in the header, while the payload is still
// written whole.
std::string frame(std::string_view payload, std::optional<std::uint32_t> announced = std::nullopt) {
  const std::uint32_t length = announced.value_or(static_cast<std::uint32_t>(payload.size()));
  // The braces build the string from a list of four characters, so zero bytes count too and the
  // header is four bytes long even for a short payload.
  std::string bytes{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                    static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  return bytes + std::string(payload);
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, which lets a caller poll for one that
// does not exist yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Folds both ways of ending into one number, as a shell does: an exit code stays as it is, and
// death by SIGKILL (9) becomes 137. Call it once per child, since a reaped process has no status
// left to collect.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `korvane bridge serve` running in the session until it has answered its count or is stopped.
class BridgeServer {
 public:
  // Blocks until the server has written its first line. If that line is not "ready", or the
  // process ends without one, the object is still built and ready() returns false, so tests assert
  // it before they start a host.
  BridgeServer(const KorvaneSession& session, std::vector<std::string> options) {
    auto out = process::makePipe();
    auto err = process::makePipe();
    if (!out || !err) throw std::runtime_error("no pipes");
    process::SpawnRequest request;
    request.executable = KorvaneSession::korvaneExecutable();
    request.arguments = {"bridge", "serve"};
    request.arguments.insert(request.arguments.end(), options.begin(), options.end());
    request.environment = session.environment();
    request.standardOutput = out->writeEnd.get();
    request.standardError = err->writeEnd.get();
    const process::SpawnResult spawned = process::spawnProcess(request);
    if (!spawned.ok()) throw std::runtime_error("korvane could not be started");
    pid_ = spawned.pid;
    // The child has its own copies of the write ends. As long as this process held one open, a
    // read to the end of the pipe would not finish, even after the child had exited.
    out->writeEnd.reset();
    err->writeEnd.reset();
    output_ = std::move(out->readEnd);
    errors_ = std::move(err->readEnd);
    ready_ = process::testing::readLine(output_.get()) == "ready\n";
  }
  // Covers a test that leaves early on a failed ASSERT: the server is stopped and reaped here.
  // After finish() the pid is -1 and nothing is signalled.
  ~BridgeServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitFor(pid_);
    }
  }
  bool ready() const { return ready_; }
  // Waits for the end after the last answer; the rest of standard output and the exit status.
  std::pair<int, std::string> finish() {
    // Reading comes before waiting. A server blocked on a full pipe could not exit, so waiting
    // first could hang both sides.
    std::string rest = process::testing::readToEnd(output_.get());
    const int status = waitFor(pid_);
    // Once reaped, the number may be given to another process, so the destructor must not signal
    // it.
    pid_ = -1;
    return {status, rest};
  }
  std::string errors() { return process::testing::readToEnd(errors_.get()); }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  platform::fs::UniqueFd output_;
  platform::fs::UniqueFd errors_;
};

// The -1 defaults mark a run that never got going, so a test that expects a real exit status fails
// on them. `inputOffset` is also -1 when the input was a pipe, which has no offset.
struct HostRun {
  int exitStatus = -1;
  std::string output;
  std::string errors;
  off_t inputOffset = -1;
};

// Runs marrowly as Chromium does, with `input` as its standard input (a descriptor the caller
// owns: a regular file or a pipe's read end).
HostRun runMarrowly(const KorvaneSession& session, int input) {
  HostRun run;
  auto out = process::makePipe();
  auto err = process::makePipe();
  if (!out || !err) return run;
  process::SpawnRequest request;
  request.executable = marrowlyExecutable();
  request.arguments = {kOrigin};
  request.environment = session.environment();
  request.standardInput = input;
  request.standardOutput = out->writeEnd.get();
  request.standardError = err->writeEnd.get();
  const process::SpawnResult spawned = process::spawnProcess(request);
  if (!spawned.ok()) {
    ADD_FAILURE() << "marrowly could not be started";
    return run;
  }
  out->writeEnd.reset();
  err->writeEnd.reset();
  // Both outputs are drained at the same time. If they were read one after the other, marrowly
  // could block on the full pipe nobody was reading and never close the first. The join must come
  // before `run` is returned, because the thread writes into it.
  std::thread errors([&] { run.errors = process::testing::readToEnd(err->readEnd.get()); });
  run.output = process::testing::readToEnd(out->readEnd.get());
  errors.join();
  run.exitStatus = waitFor(spawned.pid);
  // marrowly's standard input shares its file offset with this descriptor, so the position left
  // after it exits shows how many bytes it took from a regular file.
  run.inputOffset = ::lseek(input, 0, SEEK_CUR);
  return run;
}

// Uses a regular file, not a pipe, so that the offset can be checked afterwards. The path is the
// same for each call in a session, so runs that overlap need input files of their own.
HostRun runMarrowlyWithFile(const KorvaneSession& session, std::string_view input) {
  const std::string path = session.root() + "/marrowly-stdin";
  writeFile(path, input);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  HostRun run = runMarrowly(session, fd);
  ::close(fd);
  return run;
}

TEST(BridgeEndToEnd, TheLargestMessageIsRelayedThroughKorvane) {
  KorvaneSession session;
  BridgeServer server(session, {"--browser", "chrome", "--count", "1"});
  ASSERT_TRUE(server.ready());
  // Two quotes around 1048573 letters make a valid JSON string of 1048575 bytes, one below 1 MiB.
  // The next test sends one byte more and is refused.
  std::string message = "\"" + std::string(0xFFFFF - 2, 'x') + "\"";
  ASSERT_EQ(message.size(), 1048575u);
  // The file holds 4 + 1048575 + 5 = 1048584 bytes, and the offset must stop at 1048579, before
  // "after". A host that read ahead into a buffer would fail here.
  const HostRun run = runMarrowlyWithFile(session, frame(message) + "after");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output.size(), 4 + message.size());
  // Without --reply the server sends the request back as its answer. Comparing inside EXPECT_TRUE
  // keeps a mismatch from printing two strings of a megabyte each.
  EXPECT_TRUE(run.output == frame(message)) << "the request's bytes come back";
  EXPECT_EQ(run.inputOffset, static_cast<off_t>(4 + message.size())) << "nothing after the message is read";
  EXPECT_EQ(run.errors, "");
  const auto [status, report] = server.finish();
  EXPECT_EQ(status, 0);
  EXPECT_NE(report.find("answered: 1"), std::string::npos) << report;
}

TEST(BridgeEndToEnd, AnOversizedMessageIsRefusedAfterItsHeader) {
  KorvaneSession session;
  // No server is running, so the refusal has to come from marrowly itself, and the offset of 4
  // shows that it decided on the header alone. The caller still gets a well-formed framed error,
  // although the exit status is 1.
  const HostRun run = runMarrowlyWithFile(session, frame(std::string(1048576, 'x')));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output, frame(R"({"ok":false,"error":"stdin_read_failed"})"));
  EXPECT_EQ(run.inputOffset, 4);
  EXPECT_EQ(run.errors, "");
}

TEST(BridgeEndToEnd, AMessageArrivingInPiecesIsAssembledAndAFileReplyRelayed) {
  KorvaneSession session;
  const std::string reply = session.root() + "/reply.json";
  writeFile(reply, "{\"from\":\"file\"}");
  // With --reply the answer is the file's content, not an echo, so the request and the reply can
  // be told apart below.
  BridgeServer server(session, {"--browser", "chrome", "--count", "1", "--reply", reply});
  ASSERT_TRUE(server.ready());
  auto pipe = process::makePipe();
  ASSERT_TRUE(pipe);
  const std::string bytes = frame(R"({"pieces":[1,2,3]})");
  // Three bytes at a time split even the header: the first write carries three of its four bytes.
  // The 18-byte payload makes a 22-byte frame, sent as seven writes of three and a last one of
  // one, which is why the size is clamped.
  std::thread writer([&] {
    for (std::size_t offset = 0; offset < bytes.size(); offset += 3) {
      (void)process::writeWithoutSigpipe(pipe->writeEnd.get(), bytes.data() + offset,
                                         std::min<std::size_t>(3, bytes.size() - offset));
      std::this_thread::sleep_for(5ms);
    }
    // The port stays open, as Chromium keeps it: marrowly must not wait for its end.
  });
  const HostRun run = runMarrowly(session, pipe->readEnd.get());
  writer.join();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, frame("{\"from\":\"file\"}"));
  // The request file holds the payload without its length header, which shows that the pieces were
  // joined before being passed on.
  EXPECT_EQ(
      readFile(session.dataHome() + "/korvane/group-containers/group.com.velmora.korvane/chrome-host/request.json"),
      R"({"pieces":[1,2,3]})");
}

TEST(BridgeEndToEnd, TwoHostProcessesAtOnceEachGetTheirOwnReply) {
  KorvaneSession session;
  // Holding back the answers for half a second makes the two hosts overlap. Each payload carries
  // its host's number and is echoed, so swapped replies would show as the wrong number.
  BridgeServer server(session, {"--browser", "chrome", "--count", "2", "--delay", "0.5"});
  ASSERT_TRUE(server.ready());
  HostRun runs[2];
  std::thread hosts[2];
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread writes to its own
    // element of `runs` and its own input file, so they need no lock, and the results are read
    // only after both joins.
    hosts[i] = std::thread([&, i] {
      const std::string path = session.root() + "/stdin" + std::to_string(i);
      writeFile(path, frame("{\"host\":" + std::to_string(i) + "}"));
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      runs[i] = runMarrowly(session, fd);
      ::close(fd);
    });
  }
  for (auto& host : hosts) host.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i].exitStatus, 0);
    EXPECT_EQ(runs[i].output, frame("{\"host\":" + std::to_string(i) + "}"));
  }
  EXPECT_EQ(server.finish().first, 0);
}

// The second host queues behind the first, which the slow host application answers after 6 s;
// the time queued comes off its 10 s, so it gives up about 10 s after it started, not 16.
TEST(BridgeEndToEnd, AQueuedHostProcessEndsAboutTenSecondsAfterItStarts) {
  KorvaneSession session;
  // With --count 1 the server is done after the first host's answer, so the queued request finds
  // nobody to answer it and can only run out of time.
  BridgeServer server(session, {"--browser", "chrome", "--count", "1", "--delay", "6"});
  ASSERT_TRUE(server.ready());
  const std::string request =
      session.dataHome() + "/korvane/group-containers/group.com.velmora.korvane/chrome-host/request.json";
  HostRun first;
  std::thread firstHost([&] {
    const std::string path = session.root() + "/stdin-first";
    writeFile(path, frame(R"({"host":"first"})"));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    first = runMarrowly(session, fd);
    ::close(fd);
  });
  // The first host's payload in the request file shows that its exchange is under way, so the host
  // started next really does queue. The 5 s limit ends the polling if that never happens, and the
  // checks below then report it.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (readFile(request) != R"({"host":"first"})" && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }

  const auto started = std::chrono::steady_clock::now();
  const HostRun queued = runMarrowlyWithFile(session, frame(R"({"host":"queued"})"));
  const auto took = std::chrono::steady_clock::now() - started;
  firstHost.join();
  EXPECT_EQ(first.output, frame(R"({"host":"first"})"));
  // A timeout still counts as a delivered reply: marrowly exits with 0 and frames the error,
  // unlike the oversized message, which ends with 1.
  EXPECT_EQ(queued.exitStatus, 0);
  EXPECT_EQ(queued.output, frame(R"({"ok":false,"error":"response_timeout"})"));
  // The bounds separate the two possible behaviours: one limit for queueing and waiting ends near
  // 10 s, while a limit restarted after the 6 s queue would end near 16 s, past the upper bound.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 14s) << "the wait for the lock comes off the 10 s";
  EXPECT_EQ(server.finish().first, 0);
}

TEST(BridgeEndToEnd, TheSafariHandlerGetsKorvanesAnswer) {
  KorvaneSession session;
  const std::string reply = session.root() + "/reply.json";
  writeFile(reply, R"({"ok":true,"url":"https:\/\/example.com\/"})");
  // The reply is named as a person may name a file: through a link to it.
  std::filesystem::create_symlink(reply, session.root() + "/reply-link.json");
  BridgeServer server(session, {"--browser", "safari", "--count", "1", "--reply", session.root() + "/reply-link.json"});
  ASSERT_TRUE(server.ready());
  // Starts from the system's environment and replaces the container lookup and the posting of
  // notifications, so that the handler meets `bridge serve` in this session's directories.
  bridges::ExchangeEnvironment environment = bridges::ExchangeEnvironment::system();
  const std::string container = session.dataHome() + "/korvane/group-containers/group.com.velmora.korvane";
  environment.container = [container](std::string_view) -> std::optional<std::string> { return container; };
  const std::string notifications = session.runtimeDirectory() + "/korvane/notifications";
  environment.post = [notifications](std::string_view name) {
    auto center = platform::defaults::DistributedNotificationCenter::open(notifications);
    // A fatal assertion in a lambda leaves only the lambda. It keeps the post below from using a
    // missing center, but the test body carries on.
    ASSERT_TRUE(center);
    EXPECT_TRUE(center->post(name));
  };
  const bridges::quenwick::SafariWebExtensionHandler handler(environment, std::string("com.velmora.korvane.quenwick"));
  auto context = bridges::testing::TestExtensionContext::withMessage(
      ExtensionValue::dictionary({{"tab", ExtensionValue("https://a.example/")}}));
  handler.beginRequest(context);
  // Nothing waits between the call and this check, so beginRequest must have completed the
  // context, exactly once, by the time it returns.
  ASSERT_EQ(context.completions.size(), 1u);
  EXPECT_EQ(context.reply(), ExtensionValue::dictionary(
                                 {{"ok", ExtensionValue(true)}, {"url", ExtensionValue("https://example.com/")}}));
  // Slashes are escaped in the file although the message had plain ones. In the other direction,
  // the reply's escaped slashes reach the extension as plain ones.
  EXPECT_EQ(readFile(container + "/safari-host/request.json"), R"({"tab":"https:\/\/a.example\/"})");
  EXPECT_FALSE(std::filesystem::exists(container + "/safari-host/response.json"));
  EXPECT_EQ(server.finish().first, 0);
}

TEST(BridgeEndToEnd, InstallsTheChromeHostManifest) {
  KorvaneSession session;
  const std::string profile = session.root() + "/chromium-profile";
  const KorvaneRun run = session.run({"--json", "bridge", "install-chrome-host", "--extension-id",
                                      "abcdefghijklmnopabcdefghijklmnop", "--user-data-dir", profile});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  // Chromium finds a native host by file name, so the file must be called after the host's name
  // with .json added, in NativeMessagingHosts under the profile.
  const std::string manifestPath = profile + "/NativeMessagingHosts/com.velmora.korvane.marrowly.json";
  EXPECT_EQ(*run.json().find("manifest")->asString(), manifestPath);
  const support::json::Value manifest = support::json::parse(readFile(manifestPath));
  EXPECT_EQ(*manifest.find("name")->asString(), "com.velmora.korvane.marrowly");
  EXPECT_EQ(*manifest.find("type")->asString(), "stdio");
  // Both sides are resolved first, so links or dots in either path do not matter. The check for a
  // leading slash is separate because Chromium on Linux accepts only an absolute path, and
  // resolving would hide a relative one.
  EXPECT_EQ(std::filesystem::canonical(*manifest.find("path")->asString()),
            std::filesystem::canonical(marrowlyExecutable()));
  EXPECT_EQ(manifest.find("path")->asString()->front(), '/');
  EXPECT_EQ(*manifest.find("allowed_origins"),
            support::json::Value(support::json::Value::Array{support::json::Value(kOrigin)}));

  // Without --user-data-dir the manifest goes to the session's own Chromium configuration
  // directory. The id is made of the last letter allowed.
  const KorvaneRun defaulted =
      session.run({"bridge", "install-chrome-host", "--extension-id", "pppppppppppppppppppppppppppppppp"});
  ASSERT_EQ(defaulted.exitStatus, 0) << defaulted.standardError;
  EXPECT_TRUE(std::filesystem::exists(session.root() +
                                      "/config/chromium/NativeMessagingHosts/com.velmora.korvane.marrowly.json"));

  // Each id breaks one rule: a letter past p, 16 letters instead of 32, upper case, and 33
  // letters. All must end with 64, the usual status for wrong usage.
  for (const char* id : {"abcdefghijklmnopabcdefghijklmnoq", "abcdefghijklmnop", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP",
                         "abcdefghijklmnopabcdefghijklmnopa"}) {
    const KorvaneRun refused = session.run({"bridge", "install-chrome-host", "--extension-id", id});
    EXPECT_EQ(refused.exitStatus, 64) << id;
    EXPECT_NE(refused.standardError.find("32 letters from a to p"), std::string::npos) << refused.standardError;
  }
}

TEST(BridgeEndToEnd, ServeRefusesBadOptions) {
  KorvaneSession session;
  // In turn: no browser, an unknown browser, a negative delay and a count of zero. The first entry
  // spells out its type so that the compiler can work out the type of the list.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"bridge", "serve"},
                                                    {"bridge", "serve", "--browser", "firefox"},
                                                    {"bridge", "serve", "--browser", "chrome", "--delay", "-1"},
                                                    {"bridge", "serve", "--browser", "chrome", "--count", "0"}}) {
    EXPECT_EQ(session.run(arguments).exitStatus, 64) << arguments.back();
  }
  // The command line is well formed here and only the reply file is absent, so the status is 1,
  // not the usage status 64.
  const KorvaneRun missing =
      session.run({"bridge", "serve", "--browser", "chrome", "--reply", session.root() + "/absent.json"});
  EXPECT_EQ(missing.exitStatus, 1);
}

}  // namespace
}  // namespace korvane::testing
