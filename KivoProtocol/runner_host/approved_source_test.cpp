/*
 * Runs the approved-file reader against real files, links and pipes built in a scratch directory.
 * The fixture's write() lays out the tree, then a test compares either the bytes returned or the
 * sentence that refusal() gets from a refused read. Comparing sentences shows which rule refused,
 * such as scope, path, file kind and size, or spelling.
 */
#include "KivoProtocol/runner_host/approved_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/test_scratch_dir.h"

namespace kivo::runner_host {
namespace {

namespace text = runner_host_linux_text;
namespace fs = std::filesystem;

class ApprovedSourceTest : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& content) {
    const fs::path path = fs::path(root_.path()) / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a read can start.
    std::ofstream(path, std::ios::binary) << content;
  }

  // The sentence of the refusal, or "" when the read succeeded.
  std::string refusal(const std::string& root, const std::string& relative, std::int64_t budget = 512'000) {
    // Only the reader's own error becomes a sentence; a std::system_error from listing a directory
    // escapes and fails the test.
    try {
      readApprovedSourceFile(root, relative, budget);
      return "";
    } catch (const RunnerHostLinuxError& error) {
      return error.description();
    }
  }
  std::string refusal(const std::string& relative) { return refusal(root_.path(), relative); }

  platform::fs::testing::ScratchDir root_;
};

TEST_F(ApprovedSourceTest, ReadsTheBytesOfANestedFile) {
  write("src/lib/main.sh", "echo hi\n");
  const support::Bytes bytes = readApprovedSourceFile(root_.path(), "src/lib/main.sh", 512'000);
  EXPECT_EQ(bytes.view(), "echo hi\n");
}

TEST_F(ApprovedSourceTest, RootWithDotSegmentsIsTheSameRoot) {
  write("a/main.sh", "x");
  EXPECT_EQ(readApprovedSourceFile(root_.path() + "/a/../.", "a/main.sh", 10).view(), "x");
}

// The limit is inclusive: 512,000 bytes pass a budget of 512,000, while the same file fails one of
// 511,999. An empty file is refused with the same sentence as an oversized one.
TEST_F(ApprovedSourceTest, BudgetBoundsTheFileSize) {
  write("exact", std::string(512'000, 'a'));
  write("over", std::string(512'001, 'a'));
  write("empty", "");
  EXPECT_EQ(readApprovedSourceFile(root_.path(), "exact", 512'000).size(), 512'000u);
  EXPECT_EQ(refusal("over"), text::sourceNotBoundedRegularFile);
  EXPECT_EQ(refusal("empty"), text::sourceNotBoundedRegularFile);
  EXPECT_EQ(refusal(root_.path(), "exact", 511'999), text::sourceNotBoundedRegularFile);
}

TEST_F(ApprovedSourceTest, RefusesScopeBeforeTouchingTheFileSystem) {
  // The file exists, so the rows with budgets 0 and 512,001 can fail only on the budget.
  write("main.sh", "x");
  const struct {
    std::string relative;
    std::int64_t budget;
  } cases[] = {
      {"/etc/passwd", 100}, {"../main.sh", 100}, {"a/../main.sh", 100}, {"main.sh", 0},
      {"main.sh", 512'001}, {"", 100},           {".git/config", 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(root_.path(), c.relative, c.budget), text::sourceScopeInvalid) << c.relative << " " << c.budget;
  }
}

TEST_F(ApprovedSourceTest, RefusesLinksAnywhere) {
  write("real/main.sh", "x");
  write("target.sh", "x");
  fs::create_directory_symlink("real", fs::path(root_.path()) / "linkdir");
  fs::create_symlink("target.sh", fs::path(root_.path()) / "link.sh");
  EXPECT_EQ(refusal("linkdir/main.sh"), text::sourcePathUnsafe);
  EXPECT_EQ(refusal("link.sh"), text::sourcePathUnsafe);

  // A link as the root itself is a scope error, unlike a link below the root, which makes the path
  // unsafe.
  const std::string linkedRoot = root_.path() + "/rootlink";
  fs::create_directory_symlink(root_.path() + "/real", linkedRoot);
  EXPECT_EQ(refusal(linkedRoot, "main.sh"), text::sourceScopeInvalid);
}

TEST_F(ApprovedSourceTest, RefusesAFileWithASecondHardLink) {
  write("main.sh", "x");
  fs::create_hard_link(fs::path(root_.path()) / "main.sh", fs::path(root_.path()) / "other.sh");
  EXPECT_EQ(refusal("main.sh"), text::sourceNotBoundedRegularFile);
}

TEST_F(ApprovedSourceTest, RefusesWhatIsNotARegularFile) {
  fs::create_directories(fs::path(root_.path()) / "dir");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that waited
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((root_.path() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(refusal("dir"), text::sourceNotBoundedRegularFile);
  EXPECT_EQ(refusal("fifo"), text::sourceNotBoundedRegularFile);
}

TEST_F(ApprovedSourceTest, MissingRootAndMissingFile) {
  EXPECT_EQ(refusal(root_.path() + "/absent", "main.sh"), text::sourceWorkspaceUnavailable);
  // A missing name gives the same sentence as a name in another letter case, since neither has an
  // exact entry in the directory.
  EXPECT_EQ(refusal("main.sh"), text::sourceSpellingChanged);
}

TEST_F(ApprovedSourceTest, SpellingIsExactUpToCanonicalEquivalence) {
  write("Main.sh", "upper");
  write("cafe\xcc\x81.sh", "decomposed");  // stored as e + combining acute
  EXPECT_EQ(refusal("main.sh"), text::sourceSpellingChanged);
  // The request spells the accented letter as one code point, bytes c3 a9, and must still find the
  // three-byte stored form.
  EXPECT_EQ(readApprovedSourceFile(root_.path(), "caf\xc3\xa9.sh", 100).view(), "decomposed");
}

}  // namespace
}  // namespace kivo::runner_host
