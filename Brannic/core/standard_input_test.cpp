/*
 * Feeds readStandardInput through a real pipe: readPipe writes from a second thread while the
 * calling thread reads, and the tests vary the size, the limit and whether the writer closes its
 * end.
 */
#include "Brannic/core/standard_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Platform/process/pipe.h"

namespace brannic {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> readPipe(const std::string& bytes, std::size_t limit, bool closeWriter,
                                    std::chrono::milliseconds window = 2s) {
  auto pipe = platform::process::makePipe();
  std::thread writer([&] {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t n = ::write(pipe->writeEnd.get(), bytes.data() + offset, bytes.size() - offset);
      if (n <= 0) break;
      offset += static_cast<std::size_t>(n);
    }
    // Without this close the reader sees no end of file, so only the limit or the window can end
    // the read.
    if (closeWriter) pipe->writeEnd.reset();
  });
  auto result = readStandardInput(pipe->readEnd.get(), limit, std::chrono::steady_clock::now() + window);
  pipe->readEnd.reset();  // unblocks a writer that is still writing
  writer.join();
  return result;
}

TEST(RunnerHostStandardInput, ReadsUpToTheLimitAndEndOfFile) {
  EXPECT_EQ(readPipe("{}", 16, true), "{}");
  EXPECT_EQ(readPipe(std::string(16, 'x'), 16, true), std::string(16, 'x'));
  EXPECT_EQ(readPipe("", 16, true), "");
}

TEST(RunnerHostStandardInput, RefusesOneByteTooManyWithoutWaitingForEndOfFile) {
  const auto started = std::chrono::steady_clock::now();
  // The writer stays open and the window is 10 s, so a refusal in under 5 s shows that byte 17
  // itself ended the read.
  EXPECT_FALSE(readPipe(std::string(17, 'x'), 16, false, 10s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RunnerHostStandardInput, RefusesAWriterThatNeverCloses) {
  EXPECT_FALSE(readPipe("{}", 16, false, 300ms).has_value());
}

}  // namespace
}  // namespace brannic
