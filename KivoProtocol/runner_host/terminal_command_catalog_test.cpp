#include "KivoProtocol/runner_host/terminal_command_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::runner_host {
namespace {

using Arguments = std::vector<std::string>;

struct ArgumentCase {
  const char* commandID;
  Arguments argv;
  bool accepted;
};

const std::string kSha(64, 'a');

TEST(TerminalCommandCatalog, ArgumentRulesAsATable) {
  const std::vector<ArgumentCase> cases{
      // Fixed vectors.
      {"git.status", {"status", "--short", "--branch"}, true},
      {"git.status", {"status", "--short"}, false},
      {"git.diff", {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--stat", "HEAD"}, true},
      {"git.diff", {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--stat", "HEAD~1"}, false},
      {"git.branch.list", {"branch", "--list"}, true},
      {"git.add", {"add", "-A"}, true},
      {"git.add", {"add", "."}, false},
      {"filesystem.list", {}, true},
      {"filesystem.list", {"-la"}, false},
      {"filesystem.list", {"src"}, false},
      // Commit messages count characters, not bytes.
      {"git.commit", {"commit", "-m", std::string(120, 'x')}, true},
      {"git.commit", {"commit", "-m", std::string(121, 'x')}, false},
      {"git.commit",
       {"commit", "-m",
        [] {
          std::string s;
          for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
          return s;
        }()},
       true},
      {"git.commit", {"commit", "-m", "fix; rm -rf"}, false},
      {"git.commit", {"commit", "-m", "costs $5"}, false},
      {"git.commit", {"commit", "-m", "line\nbreak"}, false},
      {"git.commit", {"commit", "-m", "/etc/passwd"}, false},
      {"git.commit", {"commit", "-m", "greek question mark \xCD\xBE here"}, false},  // U+037E composes to ";"
      // A message after -m is its value, never an option.
      {"git.commit", {"commit", "-m", "--amend"}, true},
      // Branch names.
      {"git.branch.create", {"checkout", "-b", "feature/x-1.2"}, true},
      {"git.branch.create", {"checkout", "-b", "caf\xC3\xA9-\xD0\xB2\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0"}, true},
      {"git.branch.create", {"checkout", "-b", "has space"}, false},
      {"git.branch.create", {"checkout", "-b", "has:colon"}, false},
      {"git.branch.create", {"checkout", "-b", "--orphan"}, false},
      {"git.branch.create", {"checkout", "-b", "-f"}, false},
      // Push.
      {"git.push", {"push", "origin", "HEAD"}, true},
      {"git.push", {"push", "upstream", "HEAD"}, true},
      {"git.push", {"push", "origin", "main"}, false},
      {"git.push", {"push", "origin"}, false},
      {"git.push", {"push", "--force", "HEAD"}, false},
      {"git.push", {"push", "--receive-pack=evil", "HEAD"}, false},
      // which.
      {"cli.which", {"git"}, true},
      {"cli.which", {"python3.11"}, true},
      {"cli.which", Arguments(8, "git"), true},
      {"cli.which", Arguments(9, "git"), false},
      {"cli.which", {}, false},
      {"cli.which", {"-a"}, false},
      {"cli.which", {"git", "-s"}, false},
      {"cli.toolchain.audit",
       {"codex", "claude", "opencode", "brew", "git", "gh", "node", "npm", "python3", "uv"},
       true},
      {"cli.toolchain.audit", {"codex", "claude"}, false},
      // Script paths.
      {"runtime.python", {"scripts/run.py"}, true},
      {"runtime.python", {".hidden.py"}, false},
      {"runtime.python", {"/abs/run.py"}, false},
      {"runtime.python", {"a/../b.py"}, false},
      {"runtime.python", {"my script.py"}, false},
      {"runtime.python", {"run$.py"}, false},
      {"runtime.python", {"-mhttp.server"}, false},
      {"runtime.python", {"-c"}, false},
      {"runtime.python", {"a.py", "b.py"}, false},
      {"runtime.node", {"tools/build.js"}, true},
      {"runtime.node", {"--inspect"}, false},
      {"runtime.swift", {"Scripts/gen.swift"}, true},
      {"runtime.swift", {"-e"}, false},
      // Package scripts.
      {"runtime.pnpm", {"test"}, true},
      {"runtime.pnpm", {"lint", "src/app.ts"}, true},
      {"runtime.pnpm", {"test", "--watch"}, false},
      {"runtime.pnpm", {"deploy"}, false},
      {"runtime.pnpm", {"test", "../outside"}, false},
      // Every git, cli, runtime and filesystem argument: not empty, not absolute.
      {"git.push", {"push", "", "HEAD"}, false},
      {"cli.which", {"/usr/bin/git"}, false},
      // Workers.
      {"linux.run.v1", {"sh", "src/main.sh", kSha, kSha}, true},
      {"linux.run.v1", {"sh", "src/main.sh", kSha}, false},
      {"xcode.apple.run.v1",
       {"swift", "Sources/main.swift", kSha, "/Applications/Xcode.app/Contents/Developer", kSha},
       true},
      {"xcode.apple.run.v1",
       {"ios", "Sources/main.swift", kSha, "/Applications/Xcode.app/Contents/Developer", kSha},
       false},
      // Xcode: the invocation policy alone decides (no refused-token test).
      {"xcode.list_schemes", {"-project", "App.xcodeproj", "-list"}, true},
      {"xcode.build", {"-workspace", "App.xcworkspace", "-scheme", "App", "build"}, true},
      {"xcode.test", {"-workspace", "App.xcworkspace", "-scheme", "App", "build"}, false},
      // Outside the catalog.
      {"git.rebase", {"rebase"}, false},
  };
  for (const ArgumentCase& c : cases) {
    EXPECT_EQ(TerminalCommandCatalog::validateArguments(c.commandID, c.argv), c.accepted)
        << c.commandID << " " << (c.argv.empty() ? std::string("<none>") : c.argv.back());
  }
}

TEST(TerminalCommandCatalog, SafeNames) {
  EXPECT_TRUE(TerminalCommandCatalog::isSafeName("release-1.2_b+c/d"));
  EXPECT_TRUE(TerminalCommandCatalog::isSafeName("\xD9\xA3"));  // Arabic-Indic digit three: a number
  EXPECT_FALSE(TerminalCommandCatalog::isSafeName(""));
  EXPECT_FALSE(TerminalCommandCatalog::isSafeName("-name"));
  EXPECT_FALSE(TerminalCommandCatalog::isSafeName("a b"));
  EXPECT_FALSE(TerminalCommandCatalog::isSafeName("a@b"));
  EXPECT_FALSE(TerminalCommandCatalog::isSafeName(".\xCC\x81"));  // "." with a mark is not "."
}

TEST(TerminalCommandCatalog, ExecutablesPrefixesAndSets) {
  EXPECT_EQ(TerminalCommandCatalog::allCommandIDs().size(), 19u);
  EXPECT_EQ(TerminalCommandCatalog::environmentRequiredCommandIDs().size(), 11u);
  EXPECT_EQ(TerminalCommandCatalog::executableCandidates("git.push"), Arguments{"/usr/bin/git"});
  EXPECT_EQ(TerminalCommandCatalog::executableCandidates("xcode.test"), Arguments{"/usr/bin/xcodebuild"});
  EXPECT_EQ(TerminalCommandCatalog::executableCandidates("cli.toolchain.audit"), Arguments{"/usr/bin/which"});
  EXPECT_EQ(TerminalCommandCatalog::executableCandidates("runtime.pnpm"), Arguments{"/usr/bin/env"});
  EXPECT_EQ(TerminalCommandCatalog::executableCandidates("filesystem.list"), Arguments{"/bin/ls"});
  EXPECT_TRUE(TerminalCommandCatalog::executableCandidates("linux.run.v1").empty());
  EXPECT_TRUE(TerminalCommandCatalog::executableCandidates("xcode.apple.run.v1").empty());
  EXPECT_TRUE(TerminalCommandCatalog::executableCandidates("git.rebase").empty());
  EXPECT_EQ(TerminalCommandCatalog::argumentPrefix("git.status"),
            (Arguments{"--no-pager", "--no-optional-locks", "-c", "core.fsmonitor=false"}));
  EXPECT_EQ(TerminalCommandCatalog::argumentPrefix("runtime.node"), Arguments{"node"});
  EXPECT_TRUE(TerminalCommandCatalog::argumentPrefix("git.push").empty());
  EXPECT_TRUE(TerminalCommandCatalog::argumentPrefix("git.rebase").empty());
  EXPECT_EQ(TerminalCommandCatalog::fixedArguments("filesystem.list"), Arguments{});
  EXPECT_FALSE(TerminalCommandCatalog::fixedArguments("git.push").has_value());
}

}  // namespace
}  // namespace kivo::runner_host
