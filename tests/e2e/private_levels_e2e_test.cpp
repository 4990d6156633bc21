// Private levels as another user or a careless tool leaves them: a level under the data root or
// the runtime directory that is a link, open to others or another user's. Each program that keeps
// private data below such a level refuses it, says what is wrong where it says anything, and
// writes nothing where the level leads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include "Platform/fs/directories.h"
#include "Platform/fs/testing/spoiled_level.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::fs::testing::Spoiled;

constexpr const char* kChromeOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
constexpr const char* kContainer = "/korvane/group-containers/group.com.velmora.korvane";

std::string frame(std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                    static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  return bytes + std::string(payload);
}

// A focus state to publish, written into the session.
std::string focusSample(const KorvaneSession& session) {
  const std::string path = session.root() + "/focus.json";
  std::ofstream(path) << R"({"isActive":true,"duration":5400,"sessionName":"Deep work"})";
  return path;
}

// What the private-directory rule says of a level spoiled that way.
std::string whatIsWrong(Spoiled how) {
  switch (how) {
    case Spoiled::linked: return "is a symbolic link";
    case Spoiled::open: return "is open to group or others (mode 0757)";
    case Spoiled::foreign: return "is owned by another user";
  }
  return "";
}

struct Case {
  const char* name;
  // The level to spoil, from the session's root.
  std::function<std::string(const KorvaneSession&)> level;
  std::function<KorvaneRun(const KorvaneSession&)> run;
  int exitStatus;
  // What the run must print (standard error, or standard output for the bridge), given the
  // session and the level's path and what is wrong with it.
  std::function<std::string(const KorvaneSession&, const std::string& level, const std::string& wrong)> expected;
  bool onStandardOutput = false;
};

const Case kCases[] = {
    {"StorageSetupUnderLinkedGroupContainers",
     [](const KorvaneSession& s) { return s.dataHome() + "/korvane/group-containers"; },
     [](const KorvaneSession& s) { return s.run({"storage", "setup"}); }, 1,
     [](const KorvaneSession& s, const std::string& level, const std::string& wrong) {
       return "korvane: the operator storage directory " + s.operatorStorage() + " is inside " + level + ", which " +
              wrong + "\n";
     }},
    {"StorageSetupUnderTheDataRoot", [](const KorvaneSession& s) { return s.dataHome() + "/korvane"; },
     [](const KorvaneSession& s) { return s.run({"storage", "setup"}); }, 1,
     [](const KorvaneSession& s, const std::string& level, const std::string& wrong) {
       return "korvane: the operator storage directory " + s.operatorStorage() + " is inside " + level + ", which " +
              wrong + "\n";
     }},
    {"WidgetsPublishIntoTheGroupSuite",
     [](const KorvaneSession& s) { return s.dataHome() + "/korvane/group-containers"; },
     [](const KorvaneSession& s) {
       return s.run({"widgets", "publish", "--focus", focusSample(s)});
     },
     1,
     [](const KorvaneSession& s, const std::string&, const std::string&) {
       return "korvane: cannot store kivo_focus_widget in \"" + s.dataHome() + kContainer +
              "/Library/Preferences/group.com.velmora.korvane.json\"\n";
     }},
    {"WidgetsPublishUnderItsPreferences",
     [](const KorvaneSession& s) { return s.dataHome() + kContainer + "/Library"; },
     [](const KorvaneSession& s) {
       return s.run({"widgets", "publish", "--focus", focusSample(s)});
     },
     1,
     [](const KorvaneSession& s, const std::string&, const std::string&) {
       return "korvane: cannot store kivo_focus_widget in \"" + s.dataHome() + kContainer +
              "/Library/Preferences/group.com.velmora.korvane.json\"\n";
     }},
    {"ChromeBridgeExchangeDirectory", [](const KorvaneSession& s) { return s.dataHome() + kContainer + "/chrome-host"; },
     [](const KorvaneSession& s) {
       return s.runProgram(KorvaneSession::marrowlyExecutable(), {kChromeOrigin}, frame(R"({"op":"ping"})"));
     },
     1,
     [](const KorvaneSession&, const std::string&, const std::string&) {
       return frame(R"({"ok":false,"error":"group_container_unavailable"})");
     },
     true},
    {"ChromeBridgeUnderLinkedGroupContainers",
     [](const KorvaneSession& s) { return s.dataHome() + "/korvane/group-containers"; },
     [](const KorvaneSession& s) {
       return s.runProgram(KorvaneSession::marrowlyExecutable(), {kChromeOrigin}, frame(R"({"op":"ping"})"));
     },
     1,
     [](const KorvaneSession&, const std::string&, const std::string&) {
       return frame(R"({"ok":false,"error":"group_container_unavailable"})");
     },
     true},
    {"RuntimeDirectoryOfTheServiceSocket", [](const KorvaneSession& s) { return s.runtimeDirectory() + "/korvane"; },
     [](const KorvaneSession& s) { return s.run({"service", "status"}); }, 1,
     [](const KorvaneSession&, const std::string& level, const std::string& wrong) {
       return "korvane: the runtime directory " + level + " cannot hold the runner service's socket (" + wrong +
              ")\n";
     }},
    // The bridge writes its request, but the host application cannot be woken through a
    // notification directory that is not private: it waits its 10 s and times out.
    {"ChromeBridgeNotificationInTheRuntimeDirectory",
     [](const KorvaneSession& s) { return s.runtimeDirectory() + "/korvane/notifications"; },
     [](const KorvaneSession& s) {
       return s.runProgram(KorvaneSession::marrowlyExecutable(), {kChromeOrigin}, frame(R"({"op":"ping"})"));
     },
     0,
     [](const KorvaneSession&, const std::string&, const std::string&) {
       return frame(R"({"ok":false,"error":"response_timeout"})");
     },
     true},
};

class PrivateLevelsTest : public ::testing::TestWithParam<std::tuple<std::size_t, Spoiled>> {
 protected:
  const Case& testCase() const { return kCases[std::get<0>(GetParam())]; }
  Spoiled spoiled() const { return std::get<1>(GetParam()); }
};

TEST_P(PrivateLevelsTest, IsRefusedWithNothingWrittenThroughIt) {
  if (!platform::fs::testing::canSpoil(spoiled())) GTEST_SKIP() << platform::fs::testing::kForeignNeedsRoot;
  KorvaneSession session;
  const std::string levelPath = testCase().level(session);
  // The levels above it as the programs make them (the session's data directory is there).
  const std::string parent = stdfs::path(levelPath).parent_path().string();
  if (!stdfs::exists(parent)) ASSERT_TRUE(platform::fs::createPrivateDirectory(parent));
  const platform::fs::testing::SpoiledLevel level =
      platform::fs::testing::spoilLevel(spoiled(), levelPath, session.root() + "/elsewhere");

  const KorvaneRun run = testCase().run(session);
  EXPECT_EQ(run.exitStatus, testCase().exitStatus) << run.standardError;
  const std::string expected = testCase().expected(session, level.path, whatIsWrong(spoiled()));
  EXPECT_EQ(testCase().onStandardOutput ? run.standardOutput : run.standardError, expected);
  EXPECT_TRUE(stdfs::is_empty(level.reached)) << "written through " << level.path;
  // The host application is not woken for a request that was never written.
  EXPECT_FALSE(stdfs::exists(session.runtimeDirectory() + "/korvane/notifications/com.velmora.korvane.chrome.request"));
}

INSTANTIATE_TEST_SUITE_P(EachProgram, PrivateLevelsTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kCases)),
                                            ::testing::Values(Spoiled::linked, Spoiled::open, Spoiled::foreign)),
                         [](const auto& info) {
                           return std::string(kCases[std::get<0>(info.param)].name) +
                                  platform::fs::testing::nameOf(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace korvane::testing
