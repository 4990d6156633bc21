/*
 * Checks the host end to end on real files, and its framing on pipes. The fixture gives the host a
 * scratch container and a fake exchange whose callbacks play the host application, writing a
 * response after the notification is posted. Each run then yields the exit status, the framed
 * output and the position where the input was left, which shows how much was read. Separate tests
 * cover the argument forms and reads and writes that arrive in pieces.
 */
#include "bridges/Marrowly/native_messaging_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "bridges/testing/fake_exchange.h"

namespace bridges::marrowly {
namespace {

using namespace std::chrono_literals;
using kivo::bridges::BridgeError;
using kivo::bridges::errorObject;

// An announced length replaces the real one, which makes frames whose header and payload disagree.
// Normally "{}" becomes 02 00 00 00 followed by the two characters.
std::string frame(std::string_view payload, std::optional<std::uint32_t> announced = std::nullopt) {
  const std::uint32_t length = announced.value_or(static_cast<std::uint32_t>(payload.size()));
  std::string bytes{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                    static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  return bytes + std::string(payload);
}

// A missing file gives nothing and an empty file an empty string, so the tests can tell the two
// apart.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct HostRun {
  int exitStatus = -1;
  std::string output;
  off_t inputOffset = -1;  // where standard input was left
};

class NativeMessagingHostTest : public ::testing::Test {
 protected:
  NativeMessagingHostTest() {
    fake_.container = scratch_ / "container";
    EXPECT_TRUE(platform::fs::createPrivateDirectory(*fake_.container));
  }

  // Dereferences the container, so it must not be called after a test has reset it.
  std::string file(std::string_view name) const { return *fake_.container + "/chrome-host/" + std::string(name); }

  // Runs the host with `input` as a regular-file standard input.
  HostRun run(std::string_view input) {
    // A regular file has an offset that can be queried after the run; a pipe has none.
    writeFile(scratch_ / "stdin", input);
    const int in = ::open((scratch_ / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
    // Truncated on each run, so cases looped within one test don't see each other's output.
    const int out = ::open((scratch_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    HostRun result;
    result.exitStatus = runNativeMessagingHost(in, out, fake_.environment(), "group.com.velmora.korvane");
    // Must be asked before the descriptor is closed.
    result.inputOffset = ::lseek(in, 0, SEEK_CUR);
    ::close(in);
    ::close(out);
    result.output = readFile(scratch_ / "stdout").value_or("");
    return result;
  }

  platform::fs::testing::ScratchDir scratch_;
  testing::FakeExchange fake_;
};

TEST_F(NativeMessagingHostTest, RefusedInputGetsTheFixedAnswerWithoutReadingFurther) {
  // 1,048,576 bytes, one more than the largest length accepted.
  const std::string limit(0xFFFFF + 1, 'x');
  const struct {
    const char* what;
    std::string input;
    // 4 means the header alone was read and refused; 2 and 10 are the full sizes of inputs that
    // end early. The last case announces 10 bytes but holds 6, so 4 + 6 = 10 are consumed.
    off_t offsetAfter;
  } cases[] = {
      {"no input", "", 0},
      {"input ends inside the length", std::string("\x05\x00", 2), 2},
      {"length 0", frame("", 0) + "{}", 4},
      {"length 1,048,576, refused after the header alone", frame(limit), 4},
      {"length 0xFFFFFFFF", frame("{}", 0xFFFFFFFFu), 4},
      {"input ends inside the message", frame("{\"a\":1", 10), 10},
  };
  for (const auto& c : cases) {
    const HostRun result = run(c.input);
    EXPECT_EQ(result.exitStatus, 1) << c.what;
    EXPECT_EQ(result.output, frame(errorObject(BridgeError::stdinReadFailed))) << c.what;
    // 4 header bytes and a 40-byte error object.
    EXPECT_EQ(result.output.size(), 44u);
    EXPECT_EQ(result.inputOffset, c.offsetAfter) << c.what;
    // Refused input must end the run before the exchange starts: no notification and no request
    // file.
    EXPECT_TRUE(fake_.posts.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(file("request.json"))) << c.what;
  }
}

TEST_F(NativeMessagingHostTest, WithoutAContainerStandardInputIsNotRead) {
  fake_.container.reset();
  const HostRun result = run(frame("{}"));
  EXPECT_EQ(result.exitStatus, 1);
  // Spelled out instead of built with errorObject, so a change to the text the extension receives
  // fails here.
  EXPECT_EQ(result.output, frame(R"({"ok":false,"error":"group_container_unavailable"})"));
  // Holds only while the host opens the bridge directory before it reads the message.
  EXPECT_EQ(result.inputOffset, 0);
  EXPECT_TRUE(fake_.posts.empty());
  EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "container"));
}

TEST_F(NativeMessagingHostTest, RelaysMessageAndResponseAsBytes) {
  // 1,048,575 bytes, the upper limit itself.
  const std::string largest(0xFFFFF, 'm');
  const struct {
    const char* what;
    std::string message;
    std::string response;
  } cases[] = {
      {"the largest message", largest, R"({"ok":true})"},
      {"an empty response", "{}", ""},
      {"a response that is not JSON", "{}", "not json \x01\xff"},
      {"a message that is not JSON", std::string("\x00garbage", 8), "[]"},
  };
  for (const auto& c : cases) {
    // By the time the notification is posted the request must be complete, so the callback
    // compares it first and only then answers.
    fake_.afterPost(0s, [&, this] {
      EXPECT_EQ(readFile(file("request.json")), c.message) << c.what;
      writeFile(file("response.json"), c.response);
    });
    const HostRun result = run(frame(c.message) + "trailing bytes");
    EXPECT_EQ(result.exitStatus, 0) << c.what;
    EXPECT_EQ(result.output, frame(c.response)) << c.what;
    // For "{}" this is 4 + 2 = 6, although more bytes follow in the file.
    EXPECT_EQ(result.inputOffset, static_cast<off_t>(4 + c.message.size())) << "bytes after the message stay unread";
    // The response is removed once it has been relayed, unlike after a timeout.
    EXPECT_FALSE(std::filesystem::exists(file("response.json"))) << c.what;
  }
}

TEST_F(NativeMessagingHostTest, ATimeoutLeavesTheResponseFileAlone) {
  // 30 ms before the ten seconds named in the program's usage text; the run is still expected to
  // end in the timeout answer.
  fake_.afterPost(9970ms, [this] { writeFile(file("response.json"), "late"); });
  const HostRun result = run(frame("{}"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, frame(R"({"ok":false,"error":"response_timeout"})"));
  // The host clears responses before it posts and after it relays one, so a file that appears in
  // between and is not relayed must survive.
  EXPECT_EQ(readFile(file("response.json")), "late");
}

TEST_F(NativeMessagingHostTest, AResponseTooLargeForTheLengthFieldIsNeverRead) {
  fake_.afterPost(0s, [this] {
    const int fd = ::open(file("response.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed ASSERT returns from this lambda only; the host run below still takes place.
    ASSERT_GE(fd, 0);
    // 2^32 is one more than a 32-bit length can express.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);  // sparse: 4 GiB announced, nothing stored
    ::close(fd);
  });
  const HostRun result = run(frame("{}"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, frame(errorObject(BridgeError::responseTimeout)));
}

TEST(NativeMessagingHostArguments, WhatTheBrowserGivesIsTakenAndNothingElse) {
  // Each expected value is the index of the first argument refused. Order matters: a window
  // argument ahead of the origin is refused at index 0, and a third argument at index 2 even when
  // the first two fit.
  const std::pair<std::vector<std::string>, std::optional<std::size_t>> cases[] = {
      {{}, std::nullopt},
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, std::nullopt},
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=0"}, std::nullopt},
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=0", "x"}, 2},
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--help"}, 1},
      {{"--version"}, 0},
      {{"--parent-window=0", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, 0},
      {{"moz-extension://abc/"}, 0},
  };
  for (const auto& [arguments, expected] : cases) {
    // Names the failing case by its last argument.
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.back());
    EXPECT_EQ(firstArgumentNotTaken(arguments), expected);
  }
}

TEST(NativeFrames, PiecesAreAssembledAndWritesComplete) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // The message is 20 bytes, so its frame is 24 and the whole stream 28. The last piece, from
  // offset 16, therefore carries the final 8 message bytes together with "next".
  const std::string message = R"({"piece":"by piece"})";
  const std::string bytes = frame(message) + "next";
  std::thread writer([&] {
    // The length in two reads, then the message in three.
    for (const auto& [from, size] :
         {std::pair{0, 2}, {2, 2}, {4, 5}, {9, 7}, {16, static_cast<int>(bytes.size()) - 16}}) {
      EXPECT_EQ(::write(in[1], bytes.data() + from, static_cast<std::size_t>(size)), size);
      // The pause makes it likely that the reader meets each piece separately and has to ask
      // again.
      std::this_thread::sleep_for(5ms);
    }
    ::close(in[1]);
  });
  EXPECT_EQ(readNativeMessage(in[0]), message);
  // Finding these bytes still in the pipe shows that the message read took nothing beyond its
  // announced length.
  EXPECT_EQ(readExactly(in[0], 4), "next");
  // Returns only once the writer has closed its end, which turns the empty pipe into an end of
  // input.
  EXPECT_EQ(readExactly(in[0], 1), std::nullopt);
  writer.join();
  ::close(in[0]);

  // A payload larger than the pipe's buffer: the writer goes on while the reader drains.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string large(300000, 'z');
  std::string received;
  // Must be running before the write below, which would block for good on a full pipe with nobody
  // draining it.
  std::thread reader([&] {
    char buffer[4096];
    // Ends when read returns 0, so the write end has to be closed before the join.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(got));
  });
  EXPECT_TRUE(writeNativeMessage(out[1], large));
  ::close(out[1]);
  reader.join();
  ::close(out[0]);
  // Compared after the join, when the reader thread no longer appends to it.
  EXPECT_EQ(received, frame(large));
}

}  // namespace
}  // namespace bridges::marrowly
