/*
 * Starts real processes from bundles written into a scratch directory. One test opens a bundle
 * through the live workspace and follows the process until it is killed and reaped; the other
 * calls startApplicationBundle directly and compares the error sentences.
 */
#include "Platform/workspace/application_workspace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/plist/property_list.h"

namespace platform::workspace {
namespace {

namespace stdfs = std::filesystem;
using plist::PropertyList;

class ApplicationWorkspaceTest : public ::testing::Test {
 protected:
  // A bundle whose executable is a shell script that sleeps.
  std::string bundle(const std::string& executable = "App", const std::string& identifier = "com.example.app") {
    // The path is the same on every call, so a later call rewrites the Info.plist of the same
    // bundle.
    const std::string path = scratch_.path() + "/App.app";
    stdfs::create_directories(path + "/Contents/MacOS");
    std::ofstream(path + "/Contents/Info.plist") << plist::writeXMLPropertyList(PropertyList::dictionary(
        {{"CFBundleExecutable", PropertyList(executable)}, {"CFBundleIdentifier", PropertyList(identifier)}}));
    // The script is called App whatever executable the plist names, so bundle("Absent") points at
    // a file that is not there.
    const std::string program = path + "/Contents/MacOS/App";
    // With exec the shell becomes the sleep, so the recorded pid is the only process to kill.
    std::ofstream(program) << "#!/bin/sh\nexec sleep 30\n";
    stdfs::permissions(program, stdfs::perms::owner_all);
    return path;
  }

  fs::testing::ScratchDir scratch_;
};

TEST_F(ApplicationWorkspaceTest, OpensANewDetachedInstanceAndAnswersOnAnotherThread) {
  const std::string path = bundle();
  std::mutex lock;
  std::condition_variable answered;
  std::optional<RunningApplication> application;
  std::optional<std::string> error;
  std::thread::id answeringThread;
  bool done = false;
  ApplicationWorkspace::live({"PATH=/usr/bin:/bin"})->openApplication(path, [&](auto app, auto failure) {
    std::lock_guard<std::mutex> guard(lock);
    application = std::move(app);
    error = std::move(failure);
    answeringThread = std::this_thread::get_id();
    done = true;
    // Notified while the lock is held, so the test cannot leave its wait, and destroy the
    // condition variable, before this call is done.
    answered.notify_one();
  });
  std::unique_lock<std::mutex> guard(lock);
  // The predicate also covers an answer that came before the wait began.
  ASSERT_TRUE(answered.wait_for(guard, std::chrono::seconds(10), [&] { return done; }));
  ASSERT_TRUE(application.has_value()) << error.value_or("");
  EXPECT_NE(answeringThread, std::this_thread::get_id());
  EXPECT_EQ(application->bundleIdentifier, "com.example.app");
  EXPECT_EQ(application->bundleLocation, path);
  EXPECT_FALSE(application->isTerminated());
  // Its own session and process group, so nothing that ends ours ends it.
  EXPECT_EQ(::getsid(application->pid), application->pid);
  EXPECT_NE(::getpgid(application->pid), ::getpgid(0));
  ::kill(application->pid, SIGKILL);
  ::waitpid(application->pid, nullptr, 0);
  // The waitpid above has reaped the child; until then the dead process would still occupy its
  // pid.
  EXPECT_TRUE(application->isTerminated());
}

TEST_F(ApplicationWorkspaceTest, RefusesBundlesItCannotRead) {
  // Each case holds a function and not a path, because every bundle() call overwrites the same
  // App.app; it has to be built just before it is opened.
  const std::vector<std::pair<std::function<std::string()>, std::string>> cases{
      {[&] { return scratch_.path() + "/Missing.app"; }, "The application bundle has no readable Info.plist."},
      {[&] { return bundle("../App"); }, "The application bundle names no executable."},
      {[&] { return bundle("App", ""); }, "The application bundle has no identifier."},
      {[&] { return bundle("Absent"); }, "The application could not be started (No such file or directory)."},
  };
  for (const auto& [make, message] : cases) {
    try {
      const RunningApplication started = startApplicationBundle(make(), {});
      ::kill(started.pid, SIGKILL);
      // Reached only if the bundle started after all, in which case the process has just been
      // killed so that it does not outlive the test.
      ADD_FAILURE() << "started: " << message;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), message);
    }
  }
}

}  // namespace
}  // namespace platform::workspace
