/*
 * Checks the reading and the judging of request lines separately. The reading tests write small
 * files in a scratch directory and look at numbers, texts and error messages; the judging test
 * runs a table of single lines through requestLineProblem. The messages are compared as text
 * because users see them, so a change of wording has to be made here too.
 */
#include "HostApp/runner/desktop_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HostApp/cli/command.h"
#include "Platform/fs/test_scratch_dir.h"

namespace korvane {
namespace {

// A bare member without braces, for withSession to put first in an object.
constexpr const char* kSession = R"("sessionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF")";

// `rest` has to bring its own leading comma.
std::string withSession(const std::string& rest) { return "{" + std::string(kSession) + rest + "}"; }

TEST(DesktopRequests, LinesKeepTheirNumbersInTheFile) {
  platform::fs::testing::ScratchDir scratch;
  const std::string path = scratch.path() + "/requests.jsonl";
  // Five lines in one file: a request, an empty line, two spaces with "\r\n", a request with
  // "\r\n", and a last line without newline.
  std::ofstream(path) << "{\"action\":\"status\"}\n\n  \r\n{\"action\":\"start\"}\r\nlast";
  const std::vector<RequestLine> lines = requestLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].number, 1u);
  EXPECT_EQ(lines[1].number, 3u);
  EXPECT_EQ(lines[1].text, "  ");
  EXPECT_EQ(lines[2].number, 4u);
  EXPECT_EQ(lines[2].text, "{\"action\":\"start\"}");
  EXPECT_EQ(lines[3].number, 5u);
  EXPECT_EQ(lines[3].text, "last");
}

// The file the user names is read through a link to it; what is no regular file is refused.
TEST(DesktopRequests, TheFileIsReadThroughALinkAndMustBeARegularFile) {
  platform::fs::testing::ScratchDir scratch;
  const std::string path = scratch.path() + "/requests.jsonl";
  std::ofstream(path) << "{\"action\":\"status\"}\n";
  std::filesystem::create_symlink(path, scratch.path() + "/link.jsonl");
  const std::vector<RequestLine> lines = requestLines(scratch.path() + "/link.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "{\"action\":\"status\"}");

  std::filesystem::create_symlink(scratch.path(), scratch.path() + "/directory-link");
  // The empty name leaves the scratch directory itself, so a directory is tried both through a
  // link and directly.
  for (const std::string& name : {std::string("/directory-link"), std::string("")}) {
    try {
      (void)requestLines(scratch.path() + name);
      // Reached when nothing was thrown; without it a missing refusal would pass unnoticed.
      ADD_FAILURE() << name;
    } catch (const CommandError& error) {
      // The message names the path as given, not the target of the link.
      EXPECT_EQ(std::string(error.what()), "\"" + scratch.path() + name + "\" is not a regular file");
    }
  }
  try {
    (void)requestLines(scratch.path() + "/absent.jsonl");
    ADD_FAILURE();
  } catch (const CommandError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot open \"" + scratch.path() + "/absent.jsonl\": No such file or directory");
  }
}

// What the runner host relays passes; what it would drop is named with its line and why.
TEST(DesktopRequests, ALineTheRunnerHostWouldDropIsNamedWithWhatItLacks) {
  struct Case {
    std::string line;
    std::string problem;  // empty: relayed; else the start of the sentence
  };
  // The first five lines are relayed. The next five fail in decoding: "not json" breaks at column
  // 2, where "null" would need a "u", and the unclosed object has 17 characters, so its end is
  // reported at column 18. The last four decode but do not suit their action, such as an x of 1.5
  // or a status with internetEnabled.
  const Case cases[] = {
      {R"({"action":"status"})", ""},
      {R"({"action":"start","internetEnabled":true})", ""},
      {withSession(R"(,"action":"frame")"), ""},
      {withSession(R"(,"action":"click","frameID":1,"x":0.5,"y":0.25)"), ""},
      {withSession(R"(,"action":"key","frameID":2,"text":"return")"), ""},
      {"not json", "request line 7 is not valid JSON at line 1, column 2: invalid literal"},
      {R"({"action":"frame")", "request line 7 is not valid JSON: it ends early, at line 1, column 18 (expected '}')"},
      {R"({"action":"frame","sessionID":"x"})", "request line 7 has a malformed value at \"sessionID\""},
      {R"({"frameID":1})", "request line 7 lacks the required key \"action\""},
      {R"({"action":"jump"})", "request line 7 has a malformed value at \"action\""},
      {R"({"action":"frame"})", "request line 7 is not a valid \"frame\" request: it needs a sessionID"},
      {withSession(R"(,"action":"click","frameID":1,"x":1.5,"y":0.5)"),
       "request line 7 is not a valid \"click\" request: it needs a sessionID, a frameID of 1 or more, and x and y "
       "from 0 to 1"},
      {withSession(R"(,"action":"key","frameID":1,"text":"enter")"),
       "request line 7 is not a valid \"key\" request: it needs a sessionID, a frameID of 1 or more, and a text "
       "naming a key: return,"},
      {R"({"action":"status","internetEnabled":true})", "request line 7 is not a valid \"status\" request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<std::string> problem = requestLineProblem(RequestLine{7, c.line});
    if (c.problem.empty()) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      // Has to stop the test here, since the checks below dereference the optional.
      ASSERT_TRUE(problem.has_value());
      // Compares the start alone, so an expected text may break off early, as the one for the
      // "enter" key does.
      EXPECT_EQ(problem->substr(0, c.problem.size()), c.problem) << *problem;
      // Internal error names must not show up in a sentence meant for the user.
      EXPECT_EQ(problem->find("keyNotFound"), std::string::npos) << *problem;
      EXPECT_EQ(problem->find("dataCorrupted"), std::string::npos) << *problem;
    }
  }
}

}  // namespace
}  // namespace korvane
