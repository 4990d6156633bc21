/*
 * Pins down which line is chosen from a tool's output and how it is rewritten. A table runs pairs
 * of stdout and stderr through parseCompilerDiagnostics with one fixed root and source path;
 * separate tests then cover the size limits and the path forms that matchesTaskFile accepts.
 */
#include "Brannic/workers/apple/compiler_diagnostics.h"

#include <gtest/gtest.h>

namespace brannic {
namespace {

const std::string kRoot = "/tmp/task/native-apple-v1";

struct DiagnosticCase {
  const char* name;
  std::string stdout;
  std::string stderr;
  std::optional<std::string> uiTestsPath;
  std::optional<std::string> expected;
};

TEST(CompilerDiagnostics, FindsRewritesAndFallsBack) {
  // "error:0: error: text" is returned through the "error:" prefix, as 0 is no valid line number.
  // "Source.swift:0:5:" does match, but with the file "Source.swift:0", which is no task file and
  // so keeps its name.
  const std::vector<DiagnosticCase> cases{
      {"task root source with column", "", kRoot + "/Source.swift:12:5: error: cannot find 'x' in scope", std::nullopt,
       "App/Main.swift:12:5: error: cannot find 'x' in scope"},
      {"package entry without column", "./Sources/Task/Entry.swift:3: fatal error: no such module 'Foo'", "",
       std::nullopt, "App/Main.swift:3: fatal error: no such module 'Foo'"},
      {"UI tests with a path", "UITests.swift:7:1: error: XCTAssertTrue failed", "", "Tests/UI.swift",
       "Tests/UI.swift:7:1: error: XCTAssertTrue failed"},
      {"UI tests without a path", "", kRoot + "/UITests.swift:7:1: error: failed", std::nullopt,
       kRoot + "/UITests.swift:7:1: error: failed"},
      {"another file stays", "/elsewhere/Other.swift:1:1: error: bad", "", "Tests/UI.swift",
       "/elsewhere/Other.swift:1:1: error: bad"},
      {"line zero is no compiler error", "error:0: error: text", "", std::nullopt, "error:0: error: text"},
      {"shortest file wins", "Source.swift:0:5: error: text", "", std::nullopt, "Source.swift:0:5: error: text"},
      {"coloured output", "\x1b[1mSource.swift:2:3:\x1b[0m \x1b[31merror:\x1b[0m boom", "", std::nullopt,
       "App/Main.swift:2:3: error: boom"},
      {"tab removed, not a space", "Source.swift:2:3:\terror: boom", "", std::nullopt,
       "App/Main.swift:2:3:error: boom"},
      {"compiler line beats earlier fallback", "ld: library not found for -lFoo", "Source.swift:9: error: late",
       std::nullopt, "App/Main.swift:9: error: late"},
      {"trimmed fallback", "  note: x\n\t ld: library not found  \r\n", "", std::nullopt, "ld: library not found"},
      {"first fallback kept", "xcodebuild: error: one\nerror: two", "", std::nullopt, "xcodebuild: error: one"},
      {"stdout before stderr", "Source.swift:1: error: first", "Source.swift:2: error: second", std::nullopt,
       "App/Main.swift:1: error: first"},
      {"nothing", "", "", std::nullopt, std::nullopt},
      {"no error lines", "warning: w\nnote: n", "Compiling", std::nullopt, std::nullopt},
  };
  for (const DiagnosticCase& c : cases) {
    // The view points into the case's own string, which outlives the call.
    const std::optional<std::string_view> ui =
        c.uiTestsPath ? std::optional<std::string_view>(*c.uiTestsPath) : std::nullopt;
    EXPECT_EQ(parseCompilerDiagnostics(c.stdout, c.stderr, kRoot, "App/Main.swift", ui), c.expected) << c.name;
  }
}

TEST(CompilerDiagnostics, ScansBoundedPrefixes) {
  // The filler uses up the whole text budget, so the error after it is not scanned, and the filler
  // itself starts with no fallback prefix.
  const std::string filler(128000, 'x');
  EXPECT_EQ(parseCompilerDiagnostics(filler + "\nSource.swift:1: error: hidden", "", kRoot, "S", std::nullopt),
            std::nullopt);
  // 127,000 letters, a newline and 27 more characters stay under the 128,000 limit.
  EXPECT_EQ(parseCompilerDiagnostics(std::string(127000, 'x') + "\nSource.swift:1: error: seen", "", kRoot, "S",
                                     std::nullopt),
            "S:1: error: seen");
  // Judged on the first 4,096 characters of a line: the message survives, the line number does not.
  const std::string longFile(4090, 'f');
  // 4,090 letters plus ":12: e" make 4,096 characters, so the cut falls inside "error:" and
  // neither the expression nor a prefix matches.
  EXPECT_EQ(parseCompilerDiagnostics(longFile + ":12: error: cut", "", kRoot, "S", std::nullopt), std::nullopt);
  // The line is first cut to 4,096 characters, relabelled, then cut to 1,000; all are ASCII, so
  // size() counts characters.
  const std::string matched = "Source.swift:1: error: " + std::string(5000, 'm');
  const std::optional<std::string> result = parseCompilerDiagnostics(matched, "", kRoot, "S", std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->size(), 1000u);
}

TEST(CompilerDiagnostics, TaskFileForms) {
  constexpr std::string_view candidates[] = {"Source.swift"};
  EXPECT_TRUE(matchesTaskFile("Source.swift", candidates, "/r"));
  EXPECT_TRUE(matchesTaskFile("./Source.swift", candidates, "/r"));
  EXPECT_TRUE(matchesTaskFile("/r/Source.swift", candidates, "/r"));
  EXPECT_TRUE(matchesTaskFile("/r/Source.swift", candidates, "/r/"));
  // An equivalent path in another spelling is refused, as is a different case below.
  EXPECT_FALSE(matchesTaskFile("/r/./Source.swift", candidates, "/r"));
  EXPECT_FALSE(matchesTaskFile("source.swift", candidates, "/r"));
}

}  // namespace
}  // namespace brannic
