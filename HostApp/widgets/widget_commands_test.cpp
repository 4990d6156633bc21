#include "HostApp/widgets/widget_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "KivoProtocol/widgets/widget_items.h"
#include "KivoProtocol/widgets/widget_snapshot.h"
#include "Platform/fs/test_scratch_dir.h"

namespace korvane {
namespace {

class WidgetsPublish : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string stored(std::string_view key) const {
    const auto data = suite_.data(key);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
  }

  platform::fs::testing::ScratchDir scratch_;
  platform::defaults::UserDefaults suite_{scratch_ / "group.json"};
};

TEST_F(WidgetsPublish, StoresEachRecordsOwnEncodingAsData) {
  WidgetFiles files;
  files.snapshot = write("snapshot.json",
                         R"({"updatedAt":5.0,"state":"idle","heartbeatPercent":42.0,"heartbeatLabel":"ok",)"
                         R"("screenWatchEnabled":false,"screenWatchSummary":"","bubbleText":"b","isThinking":false,)"
                         R"("isListening":false,"pendingApprovalCount":null,"extra":1})");
  files.memories =
      write("memories.json",
            R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"a/b","timestamp":0,"category":"fact"}])");
  files.tasks = write("tasks.json", "[]");
  files.focus = write("focus.json", R"({"isActive":true,"duration":5400,"sessionName":null})");
  const Report report = publishWidgetFiles(files, suite_);
  EXPECT_EQ(stored(kivo::widgetSnapshotKey),
            R"({"updatedAt":5,"state":"idle","heartbeatPercent":42,"heartbeatLabel":"ok","screenWatchEnabled":false,)"
            R"("screenWatchSummary":"","bubbleText":"b","isThinking":false,"isListening":false,"activeMission":"",)"
            R"("nextAction":"","pendingApprovalCount":0,"latestProof":"","focusState":"","calendarNudge":""})");
  EXPECT_EQ(stored(kivo::memoryWidgetKey),
            R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"a\/b","timestamp":0,"category":"fact"}])");
  EXPECT_EQ(stored(kivo::tasksWidgetKey), "[]");
  EXPECT_EQ(stored(kivo::focusWidgetKey), R"({"isActive":true,"duration":5400})");
  EXPECT_FALSE(suite_.string(kivo::focusWidgetKey));  // data, never a string
  EXPECT_EQ(report.fields().size(), 5u);
}

TEST_F(WidgetsPublish, RefusesAFileThatIsNotItsStoredFormAndStoresNothing) {
  struct Case {
    const char* name;
    WidgetFiles files;
    std::string message;
  };
  const std::string goodFocus = write("focus.json", R"({"isActive":false,"duration":0})");
  const std::string badTasks = write("tasks.json", R"([{"id":"x","title":"t","isCompleted":false,"priority":1}])");
  const std::string stringSnapshot = write("snapshot.json", R"("{}")");
  const Case cases[] = {
      {"bad tasks",
       {std::nullopt, std::nullopt, badTasks, goodFocus},
       "--tasks \"" + badTasks + "\" is not a list of tasks"},
      {"snapshot as a JSON string",
       {stringSnapshot, std::nullopt, std::nullopt, goodFocus},
       "--snapshot \"" + stringSnapshot + "\" is not a widget snapshot"},
      {"missing file", {std::nullopt, scratch_ / "none.json", std::nullopt, goodFocus}, "cannot open"},
      {"directory", {std::nullopt, std::nullopt, std::nullopt, scratch_.path()}, "is not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      publishWidgetFiles(c.files, suite_);
      ADD_FAILURE() << c.name;
    } catch (const CommandError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
    EXPECT_EQ(stored(kivo::focusWidgetKey), "<none>") << c.name;
  }
}

}  // namespace
}  // namespace korvane
