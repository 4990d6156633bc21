/*
 * Checks the request shape rules, the relative path rules, the identity conversion and the list of
 * performed operations. The shape tests start from a request that passes and spoil or vary one
 * field per case, so a wrong answer points to one rule. They need a real directory with a link in
 * it, because the root is resolved on disk; the other tests work on values alone.
 */
#include "KivoProtocol/runner/workspace_mutation_shape.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/enum.h"

namespace kivo::runner {
namespace {

namespace fs = platform::fs;
using Request = kivo::WorkspaceMutationRequest;

TEST(RequestShape, RelativePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  // Names made of three dots or beginning with a dot are ordinary and pass; just "." and ".." as
  // whole pieces are refused. The NUL case gives its length, 3, because a plain literal would end
  // at the NUL and test "a" instead.
  const Case cases[] = {
      {"a/b/c.txt", true}, {"...", true},     {".hidden", true}, {"a/.b/...c", true}, {"a b/ç.txt", true},
      {"a/./b", false},    {"a/../b", false}, {"a//b", false},   {"a/b/", false},     {"/a", false},
      {".", false},        {"..", false},     {"", false},       {"a/..", false},     {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
}

class ShapeTest : public ::testing::Test {
 protected:
  // Sets what the check requires and leaves source, content and mode unset, so each case can add
  // them. The limit of 1024 is what the content cases of 1024 and 1025 bytes are measured against.
  Request wellFormed() const {
    Request request;
    request.canonicalRoot = root;
    request.relativeTarget = "dir/file.txt";
    request.maxBytes = 1024;
    request.provenance.authority = "Korvane";
    request.deadline = now.addingTimeInterval(60);
    return request;
  }

  platform::fs::testing::ScratchDir scratch;
  // Must stay below scratch, as members are initialised in the order declared. The path is
  // resolved because a temporary directory may itself lie behind a link, and then even the
  // unedited request would be refused.
  std::string root = platform::fs::realPath(scratch.path()).value();
  // A fixed time keeps the deadline cases exact: 86,400 s ahead is the last accepted value and
  // 86,401 the first refused.
  support::Date now = support::Date::fromTimeIntervalSinceReferenceDate(760'000'000);
};

TEST_F(ShapeTest, EveryRuleInTurn) {
  // The link points back at the root, so "/link/real" leads to a directory that exists. That case
  // is then refused for going through a link and not for being missing. "/real" likewise lets the
  // dot-dot case resolve.
  ASSERT_EQ(::symlink(root.c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/real").c_str(), 0700), 0);
  struct Case {
    const char* label;
    std::function<void(Request&)> edit;
    bool wellFormed;
  };
  const Case cases[] = {
      {"as built", [](Request&) {}, true},
      {"relative root", [](Request& r) { r.canonicalRoot = "tmp/x"; }, false},
      {"root with NUL", [&](Request& r) { r.canonicalRoot = root + std::string("\0x", 2); }, false},
      {"root through a link", [&](Request& r) { r.canonicalRoot = root + "/link/real"; }, false},
      {"root with trailing slash", [&](Request& r) { r.canonicalRoot = root + "/"; }, false},
      {"root with dot-dot", [&](Request& r) { r.canonicalRoot = root + "/real/.."; }, false},
      {"missing root", [&](Request& r) { r.canonicalRoot = root + "/missing"; }, false},
      {"the file-system root", [](Request& r) { r.canonicalRoot = "/"; }, true},
      {"empty target", [](Request& r) { r.relativeTarget = ""; }, false},
      {"target with NUL", [](Request& r) { r.relativeTarget = std::string("a\0b", 3); }, false},
      {"source with NUL", [](Request& r) { r.relativeSource = std::string("a\0b", 3); }, false},
      {"unsafe source", [](Request& r) { r.relativeSource = "a/../b"; }, false},
      {"safe source", [](Request& r) { r.relativeSource = "a/b"; }, true},
      {"unsafe target", [](Request& r) { r.relativeTarget = "a//b"; }, false},
      {"maxBytes 0", [](Request& r) { r.maxBytes = 0; }, false},
      {"maxBytes negative", [](Request& r) { r.maxBytes = -1; }, false},
      {"maxBytes 1", [](Request& r) { r.maxBytes = 1; }, true},
      {"maxBytes 64 MiB", [](Request& r) { r.maxBytes = 67'108'864; }, true},
      {"maxBytes 64 MiB + 1", [](Request& r) { r.maxBytes = 67'108'865; }, false},
      {"authority in other case", [](Request& r) { r.provenance.authority = "korvane"; }, false},
      {"deadline 86,400 s ahead", [&](Request& r) { r.deadline = now.addingTimeInterval(86'400); }, true},
      {"deadline 86,401 s ahead", [&](Request& r) { r.deadline = now.addingTimeInterval(86'401); }, false},
      {"deadline in the past", [&](Request& r) { r.deadline = now.addingTimeInterval(-1); }, true},
      {"content of maxBytes", [](Request& r) { r.contentData = support::Bytes(1024, 'x'); }, true},
      {"content over maxBytes", [](Request& r) { r.contentData = support::Bytes(1025, 'x'); }, false},
      {"mode 0777", [](Request& r) { r.mode = 0777; }, true},
      {"mode 01000", [](Request& r) { r.mode = 01000; }, false},
      {"mode 04755", [](Request& r) { r.mode = 04755; }, false},
  };
  for (const Case& c : cases) {
    // A fresh request for each case, so that no edit carries over into the next one.
    Request request = wellFormed();
    c.edit(request);
    EXPECT_EQ(isWellFormed(request, now), c.wellFormed) << c.label;
  }
}

TEST(WorkspaceMutationIdentity, FromAStatusRecord) {
  fs::FileIdentity status;
  status.device = 7;
  status.inode = 9;
  status.type = fs::FileType::other;
  // The set-user-ID bit must survive here, though isWellFormed refuses the same mode in a request:
  // this record describes a file as found. The size is left unset to check that it stays absent.
  status.mode = 04755;
  status.modificationNanoseconds = -5;
  status.changeNanoseconds = 12;
  const auto identity = workspaceMutationIdentity(status);
  EXPECT_EQ(identity.device, 7u);
  EXPECT_EQ(identity.inode, 9u);
  EXPECT_EQ(identity.fileType, kivo::WorkspaceMutationFileType::other);
  EXPECT_EQ(identity.mode, 04755u);
  EXPECT_FALSE(identity.size);
  EXPECT_EQ(identity.modificationNanoseconds, -5);
  EXPECT_EQ(identity.changeNanoseconds, 12);
}

TEST(PerformedOperations, TheFirstFiveOfTheContractByTheirWireNames) {
  using Operation = kivo::WorkspaceMutationOperation;
  for (const Operation operation :
       {Operation::create, Operation::replace, Operation::append, Operation::copy, Operation::mkdir}) {
    EXPECT_TRUE(isPerformedOperation(operation)) << support::json::rawValue(operation);
  }
  // Values the contract knows but the list leaves out; one added to kPerformedOperations has to
  // move to the loop above and into the expected text below.
  for (const Operation operation : {Operation::move, Operation::remove, Operation::trash, Operation::quarantine,
                                    Operation::recursiveDirectory, Operation::screenshot, Operation::record}) {
    EXPECT_FALSE(isPerformedOperation(operation)) << support::json::rawValue(operation);
  }
  EXPECT_EQ(performedOperationNames(), "create, replace, append, copy, mkdir");
}

}  // namespace
}  // namespace kivo::runner
