/*
 * Checks what a capture records and which bytes reach standard error when no capture lives. The
 * output tests go through a helper that points descriptor 2 at a scratch file for one call and
 * reads it back, so they must not run inside a capture. Expected lines are matched from the
 * process id on, because the program name before it depends on the test binary.
 */
#include "Platform/log/process_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"

namespace platform::log {
namespace {

TEST(ProcessLog, CaptureTakesMessagesAndNests) {
  ProcessLogCapture outer;
  processLog("first");
  {
    ProcessLogCapture inner;
    processLog("second\nline");
    EXPECT_EQ(inner.messages(), std::vector<std::string>{"second\nline"});
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { processLog("threaded"); });
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> messages = outer.messages();
  // Five is "first" plus the four threaded messages; "second\nline" went to the inner capture
  // alone. The threads finish in no fixed order, so only the first message is checked by position.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages.front(), "first");
}

// What processLog writes to standard error for `message`.
std::string writtenLine(std::string_view message) {
  fs::testing::ScratchDir scratch;
  const std::string path = scratch / "stderr";
  // Keeps the real standard error open under another number, so the second dup2 can put it back.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  processLog(message);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);

  char buffer[512] = {};
  const int read = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // One read of at most 511 bytes: a longer line would come back cut.
  const ssize_t size = ::read(read, buffer, sizeof buffer - 1);
  ::close(read);
  return std::string(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
}

TEST(ProcessLog, WritesOneLinePerMessageToStandardError) {
  const std::string text = writtenLine("queue moved\nforged line");
  const std::string suffix = "[" + std::to_string(::getpid()) + "] queue moved\\nforged line\n";
  // Keeps the subtraction below from wrapping round when the text is shorter than the suffix.
  ASSERT_GE(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// A refused client chooses its executable's path: whatever it holds, the line shows it escaped,
// so it can neither drive the terminal that reads the log nor reorder the line or forge an escape.
TEST(ProcessLog, TextWhoeverChoseItIsWrittenEscaped) {
  struct Row {
    const char* name;
    std::string message;
    std::string shown;
  };
  const Row rows[] = {
      {"escape sequence and override",
       "refused a client: pid 7 (uid 1000, /tmp/\x1B]0;owned\x07\x1B[31mred\xE2\x80\xAEgnp.exe): its code ...",
       "refused a client: pid 7 (uid 1000, /tmp/\\u{001B}]0;owned\\u{0007}\\u{001B}[31mred\\u{202E}gnp.exe): its code "
       "..."},
      {"line breaks and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"backslash", "C:\\new \\u{202E}", "C:\\\\new \\\\u{202E}"},
      {"separators, isolates, C1", "\xE2\x80\xA8\xE2\x81\xA6\xC2\x9B", "\\u{2028}\\u{2066}\\u{009B}"},
      {"ill-formed bytes", "bad\xFF\xC0", "bad\\xFF\\xC0"},
      {"kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  const std::string prefix = "[" + std::to_string(::getpid()) + "] ";
  for (const Row& row : rows) {
    const std::string text = writtenLine(row.message);
    const std::size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << row.name;
    // Compares to the end of the text, so anything written after the line break fails too.
    EXPECT_EQ(text.substr(at + prefix.size()), row.shown + "\n") << row.name;
  }
}

}  // namespace
}  // namespace platform::log
