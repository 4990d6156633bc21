/*
 * Fixes the JSON that the widget records are read from and written to. Tables of small documents
 * show which deviations a reader tolerates (unknown keys, a null or missing optional) and which
 * make it return nothing. The encoding tests compare whole strings, so key order, number format
 * and letter case are part of what they hold in place.
 */
#include "KivoProtocol/widgets/widget_items.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// The id is in lower case on purpose: the encoding test expects it back in upper case.
constexpr const char* kMemory =
    R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"t","timestamp":0,"category":"fact"})";

TEST(MemoryItems, DecodingTable) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::size_t> count;  // nothing: rejected
  };
  const std::string good = kMemory;
  // In the "category null" row the first element is valid and only the second is not, yet the
  // expected result is nothing, not a list of one. The last row holds a valid record that is not
  // wrapped in an array.
  const Case cases[] = {
      {"empty array", "[]", 0},
      {"one memory with an extra key",
       R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"t","timestamp":1.5,"category":"x","more":1}])", 1},
      {"seven memories", "[" + good + "," + good + "," + good + "," + good + "," + good + "," + good + "," + good + "]",
       7},
      {"category missing", R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"t","timestamp":0}])", std::nullopt},
      {"category null",
       "[" + good + R"(,{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"t","timestamp":0,"category":null}])",
       std::nullopt},
      {"timestamp as text",
       R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"t","timestamp":"2001-01-01T00:00:00Z","category":"x"}])",
       std::nullopt},
      {"id not a UUID", R"([{"id":"not-a-uuid","text":"t","timestamp":0,"category":"x"}])", std::nullopt},
      {"object at top level", good, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto items = decodeMemoryItems(c.json);
    EXPECT_EQ(items.has_value(), c.count.has_value()) << c.name;
    // Sizes are compared only when both sides have one; a disagreement about acceptance is already
    // reported by the line above.
    if (items && c.count) {
      EXPECT_EQ(items->size(), *c.count) << c.name;
    }
  }
}

TEST(MemoryItems, EncodesTheStoredForm) {
  const auto items = decodeMemoryItems(std::string("[") + kMemory + "]");
  // Stops the test here if decoding failed, because the lines below dereference the result.
  ASSERT_TRUE(items);
  EXPECT_EQ(items->front().timestamp.timeIntervalSinceReferenceDate(), 0.0);  // 2001, not 1970
  EXPECT_EQ(encodeMemoryItems(*items),
            R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"t","timestamp":0,"category":"fact"}])");
}

TEST(TaskItems, DecodingTable) {
  // `rest` starts with a comma and continues the open object; the helper then closes object and
  // array. An empty `rest` would give a task with only an id and a title.
  auto task = [](const std::string& rest) {
    return R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","title":"a")" + rest + "}]";
  };
  struct Case {
    const char* name;
    std::string json;
    bool accepted;
  };
  // Priority is an integer field: 2.0 is accepted because its value is whole, 1.5 is not. The
  // number 1 does not pass for a boolean.
  const Case cases[] = {
      {"no due date", task(R"(,"isCompleted":false,"priority":5)"), true},
      {"due date null", task(R"(,"isCompleted":false,"priority":5,"dueDate":null)"), true},
      {"due date number", task(R"(,"isCompleted":true,"priority":1,"dueDate":3600)"), true},
      {"priority 2.0", task(R"(,"isCompleted":true,"priority":2.0)"), true},
      {"priority missing", task(R"(,"isCompleted":false)"), false},
      {"priority 1.5", task(R"(,"isCompleted":false,"priority":1.5)"), false},
      {"isCompleted as 1", task(R"(,"isCompleted":1,"priority":1)"), false},
      {"due date as text", task(R"(,"isCompleted":false,"priority":1,"dueDate":"soon")"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeTaskItems(c.json).has_value(), c.accepted) << c.name;
}

TEST(TaskItems, EncodingLeavesOutAMissingDueDate) {
  // `dueDate` is not named, so it keeps its default of nothing.
  const TaskItem open{.id = *support::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                      .title = "a",
                      .isCompleted = false,
                      .priority = 3};
  TaskItem due = open;
  // Sixty seconds after the reference date, which is why the expected JSON holds the plain number
  // 60.
  due.dueDate = support::Date::fromTimeIntervalSinceReferenceDate(60);
  EXPECT_EQ(
      encodeTaskItems({open, due}),
      R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","title":"a","isCompleted":false,"priority":3},)"
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","title":"a","isCompleted":false,"priority":3,"dueDate":60}])");
  // Reading the encoded list back must give equal records, both with and without a due date.
  EXPECT_EQ(decodeTaskItems(encodeTaskItems({open, due})), (std::vector<TaskItem>{open, due}));
}

TEST(FocusData, DecodingTable) {
  struct Case {
    const char* json;
    std::optional<FocusWidgetData::FocusData> expected;
  };
  // A negative duration is accepted, as the reader checks the type and not the range. An empty
  // session name stays an empty string, distinct from the missing or null one that reads as
  // nothing.
  const Case cases[] = {
      {R"({"isActive":true,"duration":5400,"sessionName":"Deep"})", FocusWidgetData::FocusData{true, 5400, "Deep"}},
      {R"({"isActive":true,"duration":1500})", FocusWidgetData::FocusData{true, 1500, std::nullopt}},
      {R"({"isActive":true,"duration":1500,"sessionName":null})", FocusWidgetData::FocusData{true, 1500, std::nullopt}},
      {R"({"isActive":false,"duration":-7.5,"sessionName":""})", FocusWidgetData::FocusData{false, -7.5, ""}},
      {R"({"isActive":true})", std::nullopt},
      {R"({"isActive":true,"duration":null})", std::nullopt},
      {R"({"isActive":true,"duration":"60"})", std::nullopt},
      {R"({"isActive":1,"duration":60})", std::nullopt},
      {R"({"isActive":true,"duration":60,"sessionName":4})", std::nullopt},
      {R"([])", std::nullopt},
  };
  // Compares optionals, so a rejected document matches a row whose expected value is nothing.
  for (const Case& c : cases) EXPECT_EQ(decodeFocusData(c.json), c.expected) << c.json;
  EXPECT_EQ(encodeFocusData({true, 90.5, std::nullopt}), R"({"isActive":true,"duration":90.5})");
  // The encoder writes a slash as "\/"; in the raw string the backslash is literal. A duration of
  // zero is written without a fraction.
  EXPECT_EQ(encodeFocusData({false, 0, "a/b"}), R"({"isActive":false,"duration":0,"sessionName":"a\/b"})");
}

}  // namespace
}  // namespace kivo
