/*
 * Runs the watcher on a real scratch directory and checks the order of its reports. Handlers on
 * the queue push lines into Events and the test thread takes them off one at a time, so each step
 * waits for the report of the one before.
 */
#include "Platform/multipeer/rendezvous_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <fstream>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/multipeer/peer_id.h"

namespace platform::multipeer {
namespace {

using namespace std::chrono_literals;

struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  std::string next(std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so a line added earlier is not missed. A timeout
    // gives "", which no handler adds.
    if (!changed.wait_for(lock, limit, [&] { return !lines.empty(); })) return "";
    std::string line = lines.front();
    lines.pop_front();
    return line;
  }
};

TEST(RendezvousWatcher, ReportsFoundAndLostIncludingAnAdvertiserWhoseLockCameFree) {
  fs::testing::ScratchDir scratch;
  ::chmod(scratch.path().c_str(), 0700);
  auto directory = RendezvousDirectory::open("kivo", scratch / "base");
  ASSERT_TRUE(directory.ok());
  const auto queue = dispatch::makeSerialQueue("watcher-test");
  const support::Bytes archive = MCPeerID("Ada").archive().value();
  auto early = directory->publish(Advertisement{{{"k", "v"}}, archive, 1111});
  ASSERT_TRUE(early.ok());
  // Kept now, since the publication is gone by the time its loss is reported.
  const std::string earlyName = early.value()->name();
  // Declared before the watcher, so it outlives it: the handlers hold a reference to it.
  Events events;
  auto watcher = RendezvousWatcher::start(
      directory.value(), queue,
      [&](const FoundAdvertisement& found) {
        events.add("found " + std::to_string(found.advertisement.port) + " " + found.advertisement.entries.at("k"));
      },
      [&](const std::string& name) { events.add(name == earlyName ? "lost early" : "lost other"); });
  ASSERT_TRUE(watcher.ok());
  EXPECT_EQ(events.next(), "found 1111 v");
  auto later = directory->publish(Advertisement{{{"k", "w"}}, archive, 2222});
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(events.next(), "found 2222 w");
  early.value().reset();
  EXPECT_EQ(events.next(), "lost early");
  // A crashed advertiser leaves its file behind with its lock free: lost within a second.
  const std::string crashed = directory->path() + "/crashed.adv";
  std::ofstream(crashed) << encodeAdvertisementFile(Advertisement{{{"k", "x"}}, archive, 3333});
  ::chmod(crashed.c_str(), 0600);
  later.value().reset();
  EXPECT_EQ(events.next(), "lost other");
  // Longer than the default 250 ms between passes, so a timed pass is due within it. Had the file
  // with the free lock counted as live, "found 3333 x" would have been queued.
  EXPECT_EQ(events.next(300ms), "");
  (*watcher)->cancel();
}

}  // namespace
}  // namespace platform::multipeer
