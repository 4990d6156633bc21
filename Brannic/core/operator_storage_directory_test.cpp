#include "Brannic/core/operator_storage_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/fs/test_scratch_dir.h"

namespace brannic {
namespace {

TEST(RunnerHostOperatorStorageDirectory, UnderTheTestHarnessIsCreatedAtOnce) {
  platform::fs::testing::ScratchDir scratch;
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  const std::string directory =
      operatorStorageDirectory(std::make_shared<const platform::appgroup::UnsignedProgramFacts>());
  if (previous) {
    ::setenv("TMPDIR", previous->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(directory, scratch.path() + "/KorvaneNativeTests/OperatorSafety");
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

}  // namespace
}  // namespace brannic
