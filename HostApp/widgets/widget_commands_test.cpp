/*
 * Publishes small JSON files into a suite kept in a scratch directory and reads the stored bytes
 * back. The tests cover the exact encoding of each record, the exact wording of each refusal
 * together with the absence of stored values, and files reached through symbolic links. They call
 * publishWidgetFiles directly, so neither argument parsing nor the real app-group suite takes
 * part.
 */
#include "HostApp/widgets/widget_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KivoProtocol/widgets/widget_items.h"
#include "KivoProtocol/widgets/widget_snapshot.h"
#include "Platform/fs/test_scratch_dir.h"

namespace korvane {
namespace {

// Each test gets its own directory and suite, so a key found in the suite was put there by that
// same test.
class WidgetsPublish : public ::testing::Test {
 protected:
  // Returns the path so that it can go straight into WidgetFiles. A second call with the same name
  // overwrites the first file.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string stored(std::string_view key) const {
    const auto data = suite_.data(key);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
  }

  // Declared before the suite because the suite's document path is built from it.
  platform::fs::testing::ScratchDir scratch_;
  platform::defaults::UserDefaults suite_{scratch_ / "group.json"};
};

TEST_F(WidgetsPublish, StoresEachRecordsOwnEncodingAsData) {
  WidgetFiles files;
  // The input differs from the stored form on purpose: 5.0 and 42.0 lose their fraction, the
  // unknown field is dropped, the null count becomes 0, and text fields that are absent come back
  // as empty strings.
  files.snapshot = write("snapshot.json",
                         R"({"updatedAt":5.0,"state":"idle","heartbeatPercent":42.0,"heartbeatLabel":"ok",)"
                         R"("screenWatchEnabled":false,"screenWatchSummary":"","bubbleText":"b","isThinking":false,)"
                         R"("isListening":false,"pendingApprovalCount":null,"extra":1})");
  // The lower-case identifier is stored in upper case and the slash in "a/b" is escaped, both of
  // which show that the record was encoded anew and not copied.
  files.memories =
      write("memories.json",
            R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"a/b","timestamp":0,"category":"fact"}])");
  files.tasks = write("tasks.json", "[]");
  // The null sessionName is left out of the stored object and does not appear there as null.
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
  // The suite's name and one size for each of the four keys make five fields.
  EXPECT_EQ(report.fields().size(), 5u);
}

// Messages are compared whole, so a change of wording in the decoder or in the command shows up
// here. The same suite serves all cases, and a value stored by one would be seen by the next.
TEST_F(WidgetsPublish, RefusesAFileThatIsNotItsStoredFormSayingWhyAndStoresNothing) {
  struct Case {
    const char* name;
    WidgetFiles files;
    std::string message;  // the whole refusal
  };
  // A valid focus file goes along with each case whose fault lies in another file. If values were
  // stored as they were read, or bad files skipped, this one would turn up in the suite.
  const std::string goodFocus = write("focus.json", R"({"isActive":false,"duration":0})");
  const std::string badTasks = write("tasks.json", R"([{"id":"x","title":"t","isCompleted":false,"priority":1}])");
  // The file holds a JSON string whose text is {}, not an object, so it must be refused for its
  // type.
  const std::string stringSnapshot = write("snapshot.json", R"("{}")");
  const std::string emptySnapshot = write("empty-object.json", "{}");
  // The text stops inside a string on its third line. That line has 14 characters, two spaces,
  // "state": with its colon, a space and the opening quote with id, so the end is reported at
  // column 15.
  const std::string truncatedSnapshot = write("truncated.json", "{\n  \"updatedAt\": 5.0,\n  \"state\": \"id");
  // The number 1 must not pass for true.
  const std::string wrongFocus = write("wrong-focus.json", R"({"isActive":1,"duration":60})");
  const std::string emptyMemories = write("empty.json", "");
  // The braces fill WidgetFiles by position: snapshot, memories, tasks, focus.
  const Case cases[] = {
      {"bad tasks",
       {std::nullopt, std::nullopt, badTasks, goodFocus},
       "--tasks \"" + badTasks +
           "\" has a malformed value at \"[0].id\": Attempted to decode UUID from invalid UUID string."},
      {"snapshot as a JSON string",
       {stringSnapshot, std::nullopt, std::nullopt, goodFocus},
       "--snapshot \"" + stringSnapshot + "\" is a string, where an object is required"},
      {"snapshot as an empty object",
       {emptySnapshot, std::nullopt, std::nullopt, goodFocus},
       "--snapshot \"" + emptySnapshot + "\" lacks the required key \"updatedAt\""},
      {"truncated snapshot",
       {truncatedSnapshot, std::nullopt, std::nullopt, goodFocus},
       "--snapshot \"" + truncatedSnapshot +
           "\" is not valid JSON: it ends early, at line 3, column 15 (a string is not closed)"},
      {"focus of the wrong type",
       {std::nullopt, std::nullopt, std::nullopt, wrongFocus},
       "--focus \"" + wrongFocus + "\" has a number at \"isActive\", where true or false is required"},
      {"empty memories",
       {std::nullopt, emptyMemories, std::nullopt, goodFocus},
       "--memories \"" + emptyMemories + "\" is empty, not a JSON document"},
      {"missing file",
       {std::nullopt, scratch_ / "none.json", std::nullopt, goodFocus},
       "cannot open \"" + scratch_ / "none.json" + "\": No such file or directory"},
      {"directory",
       {std::nullopt, std::nullopt, std::nullopt, scratch_.path()},
       "\"" + scratch_.path() + "\" is not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      publishWidgetFiles(c.files, suite_);
      // Reached when publishing did not throw, which means the bad file was accepted.
      ADD_FAILURE() << c.name;
    } catch (const CommandError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    EXPECT_EQ(stored(kivo::focusWidgetKey), "<none>") << c.name;
  }
}

// Each file is named as a person names it, through links included.
TEST_F(WidgetsPublish, ReadsEachFileThroughALink) {
  // Writes the real file under its own name and returns a link beside it, so publishing is handed
  // nothing but links.
  const auto linked = [this](const std::string& name, const std::string& content) {
    const std::string target = write(name, content);
    const std::string link = scratch_ / ("link-" + name);
    std::filesystem::create_symlink(target, link);
    return link;
  };
  WidgetFiles files;
  files.snapshot = linked("snapshot.json",
                          R"({"updatedAt":5.0,"state":"idle","heartbeatPercent":42.0,"heartbeatLabel":"ok",)"
                          R"("screenWatchEnabled":false,"screenWatchSummary":"","bubbleText":"b","isThinking":false,)"
                          R"("isListening":false})");
  files.memories = linked("memories.json", "[]");
  files.tasks = linked("tasks.json", "[]");
  files.focus = linked("focus.json", R"({"isActive":true,"duration":60})");
  publishWidgetFiles(files, suite_);
  // One field is enough to show that the link's target was read; the full encoding is compared in
  // the first test.
  EXPECT_NE(stored(kivo::widgetSnapshotKey).find(R"("heartbeatLabel":"ok")"), std::string::npos);
  EXPECT_EQ(stored(kivo::memoryWidgetKey), "[]");
  EXPECT_EQ(stored(kivo::tasksWidgetKey), "[]");
  EXPECT_EQ(stored(kivo::focusWidgetKey), R"({"isActive":true,"duration":60})");
}

}  // namespace
}  // namespace korvane
