/*
 * Turns command IDs into launchable files under a scratch directory that stands in for the
 * filesystem root, and checks which layouts are accepted. Each fixture test creates files and
 * links below that root, then asks a CatalogExecutables built over it to resolve a command or
 * approve a path. Expected launches carry the scratch root in front, while the paths handed to
 * isApprovedExecutable are written without it. Some tests build the object before the files exist,
 * so they rely on resolve looking at the disk when it is called. The last test asks the real
 * system instead.
 */
#include "Brannic/core/catalog_executables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/fs/test_scratch_dir.h"

namespace brannic {
namespace {

namespace stdfs = std::filesystem;

// A catalog root laid out like a system: the tests decide which tools exist and how.
class CatalogExecutablesTest : public ::testing::Test {
 protected:
  // The location is absolute and is joined as text: path's operator/ would drop the scratch root
  // when its right side is absolute.
  void tool(const std::string& location, stdfs::perms permissions = stdfs::perms::owner_all) {
    const stdfs::path path = root_.path() + location;
    stdfs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written before
    // the permissions may take write access away.
    std::ofstream(path) << "#!/bin/sh\n";
    stdfs::permissions(path, permissions);
  }
  // The target is stored as given and need not exist. A relative one counts from the link's own
  // directory; an absolute one leaves the scratch root unless the caller wraps it in at().
  void link(const std::string& location, const std::string& target) {
    const stdfs::path path = root_.path() + location;
    stdfs::create_directories(path.parent_path());
    stdfs::create_symlink(target, path);
  }
  CatalogExecutables executables() const { return CatalogExecutables(root_.path()); }
  std::string at(const std::string& location) const { return root_.path() + location; }

  platform::fs::testing::ScratchDir root_;
};

TEST_F(CatalogExecutablesTest, MapsCatalogToolsToTheirRealFiles) {
  tool("/usr/bin/git");
  tool("/usr/bin/ls");
  tool("/usr/bin/python3.11");
  link("/usr/bin/python3", "python3.11");
  tool("/usr/bin/which.debianutils");
  link("/usr/bin/which", "/etc/alternatives/which");
  EXPECT_EQ(executables().resolve("git.push"), (CommandLaunch{at("/usr/bin/git"), {}}));
  // Four fixed arguments come with git.status, where git.push above has an empty prefix.
  EXPECT_EQ(executables().resolve("git.status")->prefix.size(), 4u);
  EXPECT_EQ(executables().resolve("filesystem.list"), (CommandLaunch{at("/usr/bin/ls"), {}}));
  // The launch names the regular file python3.11, although a python3 link lies beside it.
  EXPECT_EQ(executables().resolve("runtime.python"), (CommandLaunch{at("/usr/bin/python3.11"), {}}));
  EXPECT_EQ(executables().resolve("cli.which"), (CommandLaunch{at("/usr/bin/which.debianutils"), {}}));
  EXPECT_TRUE(executables().isApprovedExecutable("/usr/bin/git", "git.add"));
  // The path must be the command's own executable.
  EXPECT_FALSE(executables().isApprovedExecutable("/usr/bin/git", "runtime.python"));
}

TEST_F(CatalogExecutablesTest, RefusesLinksMissingToolsAndNonExecutables) {
  link("/usr/bin/git", "/usr/bin/git-real");
  tool("/usr/bin/git-real");
  EXPECT_FALSE(executables().resolve("git.push").has_value());
  // Mode 0400 has no execute bit, so a regular file at the right place is still refused.
  tool("/usr/bin/ls", stdfs::perms::owner_read);
  EXPECT_FALSE(executables().resolve("filesystem.list").has_value());
  // The developer tools do not exist on this platform.
  tool("/usr/bin/xcodebuild");
  EXPECT_FALSE(executables().resolve("xcode.build").has_value());
  EXPECT_FALSE(executables().resolve("linux.run.v1").has_value());
  EXPECT_FALSE(executables().resolve("git.rebase").has_value());
}

TEST_F(CatalogExecutablesTest, TheBuildToolIsTheOneFileTheInstallationNames) {
  const std::string developer = "/opt/Xcode.app/Contents/Developer";
  const std::string named = developer + "/usr/bin/xcodebuild";
  // The named location is given without the scratch root; the launches expected below have it in
  // front.
  const CatalogExecutables installed(root_.path(), named);
  tool("/usr/bin/xcodebuild");  // a file at the catalog's own path is never used
  EXPECT_FALSE(installed.resolve("xcode.build").has_value());
  tool(named);
  for (const char* command : {"xcode.list_schemes", "xcode.build", "xcode.test"}) {
    EXPECT_EQ(installed.resolve(command), (CommandLaunch{at(named), {}})) << command;
    // Approval is asked for the catalog's path /usr/bin/xcodebuild, although the file that runs
    // lies at the named location.
    EXPECT_TRUE(installed.isApprovedExecutable("/usr/bin/xcodebuild", command)) << command;
  }
  EXPECT_FALSE(installed.isApprovedExecutable("/usr/bin/xcodebuild", "git.add"));
  EXPECT_FALSE(installed.resolve("xcode.apple.run.v1").has_value());
  // Without a location, or with a relative one, there is no build tool.
  EXPECT_FALSE(executables().resolve("xcode.build").has_value());
  EXPECT_FALSE(CatalogExecutables(root_.path(), "opt/Xcode.app/Contents/Developer/usr/bin/xcodebuild")
                   .resolve("xcode.build")
                   .has_value());
}

TEST_F(CatalogExecutablesTest, TheNamedBuildToolPassesTheSameApproval) {
  const std::string named = "/opt/Xcode.app/Contents/Developer/usr/bin/xcodebuild";
  const CatalogExecutables installed(root_.path(), named);
  EXPECT_FALSE(installed.resolve("xcode.test").has_value()) << "an installation without the bundle";
  // A link at the location, a link among its directories, a file that is not executable.
  tool("/opt/real/xcodebuild");
  // The target is wrapped in at(), so the link reaches a real executable file and the refusal
  // comes from the link itself.
  link(named, at("/opt/real/xcodebuild"));
  EXPECT_FALSE(installed.resolve("xcode.test").has_value());
  // This removes the link and leaves its target. Otherwise tool() would write through the link
  // into /opt/real/xcodebuild and the location would remain a link.
  stdfs::remove(at(named));
  tool(named, stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_FALSE(installed.resolve("xcode.test").has_value());
  // The old directory tree has to go before a link can be created under its name.
  stdfs::remove_all(at("/opt/Xcode.app"));
  tool("/opt/Other.app/Contents/Developer/usr/bin/xcodebuild");
  // Other.app is found in /opt, so the whole named path leads to an executable file and just the
  // linked directory stands against it.
  link("/opt/Xcode.app", "Other.app");
  EXPECT_FALSE(installed.resolve("xcode.test").has_value());
}

TEST_F(CatalogExecutablesTest, RefusesALinkedDirectoryOnTheWay) {
  // Only /bin/ls exists, and only through the directory link /bin -> real: refused.
  tool("/real/ls");
  link("/bin", "real");
  EXPECT_FALSE(executables().resolve("filesystem.list").has_value());
  // With the /bin link still in place, a regular file in the other directory is enough for the
  // same command.
  tool("/usr/bin/ls");
  EXPECT_EQ(executables().resolve("filesystem.list")->executable, at("/usr/bin/ls"));
}

TEST_F(CatalogExecutablesTest, EnvToolsComeFromSystemDirectoriesOnly) {
  tool("/usr/bin/env");
  tool("/usr/local/bin/node");  // not a system directory: never used
  EXPECT_FALSE(executables().resolve("runtime.node").has_value());
  tool("/usr/bin/node");
  // The tool runs directly, without env and without a PATH search.
  EXPECT_EQ(executables().resolve("runtime.node"), (CommandLaunch{at("/usr/bin/node"), {}}));
  link("/usr/bin/pnpm", "../lib/node_modules/pnpm/bin/pnpm.cjs");
  EXPECT_FALSE(executables().resolve("runtime.pnpm").has_value());
  EXPECT_FALSE(executables().resolve("runtime.swift").has_value());
}

TEST(CatalogExecutablesOnThisSystem, ListsTheRealFiles) {
  const CatalogExecutables system;
  // A system where the command does not resolve passes without further checks. Where it does,
  // lstat does not follow a final link, so a link would fail S_ISREG.
  if (auto launch = system.resolve("filesystem.list")) {
    struct stat info {};
    ASSERT_EQ(::lstat(launch->executable.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << launch->executable;
  }
}

}  // namespace
}  // namespace brannic
