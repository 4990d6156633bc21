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
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages.front(), "first");
}

TEST(ProcessLog, WritesOneLinePerMessageToStandardError) {
  fs::testing::ScratchDir scratch;
  const std::string path = scratch / "stderr";
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  processLog("queue moved\nforged line");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);

  char buffer[256] = {};
  const int read = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t size = ::read(read, buffer, sizeof buffer - 1);
  ::close(read);
  const std::string text(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
  const std::string suffix = "[" + std::to_string(::getpid()) + "] queue moved\\nforged line\n";
  ASSERT_GE(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace platform::log
