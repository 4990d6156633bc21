// The operator storage commands as the runner service's files see them: key file, safety state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/fs/directories.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
using support::json::Value;

// A path that cannot be opened gives an empty string, not a failure, because the stream state is
// not checked; callers notice it only when they compare the content. Binary mode matters for the
// key, whose raw bytes must come back unaltered.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the permissions, so a
// comparison with 0700 also fails if one of those is set. stat follows symbolic links, so the mode
// is that of the target. When stat fails, the failure is recorded and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A missing member and one of another type both read as "", so this can only support checks
// against a non-empty expected text.
std::string text(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  return value != nullptr && value->asString() != nullptr ? *value->asString() : std::string();
}

// The fallback is -1 because 0 is a real epoch: a missing "epoch" then fails the check for 0 after
// the first setup.
std::int64_t integer(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  return value != nullptr && value->asInt64() != nullptr ? *value->asInt64() : -1;
}

// A bool has no spare value to stand for "missing", so the helper records the failure itself.
// Without that, EXPECT_FALSE(boolean(...)) would pass on an answer that lacks the key.
bool boolean(const Value& answer, const char* key) {
  const Value* value = answer.find(key);
  EXPECT_TRUE(value != nullptr && value->asBool() != nullptr) << key;
  return value != nullptr && value->asBool() != nullptr && *value->asBool();
}

// Two lowercase digits per byte, high half first: 0xA7 gives index 10, 'a', then index 7, '7'. The
// loop variable must be unsigned, since a negative char would shift to a negative index.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Runs korvane with --json and expects success.
Value succeed(const KorvaneSession& session, std::vector<std::string> words) {
  // The option goes ahead of the subcommand words. The vector was taken by value, so callers'
  // lists are not changed.
  words.insert(words.begin(), "--json");
  const KorvaneRun run = session.run(words);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // Output is parsed only after exit status 0. Otherwise the recorded failure carries standard
  // error, and the test goes on with an empty Value.
  return run.exitStatus == 0 ? run.json() : Value();
}

TEST(KorvaneStorage, SetupMakesThePrivateKeyAndStateFilesAndKeepsTheKey) {
  KorvaneSession session;
  const Value first = succeed(session, {"storage", "setup"});
  EXPECT_EQ(text(first, "approvalKey"), "present");
  EXPECT_EQ(text(first, "approvalKeySource"), "created");
  EXPECT_EQ(integer(first, "epoch"), 0);
  EXPECT_FALSE(boolean(first, "panicLocked"));
  // The locations come from the command's own answer, so the test checks the files the command
  // claims to use and does not hard-code a layout.
  const std::string directory = text(first, "storageDirectory");
  const std::string keyFile = text(first, "keyFile");
  const std::string stateFile = text(first, "stateFile");
  ASSERT_EQ(stdfs::path(keyFile).parent_path(), directory);
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(stateFile), 0600u);
  const std::string key = readFile(keyFile);
  // This has to stop the test. With an unreadable key file both reads would give "", and the later
  // check that the key was kept would pass without proving anything.
  ASSERT_EQ(key.size(), 32u);
  // The whole text is compared, so the key order, the lack of spaces and the missing final newline
  // are part of what is pinned down.
  EXPECT_EQ(
      readFile(stateFile),
      R"({"approvalSessionEpoch":0,"consumedApprovalNonceExpiries":{},"consumedApprovalNonces":[],"panicLocked":false})");

  // This run omits --json to cover the plain text form. The source changes from "created" to "key
  // file" because the first run left a key behind.
  const KorvaneRun second = session.run({"storage", "setup"});
  EXPECT_EQ(second.exitStatus, 0) << second.standardError;
  EXPECT_NE(second.standardOutput.find("approvalKeySource: key file\n"), std::string::npos) << second.standardOutput;
  EXPECT_EQ(readFile(keyFile), key) << "a second setup keeps the key";
  // The search covers the hexadecimal spelling, 64 digits for the 32 bytes, in standard output.
  EXPECT_EQ(second.standardOutput.find(hex(key)), std::string::npos) << "the key is never shown";

  const Value status = succeed(session, {"storage", "status"});
  EXPECT_EQ(text(status, "approvalKey"), "present");
  EXPECT_EQ(text(status, "stateSource"), "file");
  EXPECT_TRUE(boolean(status, "storageDirectoryExists"));
}

TEST(KorvaneStorage, EpochRaiseAndPanicLockChangeOnlyTheirValue) {
  KorvaneSession session;
  const std::string stateFile = text(succeed(session, {"storage", "setup"}), "stateFile");
  // A key of a newer writer, and a consumed nonce, must survive the host's writes.
  const std::string nonce = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next command reads the file. Truncating keeps the existing file and its mode, which the
  // 0600 check near the end relies on.
  std::ofstream(stateFile, std::ios::trunc) << R"({"approvalSessionEpoch":4,"consumedApprovalNonceExpiries":{")"
                                            << nonce << R"(":4000000000},"consumedApprovalNonces":[")" << nonce
                                            << R"("],"futureKey":{"kept":true},"panicLocked":false})";

  // Counting starts from the seeded value: 4 becomes 5 here and 6 with the next raise. A command
  // that ignored the file and began at its own default would report another previousEpoch.
  const Value raised = succeed(session, {"epoch", "raise"});
  EXPECT_EQ(integer(raised, "previousEpoch"), 4);
  EXPECT_EQ(integer(raised, "epoch"), 5);
  EXPECT_EQ(integer(succeed(session, {"epoch", "raise"}), "epoch"), 6);

  EXPECT_TRUE(boolean(succeed(session, {"panic", "lock"}), "panicLocked"));
  // A separate run must see the lock, which shows that it was stored and not just echoed by the
  // locking command.
  EXPECT_TRUE(boolean(succeed(session, {"storage", "status"}), "panicLocked"));
  const Value cleared = succeed(session, {"panic", "clear"});
  EXPECT_FALSE(boolean(cleared, "panicLocked"));
  EXPECT_TRUE(boolean(cleared, "changed"));
  // Clearing twice is a success both times; only "changed" tells the caller that the second run
  // had nothing to do.
  EXPECT_FALSE(boolean(succeed(session, {"panic", "clear"}), "changed"));

  // From here the file itself is examined, since the commands' answers say nothing about members
  // they do not report.
  const Value file = support::json::parse(readFile(stateFile));
  EXPECT_EQ(integer(file, "approvalSessionEpoch"), 6);
  EXPECT_FALSE(boolean(file, "panicLocked"));
  // Comparing the serialized array proves that exactly one nonce remains, neither dropped nor
  // duplicated by the four writes that may have touched the file.
  EXPECT_EQ(support::json::serialize(*file.find("consumedApprovalNonces")), "[\"" + nonce + "\"]");
  EXPECT_NE(file.find("consumedApprovalNonceExpiries")->find(nonce), nullptr);
  EXPECT_EQ(support::json::serialize(*file.find("futureKey")), R"({"kept":true})");
  EXPECT_EQ(modeOf(stateFile), 0600u);
  const Value status = succeed(session, {"storage", "status"});
  EXPECT_EQ(integer(status, "epoch"), 6);
  EXPECT_FALSE(boolean(status, "panicLocked"));
}

TEST(KorvaneStorage, PathsInTheWayAreRefusedWithOneLineAndNothingChanged) {
  KorvaneSession session;
  // Status is asked before any setup so that the paths are known while nothing occupies them yet.
  const Value planned = succeed(session, {"storage", "status"});
  const std::string directory = text(planned, "storageDirectory");
  const std::string keyFile = text(planned, "keyFile");
  // The parent has to exist first, or the next line could not create the plain file that stands
  // where the storage directory belongs.
  ASSERT_TRUE(platform::fs::createPrivateDirectory(stdfs::path(directory).parent_path().string()));
  std::ofstream(directory) << "not a directory";

  const KorvaneRun blocked = session.run({"storage", "setup"});
  EXPECT_EQ(blocked.exitStatus, 1);
  EXPECT_EQ(blocked.standardError, "korvane: the operator storage directory " + directory + " is not a directory\n");
  EXPECT_EQ(blocked.standardOutput, "");
  const KorvaneRun raise = session.run({"epoch", "raise"});
  EXPECT_EQ(raise.exitStatus, 1);
  EXPECT_NE(raise.standardError.find("cannot be"), std::string::npos) << raise.standardError;
  // Neither refused command may replace or rewrite the obstacle, so its text must still be intact.
  EXPECT_EQ(readFile(directory), "not a directory");

  // With the obstacle gone, the same session can be set up normally, which supplies a real key
  // file for the two cases that follow.
  stdfs::remove(directory);
  const std::string key = (succeed(session, {"storage", "setup"}), readFile(keyFile));
  ::chmod(keyFile.c_str(), 0);
  if (::geteuid() != 0) {  // the superuser reads any file
    // Mode 0 denies reading even to the owner, so opening fails with the system's "Permission
    // denied" text, which the message must pass on.
    const KorvaneRun unreadable = session.run({"storage", "setup"});
    EXPECT_EQ(unreadable.exitStatus, 1);
    EXPECT_EQ(unreadable.standardError,
              "korvane: the approval key file " + keyFile + " cannot be read: Permission denied\n");
  }
  ::chmod(keyFile.c_str(), 0600);
  stdfs::remove(keyFile);
  // A directory under the key's name exists and has permissions, so a mere existence test would
  // accept it; setup has to look at the file type.
  stdfs::create_directory(keyFile);
  const KorvaneRun occupied = session.run({"storage", "setup"});
  EXPECT_EQ(occupied.exitStatus, 1);
  EXPECT_EQ(occupied.standardError, "korvane: the approval key file " + keyFile + " is not a regular file\n");
  EXPECT_TRUE(stdfs::is_directory(keyFile));
}

// A directory that is not private to this user (a link, one open to others) is refused with
// what is wrong, and nothing is read from it or written into it.
TEST(KorvaneStorage, ADirectoryThatIsNotPrivateIsRefusedWithWhatIsWrong) {
  KorvaneSession session;
  const std::string directory = text(succeed(session, {"storage", "status"}), "storageDirectory");
  const std::string elsewhere = stdfs::path(directory).parent_path().string() + "/elsewhere";
  // The link's target is created private, so the link itself is the only ground left for refusing.
  ASSERT_TRUE(platform::fs::createPrivateDirectory(elsewhere));
  stdfs::create_directory_symlink(elsewhere, directory);
  const KorvaneRun linked = session.run({"storage", "setup"});
  EXPECT_EQ(linked.exitStatus, 1);
  EXPECT_EQ(linked.standardError, "korvane: the operator storage directory " + directory + " is a symbolic link\n");
  // Had setup followed the link, its key or state file would have landed here.
  EXPECT_TRUE(stdfs::is_empty(elsewhere));

  // Removing the path deletes the link and leaves its target alone, which frees the name for a
  // real directory. Its mode is then set with chmod because the mode at creation depends on the
  // umask.
  stdfs::remove(directory);
  stdfs::create_directory(directory);
  ::chmod(directory.c_str(), 0755);
  const KorvaneRun open = session.run({"storage", "setup"});
  EXPECT_EQ(open.exitStatus, 1);
  EXPECT_EQ(open.standardError,
            "korvane: the operator storage directory " + directory + " is open to group or others (mode 0755)\n");
  EXPECT_TRUE(stdfs::is_empty(directory));
  // Setup reports the open mode and leaves it; it does not tighten the directory on its own.
  EXPECT_EQ(modeOf(directory), 0755u);

  ::chmod(directory.c_str(), 0700);
  // The very same directory is accepted once it is 0700, so the mode was the only obstacle.
  succeed(session, {"storage", "setup"});
}

TEST(KorvaneStorage, ADamagedStateFileIsRebuiltFromTheMirror) {
  KorvaneSession session;
  const std::string stateFile = text(succeed(session, {"storage", "setup"}), "stateFile");
  // One raise and a lock move both values away from what a fresh setup reports, epoch 0 and
  // unlocked. Values restored from the mirror can thus be told apart from plain defaults.
  succeed(session, {"epoch", "raise"});
  succeed(session, {"panic", "lock"});
  // The text breaks off after the colon, so it is not valid JSON and no value can be taken from
  // it.
  std::ofstream(stateFile, std::ios::trunc) << "{\"approvalSessionEpoch\":";

  const Value status = succeed(session, {"storage", "status"});
  EXPECT_EQ(text(status, "stateSource"), "defaults mirror (state file damaged)");
  EXPECT_EQ(integer(status, "epoch"), 1);
  EXPECT_EQ(readFile(stateFile), "{\"approvalSessionEpoch\":") << "status changes nothing";

  // The raise continues from the mirrored 1 to 2 and also writes a whole state file again, which
  // is why the next status names "file" as its source.
  const Value raised = succeed(session, {"epoch", "raise"});
  EXPECT_EQ(integer(raised, "previousEpoch"), 1);
  EXPECT_EQ(integer(raised, "epoch"), 2);
  const Value repaired = succeed(session, {"storage", "status"});
  EXPECT_EQ(text(repaired, "stateSource"), "file");
  EXPECT_EQ(integer(repaired, "epoch"), 2);
  EXPECT_TRUE(boolean(repaired, "panicLocked")) << "the mirror kept the lock";
}

}  // namespace
}  // namespace korvane::testing
