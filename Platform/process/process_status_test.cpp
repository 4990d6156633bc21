/*
 * Checks the stat parser first on hand-written lines, then on live /proc entries. The text cases
 * join a varied head to the shared tail, so one start time serves them all. The live cases compare
 * the answers with what the spawn and getppid say, and follow a child from its start until its
 * entry is gone.
 */
#include "Platform/process/process_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/test_child.h"

namespace platform::process {
namespace {

// Fields 23 onwards do not matter; field 22 is the start time.
const std::string kTail = " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 10000 200 18446744073709551615\n";

TEST(ParseProcessStatus, ReadsTheFieldsAfterAnyCommandName) {
  // Only the last ')' ends the name: stopping at the first one in "x) S 9 9 9 (y" would give
  // parent 9, not 17.
  for (const std::string name : {"cat", "a b", "x) S 9 9 9 (y", ")", "(("}) {
    const auto status = parseProcessStatus("4321 (" + name + ") S 17 4321 4000" + kTail);
    ASSERT_TRUE(status) << name;
    EXPECT_EQ(status->pid, 4321);
    EXPECT_EQ(status->state, 'S');
    EXPECT_EQ(status->parent, 17);
    EXPECT_EQ(status->processGroup, 4321);
    EXPECT_EQ(status->session, 4000);
    EXPECT_EQ(status->startTicks, 987654u);
    EXPECT_FALSE(status->hasExited());
  }
  EXPECT_TRUE(parseProcessStatus("5 (z) Z 1 5 5" + kTail)->hasExited());
}

TEST(ParseProcessStatus, RefusesMalformedLines) {
  for (const std::string& line : std::vector<std::string>{
           "",
           "4321 cat S 17 4321 4000" + kTail,                                           // no parentheses
           "x (cat) S 17 4321 4000" + kTail,                                            // pid not a number
           "4321 (cat) SS 17 4321 4000" + kTail,                                        // state of two letters
           "4321 (cat) S 1x 4321 4000" + kTail,                                         // parent not a number
           "4321 (cat) S 17 4321 4000 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0\n",       // no start time
           "4321 (cat) S 17 4321 4000 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 -5 1\n",  // negative start
       }) {
    EXPECT_FALSE(parseProcessStatus(line)) << line;
  }
}

TEST(ReadProcessStatus, DescribesASpawnedChildWhoseNameHasParentheses) {
  // The command name comes from the file name the child was started through.
  fs::testing::ScratchDir scratch;
  // Linux keeps 15 bytes of a command name, here "odd) S 1 1 1 (n", which still holds a false
  // state and parent 1.
  const std::string odd = scratch / "odd) S 1 1 1 (name";
  ASSERT_EQ(::symlink("/bin/cat", odd.c_str()), 0);
  auto child = testing::startWithPipes(odd, {});
  ASSERT_TRUE(child);

  const auto status = readProcessStatus(child->pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pid, child->pid);
  EXPECT_EQ(status->parent, ::getpid());
  // The child leads a new session, so its group and session both equal its pid.
  EXPECT_EQ(status->processGroup, child->pid);
  EXPECT_EQ(status->session, child->pid);
  EXPECT_EQ(parentProcessId(child->pid), ::getpid());

  // Closing the pipe gives cat end of file, so it exits. It must also be reaped before the next
  // checks, because a zombie keeps its stat entry.
  child->input.reset();
  ASSERT_EQ(waitExit(child->pid).state, WaitResult::State::reaped);
  EXPECT_FALSE(readProcessStatus(child->pid));
  EXPECT_FALSE(parentProcessId(child->pid));
}

TEST(ReadProcessStatus, KnowsTheCallersOwnParent) {
  EXPECT_EQ(parentProcessId(), ::getppid());
  EXPECT_EQ(parentProcessId(::getpid()), ::getppid());
  EXPECT_FALSE(readProcessStatus(0));
  EXPECT_FALSE(readProcessStatus(-7));
}

}  // namespace
}  // namespace platform::process
