/*
 * Tests the keychains in three groups. A parameterised contract suite holds both implementations
 * to the same statuses and data; file tests look behind the interface at modes, names, damaged
 * items, spoiled directories and a race between processes; the last tests cover the in-memory
 * keychain's injected statuses. Each test builds its own keychain, so none relies on items left by
 * another.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/fs/testing/scoped_private_roots.h"
#include "Platform/fs/testing/spoiled_level.h"
#include "Platform/keychain/file_keychain.h"
#include "Platform/keychain/in_memory_keychain.h"

namespace platform::keychain {
namespace {

crypto::SecretBytes bytes(std::string_view text) { return crypto::SecretBytes(text.begin(), text.end()); }
// Borrows without copying. In view(bytes("v")) the temporary lasts until the end of the full
// expression, which covers the keychain call; a view kept in a variable that way would dangle.
crypto::ByteView view(const crypto::SecretBytes& data) { return crypto::ByteView(data.data(), data.size()); }

constexpr auto kAccessible = Accessibility::afterFirstUnlockThisDeviceOnly;

// The behaviour every keychain shares, run against the real one and the injectable one.
class KeychainContract : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the implementation: true for files, false for memory.
  void SetUp() override {
    if (GetParam()) {
      keychain = std::make_unique<FileKeychain>(scratch / "data/korvane/keychain");
    } else {
      keychain = std::make_unique<InMemoryKeychain>();
    }
  }

  fs::testing::ScratchDir scratch;
  std::unique_ptr<Keychain> keychain;
};

// Walks one key through absent, added, replaced and removed. The three calls before the first add
// matter most for files: copyItem meets a missing directory, updateItem creates it, and deleteItem
// then finds a directory without the item. All three must give the same status.
TEST_P(KeychainContract, StatusesFollowTheItemsLife) {
  const ItemKey key{"com.velmora.korvane.runner.approval", "approval-hmac-secret-v1"};
  const auto first = bytes("first secret");
  const auto second = bytes("second");

  EXPECT_EQ(keychain->copyItem(key).status, errSecItemNotFound);
  EXPECT_EQ(keychain->updateItem(key, view(first), std::nullopt), errSecItemNotFound);
  EXPECT_EQ(keychain->deleteItem(key), errSecItemNotFound);

  EXPECT_EQ(keychain->addItem(key, view(first), kAccessible), errSecSuccess);
  // The refused add carries different data, so the copy that follows also shows that the first
  // item was not overwritten.
  EXPECT_EQ(keychain->addItem(key, view(second), kAccessible), errSecDuplicateItem);
  CopyResult found = keychain->copyItem(key);
  EXPECT_EQ(found.status, errSecSuccess);
  EXPECT_EQ(found.data, first);

  EXPECT_EQ(keychain->updateItem(key, view(second), Accessibility::whenUnlockedThisDeviceOnly), errSecSuccess);
  EXPECT_EQ(keychain->copyItem(key).data, second);

  EXPECT_EQ(keychain->deleteItem(key), errSecSuccess);
  EXPECT_EQ(keychain->copyItem(key).status, errSecItemNotFound);
  EXPECT_EQ(keychain->deleteItem(key), errSecItemNotFound);
}

TEST_P(KeychainContract, ServiceAndAccountAreKeptApart) {
  // The first four keys all join to "abc", so an identity made by plain concatenation would
  // confuse them. The last checks that a key of two empty texts is usable.
  const ItemKey keys[] = {{"ab", "c"}, {"a", "bc"}, {"", "abc"}, {"abc", ""}, {"", ""}};
  for (const ItemKey& key : keys) {
    EXPECT_EQ(keychain->addItem(key, view(bytes(key.service + "|" + key.account)), kAccessible), errSecSuccess)
        << key.service << "|" << key.account;
  }
  // Read back only after every add, so that an item overwritten by a later key would show.
  for (const ItemKey& key : keys) EXPECT_EQ(keychain->copyItem(key).data, bytes(key.service + "|" + key.account));
}

TEST_P(KeychainContract, EmptyAndBinaryDataRoundTrip) {
  // Zero bytes at the start and inside, and bytes above 0x7F, expose code that stops at a
  // terminator or mishandles signed characters.
  const crypto::SecretBytes binary{0, 1, 2, 0xFF, 0, 0x80};
  EXPECT_EQ(keychain->addItem({"s", "empty"}, {}, kAccessible), errSecSuccess);
  EXPECT_EQ(keychain->addItem({"s", "binary"}, view(binary), kAccessible), errSecSuccess);
  const CopyResult empty = keychain->copyItem({"s", "empty"});
  // The status is what tells an empty item from a missing one, since both come with empty data.
  EXPECT_EQ(empty.status, errSecSuccess);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(keychain->copyItem({"s", "binary"}).data, binary);

  // One byte past the inclusive limit, 1048577 in all.
  const crypto::SecretBytes tooLarge(Keychain::maximumDataBytes + 1, 7);
  EXPECT_EQ(keychain->addItem({"s", "large"}, view(tooLarge), kAccessible), errSecParam);
}

INSTANTIATE_TEST_SUITE_P(Keychains, KeychainContract, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "File" : "InMemory"; });

class FileKeychainTest : public ::testing::Test {
 protected:
  // The suffix filter leaves out the lock file and the dot entries, so the size of the result is
  // the number of items. A directory that cannot be opened gives an empty list.
  std::vector<std::string> itemFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.ends_with(".item")) names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

  fs::testing::ScratchDir scratch;
  // Members are initialised in declaration order: the path needs `scratch`, and the keychain needs
  // the path.
  std::string directory = scratch / "keychain";
  FileKeychain keychain{directory};
};

TEST_F(FileKeychainTest, ItemsArePrivateFilesInAPrivateDirectory) {
  // With the mask cleared, the modes checked below come from the keychain and not from the
  // environment. The mask belongs to the whole process and is restored before the first ASSERT,
  // which could leave the function early.
  const mode_t previous = ::umask(0);
  const OSStatus added = keychain.addItem({"svc", "acct"}, view(bytes("secret")), kAccessible);
  ::umask(previous);
  ASSERT_EQ(added, errSecSuccess);
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  // 07777 takes in the set-id and sticky bits, so these must be clear too.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  const auto files = itemFiles();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat((directory + "/" + files[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(FileKeychainTest, ServiceAndAccountNeverNameAPath) {
  // The explicit length keeps the zero byte and the x behind it: 11 characters of path plus 2.
  const ItemKey hostile{"../../escape", std::string("/etc/passwd\0x", 13)};
  ASSERT_EQ(keychain.addItem(hostile, view(bytes("v")), kAccessible), errSecSuccess);
  const auto files = itemFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size(), 64u + 5u);  // hex digest + ".item"
  struct stat info {};
  EXPECT_NE(::stat((scratch / "escape").c_str(), &info), 0);
  EXPECT_EQ(keychain.copyItem(hostile).data, bytes("v"));
}

TEST_F(FileKeychainTest, DamagedOrForeignItemsAreReportedNotTrusted) {
  const ItemKey key{"svc", "acct"};
  ASSERT_EQ(keychain.addItem(key, view(bytes("secret")), kAccessible), errSecSuccess);
  const std::string path = directory + "/" + itemFiles()[0];

  // The temporary stream is flushed and closed at the end of the statement, before the keychain
  // reads. Seven bytes are fewer than the magic line, so decoding fails at its first step.
  std::ofstream(path, std::ios::trunc) << "garbage";
  EXPECT_EQ(keychain.copyItem(key).status, errSecDecode);
  // A damaged item still occupies its name, so an add must not replace it.
  EXPECT_EQ(keychain.addItem(key, view(bytes("x")), kAccessible), errSecDuplicateItem);
  // An update replaces the damaged item whole.
  EXPECT_EQ(keychain.updateItem(key, view(bytes("repaired")), std::nullopt), errSecSuccess);
  EXPECT_EQ(keychain.copyItem(key).data, bytes("repaired"));

  // A link planted at the item's name is not followed.
  std::ofstream(scratch / "planted") << "planted";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "planted").c_str(), path.c_str()), 0);
  // Following the link would read "planted", which does not decode, and give errSecDecode;
  // errSecIO shows that the read stopped at the link.
  EXPECT_EQ(keychain.copyItem(key).status, errSecIO);
}

TEST_F(FileKeychainTest, UnusableDirectoryGivesAnIOStatus) {
  // A regular file stands where a directory level is needed. That is a blocked path and not a
  // missing one, so the read must not answer errSecItemNotFound.
  std::ofstream(scratch / "file") << "x";
  FileKeychain blocked(scratch / "file/keychain");
  EXPECT_EQ(blocked.addItem({"s", "a"}, view(bytes("v")), kAccessible), errSecIO);
  EXPECT_EQ(blocked.copyItem({"s", "a"}).status, errSecIO);
  // The empty path is what defaultKeychainDirectory() gives when there is no data directory.
  FileKeychain nowhere("");
  EXPECT_EQ(nowhere.addItem({"s", "a"}, view(bytes("v")), kAccessible), errSecIO);
}

// The default keychain of the environment's data root, with the root or the keychain directory
// spoiled: no item is added, read or removed through it (each an I/O failure, not "not found").
class KeychainUnderASpoiledLevel
    : public ::testing::TestWithParam<std::tuple<fs::testing::Spoiled, std::string>> {};

TEST_P(KeychainUnderASpoiledLevel, NothingGoesThroughIt) {
  const auto [spoiled, below] = GetParam();
  if (!fs::testing::canSpoil(spoiled)) GTEST_SKIP() << fs::testing::kForeignNeedsRoot;
  fs::testing::ScratchDir scratch;
  const fs::testing::ScopedPrivateRoots roots(scratch / "roots");
  // To spoil the keychain directory alone, the data root above it must first exist and be private;
  // otherwise the failure could come from the wrong level.
  if (!below.empty()) ASSERT_TRUE(fs::createPrivateDirectory(roots.dataRoot()));
  const fs::testing::SpoiledLevel level =
      fs::testing::spoilLevel(spoiled, roots.dataRoot() + below, scratch / "elsewhere");
  // Built directly because defaultKeychain() keeps the directory from its first call, which would
  // carry one case's roots into the next.
  FileKeychain keychain(defaultKeychainDirectory());
  // Checks the premise: a keychain resolved elsewhere would not pass through the spoiled level at
  // all.
  ASSERT_EQ(keychain.directory(), roots.dataRoot() + "/keychain");
  EXPECT_EQ(keychain.addItem({"s", "a"}, view(bytes("v")), kAccessible), errSecIO);
  EXPECT_EQ(keychain.copyItem({"s", "a"}).status, errSecIO);
  EXPECT_EQ(keychain.updateItem({"s", "a"}, view(bytes("w")), std::nullopt), errSecIO);
  EXPECT_EQ(keychain.deleteItem({"s", "a"}), errSecIO);
  // The statuses alone would not reveal a file left behind, such as a lock file made before the
  // refusal.
  EXPECT_TRUE(std::filesystem::is_empty(level.reached)) << "written through " << level.path;
}

INSTANTIATE_TEST_SUITE_P(EachLevel, KeychainUnderASpoiledLevel,
                         ::testing::Combine(::testing::Values(fs::testing::Spoiled::linked, fs::testing::Spoiled::open,
                                                              fs::testing::Spoiled::foreign),
                                            ::testing::Values(std::string(), std::string("/keychain"))),
                         [](const auto& info) {
                           // Three kinds of spoiling times two levels make six cases; the empty
                           // suffix stands for the data root itself.
                           return std::string(fs::testing::nameOf(std::get<0>(info.param))) +
                                  (std::get<1>(info.param).empty() ? "DataRoot" : "Keychain");
                         });

// Two processes adding the same item: the lock lets exactly one of them in.
TEST_F(FileKeychainTest, ConcurrentAddsFromTwoProcessesCreateOneItem) {
  // `ready` carries a byte from child to parent and `go` one back. The child waits on `go` until
  // the parent knows it is running, so the two adds start close together.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const ItemKey key{"svc", "race"};
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 'r';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    // The exit code carries the result: 0 added, 1 duplicate, 2 anything else. _exit skips
    // destructors and exit handlers, so the child does not clean up the scratch directory the
    // parent still uses.
    const OSStatus status = keychain.addItem(key, view(bytes("child")), kAccessible);
    ::_exit(status == errSecSuccess ? 0 : status == errSecDuplicateItem ? 1 : 2);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  const OSStatus mine = keychain.addItem(key, view(bytes("parent")), kAccessible);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  const int childOutcome = WEXITSTATUS(status);
  // Rules out other errors, so a child that did not add the item must have seen a duplicate.
  ASSERT_NE(childOutcome, 2);
  // The two sides differ only when one add succeeded and the other did not; two successes or two
  // failures make them equal.
  EXPECT_NE(mine == errSecSuccess, childOutcome == 0) << "exactly one add must succeed";
  const auto stored = keychain.copyItem(key).data;
  // The data must be the winner's, which shows that the losing add wrote nothing.
  EXPECT_EQ(stored, bytes(mine == errSecSuccess ? "parent" : "child"));
}

TEST(InMemoryKeychain, AnyStatusCanBeForced) {
  const ItemKey key{"s", "a"};
  const auto data = bytes("v");
  // errSecSuccess is included on purpose: a forced success must not store anything either.
  const OSStatus statuses[] = {
      errSecSuccess, errSecItemNotFound, errSecDuplicateItem, errSecInteractionNotAllowed, errSecAuthFailed, errSecIO};
  const std::function<OSStatus(InMemoryKeychain&)> calls[] = {
      [&](InMemoryKeychain& k) { return k.addItem(key, view(data), kAccessible); },
      [&](InMemoryKeychain& k) { return k.copyItem(key).status; },
      [&](InMemoryKeychain& k) { return k.updateItem(key, view(data), std::nullopt); },
      [&](InMemoryKeychain& k) { return k.deleteItem(key); },
  };
  // Runs parallel to `calls`: entry N here names the operation that entry N there performs, so
  // both must keep the same order.
  const KeychainOperation operations[] = {KeychainOperation::add, KeychainOperation::copy, KeychainOperation::update,
                                          KeychainOperation::remove};
  for (int index = 0; index < 4; ++index) {
    for (const OSStatus status : statuses) {
      // A new keychain for each status starts the call count at zero.
      InMemoryKeychain keychain;
      keychain.forceStatus(operations[index], status);
      EXPECT_EQ(calls[index](keychain), status);
      // The repeat shows that a forced status persists, unlike one queued with failNext.
      EXPECT_EQ(calls[index](keychain), status);
      EXPECT_FALSE(keychain.storedData(key)) << "a forced status must not act";
      EXPECT_EQ(keychain.calls(operations[index]), 2);
    }
  }
}

TEST(InMemoryKeychain, QueuedFailuresAreServedOnceAndInOrder) {
  InMemoryKeychain keychain;
  const ItemKey key{"s", "a"};
  keychain.failNext(KeychainOperation::add, errSecAuthFailed);
  keychain.failNext(KeychainOperation::add, errSecInteractionNotAllowed);
  EXPECT_EQ(keychain.addItem(key, view(bytes("1")), kAccessible), errSecAuthFailed);
  EXPECT_EQ(keychain.addItem(key, view(bytes("2")), kAccessible), errSecInteractionNotAllowed);
  EXPECT_EQ(keychain.addItem(key, view(bytes("3")), kAccessible), errSecSuccess);
  // Only the third add reached the map; had a refused one stored its data, the third would have
  // been a duplicate.
  EXPECT_EQ(keychain.storedData(key), bytes("3"));

  // An item that exists but cannot be read without interaction.
  keychain.forceStatus(KeychainOperation::copy, errSecInteractionNotAllowed);
  const CopyResult refused = keychain.copyItem(key);
  EXPECT_EQ(refused.status, errSecInteractionNotAllowed);
  EXPECT_TRUE(refused.data.empty());
  keychain.clearForcedStatus(KeychainOperation::copy);
  // The item reappears unchanged once the status is cleared, so the refusal had only hidden it.
  EXPECT_EQ(keychain.copyItem(key).data, bytes("3"));
  // Two refused adds and one that succeeded: injected calls are counted too.
  EXPECT_EQ(keychain.calls(KeychainOperation::add), 3);
}

}  // namespace
}  // namespace platform::keychain
