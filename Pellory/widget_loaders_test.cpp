/*
 * Runs the loaders against the fixture's store, moving from nothing stored to values of the wrong
 * kind, valid values and malformed ones. Tests store several values under one key in turn, which
 * works because a loader keeps nothing but its suite name between calls.
 */
#include "Pellory/widget_loaders.h"

#include "Pellory/widget_test_fixture.h"

namespace pellory {
namespace {

using WidgetLoaders = testing::WidgetDefaultsFixture;

// A snapshot the decoder accepts; its heartbeatPercent of 1 is what the test looks for after
// loading.
constexpr const char* kSnapshot =
    R"({"updatedAt":10,"state":"idle","heartbeatPercent":1,"heartbeatLabel":"","screenWatchEnabled":false,)"
    R"("screenWatchSummary":"","bubbleText":"","isThinking":false,"isListening":false})";

// Every memory built here has the same identifier, so the tests tell them apart by text, and a
// loader that merged duplicates would fail.
std::string memory(int n) {
  return R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"m)" + std::to_string(n) +
         R"(","timestamp":0,"category":"fact"})";
}

TEST_F(WidgetLoaders, SnapshotOnlyFromValidData) {
  EXPECT_FALSE(loadWidgetSnapshot());
  storeString(kivo::widgetSnapshotKey, kSnapshot);
  EXPECT_FALSE(loadWidgetSnapshot());  // a string is not data
  storeData(kivo::widgetSnapshotKey, kSnapshot);
  ASSERT_TRUE(loadWidgetSnapshot());
  EXPECT_EQ(loadWidgetSnapshot()->heartbeatPercent, 1);
  // Well-formed JSON without the snapshot's fields is rejected too, and the snapshot stored before
  // it does not linger.
  storeData(kivo::widgetSnapshotKey, "{}");
  EXPECT_FALSE(loadWidgetSnapshot());  // read afresh at every call
}

TEST_F(WidgetLoaders, MemoriesFallBackToTheWelcomeMemories) {
  // The first pass has nothing stored. The second stores a valid list as a string, which must be
  // treated as absent because only data values are read.
  for (const bool asString : {false, true}) {
    if (asString) storeString(kivo::memoryWidgetKey, "[" + memory(1) + "]");
    const auto memories = loadMemories();
    ASSERT_EQ(memories.size(), 2u);
    EXPECT_EQ(memories[0].text, "Welcome to Kivo!");
    EXPECT_EQ(memories[0].category, "system");
    EXPECT_EQ(memories[0].timestamp, now());
    EXPECT_EQ(memories[1].text, "Your memories will appear here");
    EXPECT_EQ(memories[1].category, "info");
    EXPECT_EQ(memories[1].timestamp, now().addingTimeInterval(-3600));
    EXPECT_NE(memories[0].id, loadMemories()[0].id);  // new identifiers at every load
  }
}

TEST_F(WidgetLoaders, MemoriesKeepTheFirstFiveInStoredOrder) {
  std::string seven = "[";
  // Seven memories, m1 to m7, of which m1 to m5 must remain.
  for (int i = 1; i <= 7; ++i) seven += (i > 1 ? "," : "") + memory(i);
  storeData(kivo::memoryWidgetKey, seven + "]");
  const auto memories = loadMemories();
  ASSERT_EQ(memories.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(memories[static_cast<std::size_t>(i)].text, "m" + std::to_string(i + 1));
  storeData(kivo::memoryWidgetKey, "[]");
  EXPECT_TRUE(loadMemories().empty());
  // The second element's identifier is not a UUID. Two elements are stored and there are also two
  // welcome memories, so the size alone proves nothing; the text check below tells them apart.
  storeData(kivo::memoryWidgetKey, "[" + memory(1) + R"(,{"id":"x","text":"t","timestamp":0,"category":"c"}])");
  EXPECT_EQ(loadMemories().size(), 2u);  // one bad element rejects the whole value
  EXPECT_EQ(loadMemories()[0].text, "Welcome to Kivo!");
}

TEST_F(WidgetLoaders, TasksWholeOrTheWelcomeTask) {
  auto welcome = loadTasks();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].title, "Welcome task");
  EXPECT_FALSE(welcome[0].isCompleted);
  EXPECT_EQ(welcome[0].priority, 1);
  EXPECT_FALSE(welcome[0].dueDate);
  std::string six = "[";
  // Priorities run from 6 down to 1 as the titles run from t1 to t6, so a loader that sorted by
  // ascending priority would put t6 first.
  for (int i = 1; i <= 6; ++i) {
    six += std::string(i > 1 ? "," : "") + R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","title":"t)" +
           std::to_string(i) + R"(","isCompleted":false,"priority":)" + std::to_string(7 - i) + "}";
  }
  storeData(kivo::tasksWidgetKey, six + "]");
  const auto tasks = loadTasks();
  ASSERT_EQ(tasks.size(), 6u);
  EXPECT_EQ(tasks[0].priority, 6);  // stored order, not priority order
  // A fractional priority is not accepted as an integer, and the whole list gives way to the
  // welcome task.
  storeData(kivo::tasksWidgetKey,
            R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","title":"t","isCompleted":false,"priority":1.5}])");
  EXPECT_EQ(loadTasks()[0].title, "Welcome task");
}

TEST_F(WidgetLoaders, FocusFallsBackToInactive) {
  EXPECT_EQ(loadFocusData(), (kivo::FocusWidgetData::FocusData{false, 0, std::nullopt}));
  // The number 1 does not pass for a boolean. The valid duration beside it is dropped as well, so
  // the result is the complete fallback and not a mixture.
  storeData(kivo::focusWidgetKey, R"({"isActive":1,"duration":60})");
  EXPECT_EQ(loadFocusData(), (kivo::FocusWidgetData::FocusData{false, 0, std::nullopt}));
  // An inactive state that decodes is returned as stored, with its name and even its negative
  // duration; nothing is clamped here.
  storeData(kivo::focusWidgetKey, R"({"isActive":false,"duration":-5,"sessionName":"x"})");
  EXPECT_EQ(loadFocusData(), (kivo::FocusWidgetData::FocusData{false, -5, "x"}));
}

}  // namespace
}  // namespace pellory
