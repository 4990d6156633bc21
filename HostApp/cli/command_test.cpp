#include "HostApp/cli/command.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/json/value.h"

namespace korvane {
namespace {

namespace json = support::json;

// A workspace's file names and a command's output are chosen by whoever wrote them: the text
// report shows each escaped, on one line, so none can change the terminal's title or colours,
// ring it, or reorder the line.
TEST(ReportText, TextsAreShownEscapedOnOneLine) {
  struct Row {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Row rows[] = {
      {"title change, bell, override", "\x1B]0;pwned\x07notes\xE2\x80\xAEtxt.exe",
       "\\u{001B}]0;pwned\\u{0007}notes\\u{202E}txt.exe"},
      {"colours", "\x1B[31mred\x1B[0m", "\\u{001B}[31mred\\u{001B}[0m"},
      {"line breaks and tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
      {"backslash", "C:\\dir\\n", "C:\\\\dir\\\\n"},
      {"C1, DEL, separators, isolates", "\xC2\x9B\x7F\xE2\x80\xA8\xE2\x81\xA6", "\\u{009B}\\u{007F}\\u{2028}\\u{2066}"},
      {"ill-formed bytes", "bad\xFF", "bad\\xFF"},
      {"kept", "caf\xC3\xA9 \xF0\x9F\x98\x80 x/y \"q\"", "caf\xC3\xA9 \xF0\x9F\x98\x80 x/y \"q\""},
  };
  for (const Row& row : rows) {
    Report report;
    report.add("output", row.text);
    report.add("exitCode", json::Value(std::int64_t{0}));
    EXPECT_EQ(report.text(), "output: " + row.shown + "\nexitCode: 0\n") << row.name;
  }
}

// A nested value stays compact JSON, with what a terminal would act on written as JSON escapes.
TEST(ReportText, NestedValuesAreJsonWithNothingATerminalActsOn) {
  json::Value::Array names;
  names.emplace_back("\x1B[2Jplain");
  names.emplace_back("notes\xE2\x80\xAEtxt.exe\xC2\x85\x7F");
  Report report;
  report.add("entries", json::Value(std::move(names)));
  EXPECT_EQ(report.text(), "entries: [\"\\u001b[2Jplain\",\"notes\\u202etxt.exe\\u0085\\u007f\"]\n");
}

// The JSON form stays exact: the texts as they are, in JSON's own escapes.
TEST(ReportText, TheJsonFormKeepsTheTextsAsTheyAre) {
  Report report;
  report.add("output", "\x1B]0;t\x07\xE2\x80\xAE\\");
  const json::Value parsed = json::parse(report.json());
  ASSERT_NE(parsed.find("output"), nullptr);
  EXPECT_EQ(*parsed.find("output"), json::Value("\x1B]0;t\x07\xE2\x80\xAE\\"));
}

}  // namespace
}  // namespace korvane
