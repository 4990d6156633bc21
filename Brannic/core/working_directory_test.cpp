/*
 * Runs the directory walk against a real scratch tree that the fixture builds anew for each test:
 * ws/src/deep is there to be opened, and ws/linked, a symbolic link to a sibling directory, to be
 * refused.
 */
#include "Brannic/core/working_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"

namespace brannic {
namespace {

namespace stdfs = std::filesystem;

class WorkingDirectoryTest : public ::testing::Test {
 protected:
  WorkingDirectoryTest() {
    // The scratch directory itself may lie below a link (/tmp on some systems): resolve it.
    root_ = *platform::fs::realPath(scratch_.path());
    stdfs::create_directories(root_ + "/ws/src/deep");
    stdfs::create_directories(root_ + "/elsewhere");
    stdfs::create_directory_symlink(root_ + "/elsewhere", root_ + "/ws/linked");
  }
  platform::fs::testing::ScratchDir scratch_;
  std::string root_;
};

TEST_F(WorkingDirectoryTest, OpensThePlainDirectory) {
  auto fd = openWorkingDirectory(root_ + "/ws", "src/deep");
  ASSERT_TRUE(fd.has_value());
  EXPECT_GE(fd->get(), 3);
  EXPECT_EQ(*platform::fs::pathOf(fd->get()), root_ + "/ws/src/deep");
  // F_GETFD reads the descriptor's own flags; this bit keeps the directory from staying open in a
  // program started by exec.
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(openWorkingDirectory(root_ + "/ws", ".").has_value());
}

TEST_F(WorkingDirectoryTest, RefusesLinksAndUnboundedPaths) {
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws", "linked").has_value());
  // Here the link is part of the root and the relative path is harmless, which shows that the root
  // is walked under the same rule.
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws/linked", ".").has_value());
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws", "src/../src").has_value());
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws/../ws", "src").has_value());
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws", "/src").has_value());
  EXPECT_FALSE(openWorkingDirectory("relative", "src").has_value());
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws", "").has_value());
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws", "missing").has_value());
  // The explicit length 5 keeps the NUL inside the string. Built from the literal alone it would
  // end at "src", a directory that exists.
  EXPECT_FALSE(openWorkingDirectory(root_ + "/ws", std::string("src\0x", 5)).has_value());
}

}  // namespace
}  // namespace brannic
