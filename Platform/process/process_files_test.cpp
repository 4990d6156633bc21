/*
 * Checks the /proc lookups on the test process itself and on a child that has already been reaped.
 */
#include "Platform/process/process_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace platform::process {
namespace {

TEST(ProcessFiles, ListsThisProcessAndReadsItsCommandLine) {
  const std::vector<pid_t> pids = listProcesses();
  EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
  const std::string commandLine = readProcessFile(::getpid(), "cmdline");
  ASSERT_FALSE(commandLine.empty());
  // Depends on the test binary's name. Arguments in cmdline each end with a NUL, hence the check
  // on the last byte.
  EXPECT_NE(commandLine.find("Platform_test"), std::string::npos) << commandLine;
  EXPECT_EQ(commandLine.back(), '\0');
}

TEST(ProcessFiles, AProcessThatIsGoneReadsAsEmpty) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  // Until it is reaped, an ended child stays a zombie and keeps its /proc entry.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(readProcessFile(child, "cmdline"), "");
  EXPECT_EQ(readProcessFile(::getpid(), "no-such-file"), "");
}

}  // namespace
}  // namespace platform::process
