/*
 * Checks the Memory, Tasks and Focus views and their two helper functions without a widget host or
 * a defaults store. Each view test builds an entry by hand, turns it into a view and looks for
 * fragments in its text dump, while the duration and colour tables call their functions directly.
 * Fragments are matched as exact substrings, so a change in the dump's modifier order or
 * indentation fails these tests even if the widget looks the same.
 */
#include "Pellory/list_widgets.h"

#include <gtest/gtest.h>

#include "Platform/widgets/view_dump.h"

namespace pellory {
namespace {

namespace w = platform::widgets;

TEST(FormatFocusDuration, Table) {
  // Seconds are cut toward zero, not rounded, so 3599.9 stays at 59m. Negative rows expect no hour
  // part: -3600 leaves zero minutes past the hour and reads 0m. The upper bound,
  // 9223372036854775807, is 2562047788015215 hours and 1807 seconds, hence 30m.
  const std::pair<double, const char*> cases[] = {
      {0, "0m"},
      {61, "1m"},
      {3599, "59m"},
      {3599.9, "59m"},
      {3600, "1h 0m"},
      {5400, "1h 30m"},
      {90000, "25h 0m"},
      {-90, "-1m"},
      {-90.5, "-1m"},
      {-30, "0m"},
      {1500, "25m"},
      {-3600, "0m"},
      // Beyond the 64-bit range the whole seconds saturate at its bounds.
      {1e300, "2562047788015215h 30m"},
      {-1e300, "-30m"},
      {9223372036854775808.0, "2562047788015215h 30m"},
      {-9223372036854775808.0, "-30m"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatFocusDuration(seconds), text) << seconds;
}

TEST(MemoryWidget, CategoryColours) {
  // Matching is exact and respects case, so "Fact" falls to gray. So does "info", the category of
  // the second welcome memory.
  const std::pair<const char*, w::Color::Name> cases[] = {
      {"system", w::Color::Name::purple}, {"conversation", w::Color::Name::blue},
      {"fact", w::Color::Name::green},    {"preference", w::Color::Name::orange},
      {"Fact", w::Color::Name::gray},     {"info", w::Color::Name::gray},
      {"", w::Color::Name::gray},
  };
  for (const auto& [category, name] : cases)
    EXPECT_EQ(memoryCategoryColor(category), w::Color::named(name)) << category;
}

// The search moves on by one character, not by the length of the part, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MemoryWidget, RowsSharingAnIdentifierBothShow) {
  const kivo::MemoryItem item{*support::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "same", {}, "fact"};
  const std::string dump = w::dumpView(memoryWidgetView({{}, {item, item}}), {});
  EXPECT_EQ(count(dump, "Text \"same\""), 2u);
  EXPECT_EQ(count(dump, "Date 2001-01-01T00:00:00Z style(relative)"), 2u);
}

// Tasks 2 and 6 are done, which leaves 4 open among all six; counting only the four shown rows
// would give 3.
TEST(TasksWidget, FirstFourRowsAndTheOpenCountOverAll) {
  std::vector<kivo::TaskItem> tasks;
  for (int i = 1; i <= 6; ++i) {
    tasks.push_back({support::Uuid::random(), "t" + std::to_string(i), i == 2 || i == 6, 1,
                     i == 3 ? std::optional(support::Date::fromTimeIntervalSinceReferenceDate(60)) : std::nullopt});
  }
  tasks[3].id = tasks[2].id;  // a shared identifier does not hide a row
  const std::string dump = w::dumpView(tasksWidgetView({{}, tasks}), {});
  EXPECT_NE(dump.find("Text \"4\" font(caption) foreground(secondary)"), std::string::npos) << dump;
  // The leading newline and two-space indent tie the match to stacks one level below the root.
  EXPECT_EQ(count(dump, "\n  HStack alignment(center) spacing(6)"), 4u) << dump;
  EXPECT_EQ(dump.find("\"t5\""), std::string::npos);
  EXPECT_NE(dump.find("Image systemName(\"checkmark.circle.fill\") font(caption) foreground(green)\n"
                      "    Text \"t2\" font(caption) strikethrough foreground(secondary)"),
            std::string::npos)
      << dump;
  // An open task still carries the strikethrough modifier, with the value false.
  EXPECT_NE(dump.find("Text \"t1\" font(caption) strikethrough(false) foreground(primary)"), std::string::npos);
  // Only t3 was given a due date, so one row has a relative time and the others leave it out.
  EXPECT_EQ(count(dump, "style(relative)"), 1u);
}

TEST(FocusWidget, ActiveAndInactiveViews) {
  struct Case {
    FocusWidgetEntry entry;
    std::vector<std::string> present, absent;
  };
  // A missing session name drops its line, but an empty one still gives an empty text. The
  // inactive case carries a duration and a name to show that both are ignored; "Active" can be
  // required absent there because the search respects case and the message has "active".
  const Case cases[] = {
      {{{}, true, 5400, "Deep work"},
       {"Image systemName(\"moon.fill\") foreground(purple)", "Text \"Active\" font(caption2)", "Text \"Deep work\"",
        "Text \"1h 30m\" font(title2 bold) foreground(purple)"},
       {"No active focus session"}},
      {{{}, true, 1500, std::nullopt}, {"Text \"25m\""}, {"subheadline"}},
      {{{}, true, 0, ""}, {"Text \"\" font(subheadline medium)", "Text \"0m\""}, {}},
      {{{}, false, 5400, "Deep work"},
       {"Image systemName(\"sun.max\") foreground(yellow)",
        "Text \"No active focus session\" font(caption) foreground(secondary)"},
       {"Active", "Deep work", "1h 30m"}},
  };
  for (const Case& c : cases) {
    const std::string dump = w::dumpView(focusWidgetView(c.entry), {});
    for (const std::string& part : c.present) EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
    for (const std::string& part : c.absent) EXPECT_EQ(dump.find(part), std::string::npos) << part << "\n" << dump;
  }
}

}  // namespace
}  // namespace pellory
