/*
 * Exercises posting and observing through a real directory and inotify watch, then the parsing of
 * raw event bytes on its own. Centers opened on one scratch directory stand for separate parties,
 * so a post made through one, or by a forked child, reaches observers added to another. An
 * observer has to be added before the post it is to see, and is called only inside deliver(), on
 * the test's own thread, which is why plain local counters need no lock.
 */
#include "Platform/defaults/distributed_notification_center.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"

namespace platform::defaults {
namespace {

using std::chrono::milliseconds;

class DistributedNotificationCenterTest : public ::testing::Test {
 protected:
  // Throws on failure because ASSERT_* needs a function returning void; GoogleTest reports the
  // exception as a failure of the running test.
  DistributedNotificationCenter open() {
    auto center = DistributedNotificationCenter::open(scratch_ / "notifications");
    if (!center) throw std::runtime_error(center.error().message());
    return std::move(center.value());
  }
  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(DistributedNotificationCenterTest, ObserversOfThePostedNameAreCalledOnce) {
  DistributedNotificationCenter observing = open();
  std::vector<std::string> calls;
  ASSERT_TRUE(observing.addObserver("com.example.a", [&](std::string_view name) { calls.emplace_back(name); }));
  ASSERT_TRUE(observing.addObserver("com.example.b", [&](std::string_view) { calls.emplace_back("b"); }));

  const DistributedNotificationCenter posting = open();
  ASSERT_TRUE(posting.post("com.example.a"));
  ASSERT_TRUE(posting.post("com.example.a"));  // read together, the two posts coalesce
  auto delivered = observing.deliver(milliseconds(2000));
  ASSERT_TRUE(delivered);
  EXPECT_TRUE(*delivered);
  EXPECT_EQ(calls, std::vector<std::string>{"com.example.a"});

  calls.clear();
  // A zero timeout only polls: had the first deliver() left the second post queued, it would show
  // up here as another call.
  delivered = observing.deliver(milliseconds(0));
  ASSERT_TRUE(delivered);
  EXPECT_FALSE(*delivered);
  EXPECT_TRUE(calls.empty());
}

TEST_F(DistributedNotificationCenterTest, APostFromAnotherProcessArrives) {
  DistributedNotificationCenter observing = open();
  int calls = 0;
  ASSERT_TRUE(observing.addObserver("com.example.request", [&](std::string_view) { ++calls; }));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither unwinds into the remaining tests nor flushes
  // stdio buffers copied from the parent.
  if (child == 0) {
    auto center = DistributedNotificationCenter::open(scratch_ / "notifications");
    ::_exit(center && center->post("com.example.request") ? 0 : 1);
  }
  int status = 0;
  // Reaping the child first means its post is complete before deliver() looks, and the exit status
  // tells a failed post from a lost event.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(observing.deliver(milliseconds(2000)));
  EXPECT_EQ(calls, 1);
}

TEST_F(DistributedNotificationCenterTest, RemovedObserversAndUnwatchedPostsAreQuiet) {
  DistributedNotificationCenter center = open();
  const DistributedNotificationCenter poster = open();
  ASSERT_TRUE(poster.post("com.example.early"));  // before anyone watched
  int calls = 0;
  auto token = center.addObserver("com.example.early", [&](std::string_view) { ++calls; });
  ASSERT_TRUE(token);
  EXPECT_FALSE(*center.deliver(milliseconds(0)));
  center.removeObserver(*token);
  // No observer is left by now, so deliver() returns false at once instead of waiting out its 50
  // ms.
  ASSERT_TRUE(poster.post("com.example.early"));
  EXPECT_FALSE(*center.deliver(milliseconds(50)));
  EXPECT_EQ(calls, 0);
}

TEST_F(DistributedNotificationCenterTest, RefusesNamesThatAreNotPlainAndDirectoriesOpenToOthers) {
  const DistributedNotificationCenter center = open();
  for (const char* name : {"", ".", "..", "a/b", ".hidden", "spa ce", "com.example.request\n"}) {
    EXPECT_FALSE(center.post(name)) << name;
  }
  EXPECT_TRUE(center.post("com.velmora-x_1.request"));

  const std::string open = scratch_ / "shared";
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask: under 077 the directory would come out 0700 and be accepted,
  // so chmod sets the open bits regardless.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  EXPECT_FALSE(DistributedNotificationCenter::open(open));
}

TEST_F(DistributedNotificationCenterTest, CreatesMissingDirectoriesPrivate) {
  const std::string runtime = scratch_ / "run";
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);
  // Only the base directory is made here; both levels below it are left for open() to create.
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  auto center = DistributedNotificationCenter::open();
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(center);
  EXPECT_EQ(center->directory(), runtime + "/korvane/notifications");
  struct stat info {};
  ASSERT_EQ(::stat(center->directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Builds one record as the kernel lays it out: the header, then the name padded with NULs to a
// multiple of 16. "com.example.a" has 13 characters, so len is (13 + 1 + 15) / 16 * 16 = 16; an
// empty name gets no name bytes.
std::string event(std::uint32_t mask, std::string_view name) {
  inotify_event header{};
  header.mask = mask;
  header.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 1 + 15) / 16 * 16);
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  std::string padded(name);
  padded.resize(header.len, '\0');
  return bytes + padded;
}

TEST(PostedBatchTest, ReadsNamesAndOverflow) {
  // The repeated name folds into one set entry, and the name starting with "." is dropped as a
  // temporary file.
  const PostedBatch batch =
      readPostedBatch(event(IN_MOVED_TO, "com.example.a") + event(IN_MOVED_TO, ".com.example.a.0123.tmp") +
                      event(IN_MOVED_TO, "com.example.a") + event(IN_MOVED_TO, "com.example.b"));
  EXPECT_EQ(batch.names, (std::set<std::string, std::less<>>{"com.example.a", "com.example.b"}));
  EXPECT_FALSE(batch.overflowed);

  const PostedBatch overflow = readPostedBatch(event(IN_Q_OVERFLOW, ""));
  EXPECT_TRUE(overflow.overflowed);
  EXPECT_TRUE(overflow.names.empty());

  std::string truncated = event(IN_MOVED_TO, "com.example.c");
  // The header still announces 16 name bytes but only 3 follow, so the reader has to check len
  // against what remains.
  truncated.resize(sizeof(inotify_event) + 3);
  EXPECT_TRUE(readPostedBatch(truncated).names.empty());
}

}  // namespace
}  // namespace platform::defaults
