/*
 * Drives the descriptor-relative walk from a verified root down to a mutation's target against
 * real files. The fixture builds a small tree and a request that matches it; each test then alters
 * the request, the identities or the disk and compares the error thrown with the one expected. The
 * walk hands its directories back in `opened`, which the fixture keeps so that tests can count
 * them even after a refusal.
 */
#include "Ostrel/service/descriptor_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Ostrel/service/mutation_errors.h"
#include "Ostrel/service/mutation_test_support.h"
#include "Platform/fs/descriptor_calls.h"

namespace ostrel {
namespace {

using Case = DarwinWorkspaceMutationError::Case;
using testing::Workspace;
namespace fs = platform::fs;

// The error `body` throws, or nothing.
template <class Body>
std::optional<DarwinWorkspaceMutationError> errorOf(Body&& body) {
  // Only the mutation error becomes a value. Another exception passes through and fails the test,
  // so an unexpected failure cannot pass for a refusal.
  try {
    body();
  } catch (const DarwinWorkspaceMutationError& error) {
    return error;
  }
  return std::nullopt;
}

const DarwinWorkspaceMutationError kSymlinkRefusal =
    DarwinWorkspaceMutationError::invalidRequest("Symlink components are not allowed.");

class DescriptorWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file lies two directories deep, so a full walk to it opens exactly two, `a` and `a/b`.
    workspace.write("a/b/c.txt", "content");
    workspace.write("file.txt", "x");
    request.canonicalRoot = workspace.root();
    request.rootIdentity = workspace.identity("");
  }
  fs::UniqueFd root() const { return openVerifiedRoot(request); }
  // `parents` holds one identity for each directory above the final name, outermost first:
  // `a/b/c.txt` takes those of `a` and `a/b`.
  std::optional<DarwinWorkspaceMutationError> walk(const std::string& path,
                                                   std::vector<kivo::WorkspaceMutationIdentity> parents) {
    return errorOf([&] {
      // The root closes when this lambda returns, so the descriptor openParent returns, which may
      // be the root itself, is not kept.
      const fs::UniqueFd rootFd = root();
      // Cleared before the walk, since a refusal can leave descriptors behind; the count
      // afterwards is then this walk's alone.
      opened.clear();
      (void)openParent(path, rootFd.get(), parents, request.canonicalRoot, opened);
    });
  }

  Workspace workspace;
  kivo::WorkspaceMutationRequest request;
  std::vector<fs::UniqueFd> opened;
};

TEST_F(DescriptorWalkTest, TheRootMustBeTheRecordedDirectoryAtItsPath) {
  EXPECT_TRUE(root().valid());
  const auto rootUnavailable = DarwinWorkspaceMutationError(Case::rootUnavailable);

  kivo::WorkspaceMutationRequest other = request;
  // The path is still right, but the inode is not the recorded one, as when another directory has
  // taken the root's place.
  other.rootIdentity.inode += 1;
  EXPECT_EQ(errorOf([&] { (void)openVerifiedRoot(other); }), rootUnavailable);
  other = request;
  other.rootIdentity.fileType = kivo::WorkspaceMutationFileType::regular;
  EXPECT_EQ(errorOf([&] { (void)openVerifiedRoot(other); }), rootUnavailable);

  // The link leads to the real root, so the recorded identity would match if it were followed;
  // only the link itself can cause the refusal.
  ASSERT_EQ(::symlink(workspace.root().c_str(), (workspace.base() + "/linked").c_str()), 0);
  other = request;
  other.canonicalRoot = workspace.base() + "/linked";
  EXPECT_EQ(errorOf([&] { (void)openVerifiedRoot(other); }), rootUnavailable);
  // Here the last component is a real directory with its true identity. The link sits in the
  // middle, where a no-follow open of the whole path would miss it, since O_NOFOLLOW covers the
  // last component only.
  other.canonicalRoot = workspace.base() + "/linked/a";
  other.rootIdentity = workspace.identity("a");
  EXPECT_EQ(errorOf([&] { (void)openVerifiedRoot(other); }), rootUnavailable) << "a link inside the root's path";
}

TEST_F(DescriptorWalkTest, ParentsAreCheckedAgainstTheirIdentities) {
  EXPECT_FALSE(walk("file.txt", {}));
  EXPECT_TRUE(opened.empty()) << "a single piece uses the root itself";
  // One identity for a path with no parents: the number of identities has to fit the path too.
  EXPECT_EQ(walk("file.txt", {workspace.identity("a")}), DarwinWorkspaceMutationError(Case::identityMismatch));

  EXPECT_FALSE(walk("a/b/c.txt", workspace.parents("a/b/c.txt")));
  EXPECT_EQ(opened.size(), 2u);
  auto parents = workspace.parents("a/b/c.txt");
  // Only the inner directory is wrong, and it must be opened before it can be compared, so
  // `opened` holds two descriptors despite the error.
  parents[1].inode += 1;
  EXPECT_EQ(walk("a/b/c.txt", parents), DarwinWorkspaceMutationError(Case::identityMismatch));
  EXPECT_EQ(opened.size(), 2u) << "both directories were opened and handed to the caller";

  parents = workspace.parents("a/b/c.txt");
  parents[0].fileType = kivo::WorkspaceMutationFileType::regular;
  EXPECT_EQ(walk("a/b/c.txt", parents), DarwinWorkspaceMutationError(Case::identityMismatch));
  parents = workspace.parents("a/b/c.txt");
  // A directory's size and times change when entries come and go, so comparing them would refuse a
  // directory that is still the same one.
  parents[1].mode = 01777;
  parents[1].size = 1;
  parents[1].modificationNanoseconds = 0;
  EXPECT_FALSE(walk("a/b/c.txt", parents)) << "mode, size and times are not compared";

  EXPECT_EQ(walk("", {}), DarwinWorkspaceMutationError::invalidRequest("Mutation path has no final name."));
}

TEST_F(DescriptorWalkTest, LinksAndFilesInPlaceOfParents) {
  ASSERT_EQ(::symlink((workspace.root() + "/a").c_str(), workspace.path("link").c_str()), 0);
  // The identities are those of the directories behind the link, so a walk that followed it would
  // succeed.
  EXPECT_EQ(walk("link/b/c.txt", {workspace.identity("a"), workspace.identity("a/b")}), kSymlinkRefusal);
  // The identity given is the file's own, so the refusal is about its kind and not about a
  // mismatch.
  EXPECT_EQ(walk("file.txt/c.txt", {workspace.identity("file.txt")}), DarwinWorkspaceMutationError(Case::notDirectory));
  EXPECT_EQ(walk("missing/c.txt", {workspace.identity("a")}), DarwinWorkspaceMutationError(Case::targetUnavailable));
}

TEST_F(DescriptorWalkTest, ADirectoryMovedOutOfTheRootIsRefused) {
  const fs::UniqueFd rootFd = root();
  // The descriptor was opened before the move and still refers to the directory, now at `moved`.
  std::filesystem::rename(workspace.root(), workspace.outside() + "/moved");
  // The identities are read at the new place and match, which leaves the root's changed path as
  // the only ground for refusal.
  EXPECT_EQ(errorOf([&] {
              (void)openParent("a/b/c.txt", rootFd.get(),
                               {Workspace::identityOfPath(workspace.outside() + "/moved/a"),
                                Workspace::identityOfPath(workspace.outside() + "/moved/a/b")},
                               request.canonicalRoot, opened);
            }),
            DarwinWorkspaceMutationError(Case::rootUnavailable));
  EXPECT_EQ(errorOf([&] { verifyDescriptorPath(rootFd.get(), request.canonicalRoot); }),
            DarwinWorkspaceMutationError(Case::rootUnavailable));
  EXPECT_FALSE(errorOf([&] { verifyDescriptorPath(rootFd.get(), "/"); })) << "everything lies under /";
  // `/mov` is a textual prefix of `/moved`, so a plain string comparison would let it through.
  EXPECT_EQ(errorOf([&] { verifyDescriptorPath(rootFd.get(), workspace.outside() + "/mov"); }),
            DarwinWorkspaceMutationError(Case::rootUnavailable))
      << "a prefix that is not a whole component";
  EXPECT_EQ(errorOf([&] { verifyDescriptorPath(-1, "/"); }), DarwinWorkspaceMutationError(Case::rootUnavailable))
      << "a path that cannot be read is no pass";
}

TEST_F(DescriptorWalkTest, TheFinalName) {
  const fs::UniqueFd rootFd = root();
  const int parent = rootFd.get();
  ASSERT_EQ(::symlink("nowhere", workspace.path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", workspace.path("alias").c_str()), 0);
  ASSERT_EQ(::link(workspace.path("file.txt").c_str(), workspace.path("second").c_str()), 0);
  ASSERT_EQ(::mkfifo(workspace.path("fifo").c_str(), 0600), 0);

  EXPECT_FALSE(errorOf([&] { requireTargetMissing(parent, "new.txt"); }));
  // A check that followed the link would find nothing and take the name for free, though the link
  // occupies it.
  EXPECT_EQ(errorOf([&] { requireTargetMissing(parent, "dangling"); }),
            DarwinWorkspaceMutationError(Case::targetAlreadyExists));
  EXPECT_EQ(errorOf([&] { requireTargetMissing(parent, "a"); }),
            DarwinWorkspaceMutationError(Case::targetAlreadyExists));

  const auto hardLink = DarwinWorkspaceMutationError(Case::hardLink);
  // `file.txt` and `second` are one inode with a link count of two, so either name is refused.
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "file.txt", O_RDWR, std::nullopt); }), hardLink);
  EXPECT_EQ(errorOf([&] {
              const auto fd = fs::openAt(parent, "second", O_RDONLY);
              requireSingleLink(fd->get());
            }),
            hardLink);
  // Brings the link count back to one; the later opens of `file.txt` depend on it.
  ASSERT_EQ(::unlink(workspace.path("second").c_str()), 0);

  // A directory cannot be opened for writing but can be opened for reading, so the two access
  // modes end in different errors.
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "a", O_RDWR, std::nullopt); }),
            DarwinWorkspaceMutationError(Case::notDirectory));
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "a", O_RDONLY, std::nullopt); }),
            DarwinWorkspaceMutationError(Case::notRegularFile));
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "alias", O_RDWR, std::nullopt); }), kSymlinkRefusal);
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "gone", O_RDWR, std::nullopt); }),
            DarwinWorkspaceMutationError(Case::targetUnavailable));
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "fifo", O_RDONLY, std::nullopt); }),
            DarwinWorkspaceMutationError(Case::notRegularFile))
      << "a FIFO is refused without waiting for a writer";

  auto expected = workspace.identity("file.txt");
  EXPECT_FALSE(errorOf([&] { (void)openExisting(parent, "file.txt", O_RDWR, expected); }));
  const auto fd = openExisting(parent, "file.txt", O_RDONLY, expected);
  // The flag that keeps an open from waiting on a FIFO must not remain on the descriptor handed
  // out.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks as asked";
  expected.fileType = kivo::WorkspaceMutationFileType::directory;
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "file.txt", O_RDWR, expected); }),
            DarwinWorkspaceMutationError(Case::identityMismatch));
  // Another regular file's identity: the type agrees, so the rest of the identity must cause the
  // mismatch.
  expected = workspace.identity("a/b/c.txt");
  EXPECT_EQ(errorOf([&] { (void)openExisting(parent, "file.txt", O_RDWR, expected); }),
            DarwinWorkspaceMutationError(Case::identityMismatch));
}

}  // namespace
}  // namespace ostrel
