/*
 * Exercises the journal store against real files in a scratch directory: what load() accepts, what
 * it refuses, how it behaves around the lock file and where its directory comes from. Building a
 * store creates the journals directory, so the tests build one before they write files into it.
 * The locking test uses a second process as the writer and the kernel's lock list to see the
 * reader wait. The resolver is process-wide state, which the fixture clears after each test.
 */
#include "KivoProtocol/runner/execution_journal_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace kivo::runner {

using kivo::operator_storage::operatorStorageDirectory;

namespace {

using namespace kivo::runner::testing;
namespace stdfs = std::filesystem;

// Spelled out rather than taken from defaults(), so that a changed default shows up in the
// boundary test.
constexpr std::size_t kLimit = 8'388'608;

void writeFile(const stdfs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string journalText(const ExecutionJournal& journal, std::size_t paddedTo = 0) {
  std::string text = support::json::encode(journal);
  // JSON allows white space after the value, so padding changes the file's size but not what it
  // decodes to.
  if (text.size() < paddedTo) text.append(paddedTo - text.size(), ' ');
  return text;
}

// Spins (yielding, never sleeping) until the kernel lists a process blocked on an flock of
// `lockFile` in /proc/locks, or until `gaveUp` turns true. True when the waiter was seen; true at
// once where the kernel offers no lock list (the test then only checks the result).
bool waitUntilFlockWaiter(const stdfs::path& lockFile, const std::atomic<bool>& gaveUp) {
  if (!std::ifstream("/proc/locks")) return true;
  struct stat info {};
  if (::stat(lockFile.c_str(), &info) != 0) return false;
  // The list prints device and inode as `major:minor:inode` followed by a space. With both
  // delimiters, inode 123 matches neither 1234 nor 5123.
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  while (!gaveUp) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      // The arrow marks a request that is still blocked; a lock already held is listed without it.
      if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

class ExecutionJournalStoreTest : public ::testing::Test {
 protected:
  // Without this, a later test could call a lambda whose captured locals are gone.
  void TearDown() override { setOperatorStorageDirectoryResolver({}); }

  stdfs::path journalsDir() const { return stdfs::path(scratch_.path()) / "journals"; }
  stdfs::path journalPath(const support::Uuid& planID = kPlanID) const {
    return journalsDir() / (planID.string() + ".json");
  }
  stdfs::path lockPath(const support::Uuid& planID = kPlanID) const {
    return journalsDir() / (planID.string() + ".json.lock");
  }
  ExecutionJournalStore store() const { return ExecutionJournalStore(journalsDir()); }

  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(ExecutionJournalStoreTest, MissingJournalGivesNothingAndLeavesAnEmptyPrivateLockFile) {
  const ExecutionJournalStore journals = store();
  // Under tests the directory is created at once, so it can be checked straight after
  // construction.
  EXPECT_TRUE(stdfs::is_directory(journalsDir()));
  // Even a load that finds no journal takes the lock first, which is what leaves the file examined
  // below.
  EXPECT_FALSE(journals.load(kPlanID));
  struct stat info {};
  ASSERT_EQ(::stat(lockPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask keeps the set-ID and sticky bits too, so the mode must be exactly 0600 and not merely
  // have those permissions among others.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(ExecutionJournalStoreTest, LoadsTheJournalWithUnknownKeys) {
  const ExecutionJournalStore journals = store();
  std::string text = journalText(sampleJournal());
  // Position 1 is just after the opening brace; the inserted text ends in a comma, so the original
  // first member follows it correctly.
  text.insert(1, R"("writerVersion":7,"future":{"nested":[1,2]},)");
  writeFile(journalPath(), text);
  const std::optional<ExecutionJournal> journal = journals.load(kPlanID);
  ASSERT_TRUE(journal);
  EXPECT_EQ(*journal, sampleJournal());
}

TEST_F(ExecutionJournalStoreTest, SizeLimitIsInclusive) {
  const ExecutionJournalStore journals = store();
  writeFile(journalPath(), journalText(sampleJournal(), kLimit));
  ASSERT_EQ(stdfs::file_size(journalPath()), kLimit);
  EXPECT_TRUE(journals.load(kPlanID));

  // The one extra byte is a space, so the text is still valid JSON and the refusal can come only
  // from the size.
  writeFile(journalPath(), journalText(sampleJournal(), kLimit + 1));
  ASSERT_EQ(stdfs::file_size(journalPath()), kLimit + 1);
  EXPECT_FALSE(journals.load(kPlanID));

  // Just the reading limit is lowered; the members not named keep their defaults.
  const ExecutionJournalStore small(journalsDir(), {.maxJournalFileBytes = 100});
  writeFile(journalPath(), journalText(sampleJournal()));
  EXPECT_FALSE(small.load(kPlanID));
}

TEST_F(ExecutionJournalStoreTest, JournalsOfOtherPlansGiveNothing) {
  const ExecutionJournalStore journals = store();
  struct Case {
    const char* name;
    ExecutionJournal journal;
  };
  ExecutionJournal foreignReceipt = sampleJournal();
  // This and the next two variants change one nested plan and leave the journal's own planID
  // right, so each reaches a different check in belongs().
  foreignReceipt.runnerCancellationReceipt->planID = kOtherPlanID;
  ExecutionJournal foreignResponse = sampleJournal();
  foreignResponse.stepResults[0].workspaceMutationResponse->planID = kOtherPlanID;
  ExecutionJournal foreignLease = sampleJournal();
  foreignLease.runnerLease->planID = kOtherPlanID;
  const Case cases[] = {{"journal of another plan", sampleJournal(kOtherPlanID)},
                        {"receipt of another plan", foreignReceipt},
                        {"mutation response of another plan", foreignResponse},
                        {"lease of another plan", foreignLease}};
  for (const Case& c : cases) {
    // Every case is written under the requested plan's file name, so the name check cannot be what
    // refuses it.
    writeFile(journalPath(), journalText(c.journal));
    EXPECT_FALSE(journals.load(kPlanID)) << c.name;
  }
  writeFile(journalPath(), "{\"planID\":");
  EXPECT_FALSE(journals.load(kPlanID)) << "torn journal";
}

TEST_F(ExecutionJournalStoreTest, NoSymbolicLinksAndNoSpecialFiles) {
  const stdfs::path elsewhere = stdfs::path(scratch_.path()) / "elsewhere";
  stdfs::create_directory(elsewhere);
  // A valid journal waits behind both links, so following either of them would make a load succeed
  // and fail the test.
  writeFile(elsewhere / (kPlanID.string() + ".json"), journalText(sampleJournal()));

  const ExecutionJournalStore journals = store();
  stdfs::create_symlink(elsewhere / (kPlanID.string() + ".json"), journalPath());
  EXPECT_FALSE(journals.load(kPlanID)) << "journal is a symbolic link";
  stdfs::remove(journalPath());

  // The constructor creates this directory for real; it is still empty, so it can be removed and
  // replaced by a link before the load.
  const ExecutionJournalStore linked(stdfs::path(scratch_.path()) / "linked");
  stdfs::remove(stdfs::path(scratch_.path()) / "linked");
  stdfs::create_directory_symlink(elsewhere, stdfs::path(scratch_.path()) / "linked");
  EXPECT_FALSE(linked.load(kPlanID)) << "journals directory is a symbolic link";
  // No lock file in the link's target shows that the directory itself was refused, before anything
  // was created through it.
  EXPECT_FALSE(stdfs::exists(elsewhere / (kPlanID.string() + ".json.lock")));

  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // the load returning at all is part of the check.
  ASSERT_EQ(::mkfifo(journalPath().c_str(), 0600), 0);
  EXPECT_FALSE(journals.load(kPlanID)) << "journal is a FIFO";
}

TEST_F(ExecutionJournalStoreTest, ReadsWithoutTheLockWhenTheLockFileCannotBeOpened) {
  const ExecutionJournalStore journals = store();
  writeFile(journalPath(), journalText(sampleJournal()));
  // A directory in the lock file's place makes opening it fail, which sends load() to its unlocked
  // read.
  stdfs::create_directory(lockPath());
  EXPECT_TRUE(journals.load(kPlanID));
}

TEST_F(ExecutionJournalStoreTest, ReadJournalChecksTheFileName) {
  const ExecutionJournalStore journals = store();
  // All three files get the same valid text, so the results below depend on their names alone.
  const std::string text = journalText(sampleJournal());
  std::string lower = kPlanID.string();
  // tolower() is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  writeFile(journalsDir() / (lower + ".json"), text);
  writeFile(journalsDir() / (kOtherPlanID.string() + ".json"), text);
  writeFile(journalsDir() / (kPlanID.string() + ".txt"), text);

  EXPECT_TRUE(journals.readJournal(journalsDir() / (lower + ".json"), kPlanID));
  EXPECT_FALSE(journals.readJournal(journalsDir() / (kOtherPlanID.string() + ".json"), kPlanID));
  EXPECT_FALSE(journals.readJournal(journalsDir() / (kPlanID.string() + ".txt"), kPlanID));
}

TEST_F(ExecutionJournalStoreTest, WaitsForAWriterHoldingTheExclusiveLock) {
  const ExecutionJournalStore journals = store();
  writeFile(journalPath(), "{\"planID\":\"0F3A2B1C");  // torn: the writer is mid-write
  // The strings are built before the fork because the child must not allocate memory after it.
  const std::string lock = lockPath().string();
  const std::string staging = (journalsDir() / "staging.json").string();
  const std::string target = journalPath().string();
  const std::string complete = journalText(sampleJournal());

  // One pipe tells the parent that the lock is held; the other tells the child to go on.
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  // Forked before the reader thread starts, so the child does not copy a process with that thread
  // in the middle of something.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls between fork and _exit.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    // Each stage of the child exits with its own code, 2 to 5, so a failed wait status tells how
    // far it got.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    char byte = 'L';
    // The byte goes out only after flock() has succeeded, and the child then keeps the lock until
    // the parent answers.
    if (::write(toParent[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) ::_exit(3);
    const int out = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::write(out, complete.data(), complete.size()) != static_cast<ssize_t>(complete.size())) ::_exit(4);
    ::close(out);
    // The rename replaces the torn file in one step, while the lock is still held.
    if (::rename(staging.c_str(), target.c_str()) != 0) ::_exit(5);
    ::flock(fd, LOCK_UN);
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  // With the parent's copy of the write end closed, a child that exits early makes the read return
  // 0 instead of blocking for good.
  char byte = 0;
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);  // the writer holds the lock now

  std::optional<ExecutionJournal> loaded;
  std::atomic<bool> returned = false;
  std::thread reader([&] {
    loaded = journals.load(kPlanID);
    // Set after the load has finished, so it ends the wait loop when the reader did not queue.
    // `loaded` itself is read only after the join.
    returned = true;
  });
  // The reader must be seen queued behind the writer's lock before the writer may finish; a reader
  // that does not wait returns first (with the torn journal) and fails below.
  const bool observedWaiting = waitUntilFlockWaiter(lockPath(), returned);
  // Sent whether or not the waiter was seen, since the child and a queued reader would otherwise
  // stay blocked; the observation is therefore checked after the join.
  ASSERT_EQ(::write(toChild[1], "G", 1), 1);  // finish writing, then release
  reader.join();
  EXPECT_TRUE(observedWaiting);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(toParent[0]);
  ::close(toChild[1]);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->runnerLease, sampleLease());
}

TEST_F(ExecutionJournalStoreTest, DefaultDirectoryComesFromTheOperatorStorageResolver) {
  const stdfs::path storage = stdfs::path(scratch_.path()) / "OperatorSafety";
  int calls = 0;
  setOperatorStorageDirectoryResolver([&]() -> std::optional<stdfs::path> {
    ++calls;
    return storage;
  });

  const ExecutionJournalStore given(journalsDir());
  writeFile(journalPath(), journalText(sampleJournal()));
  EXPECT_TRUE(given.load(kPlanID));
  // A store given its directory does not ask the resolver, nor create anything under the
  // resolver's directory.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(stdfs::exists(storage));

  const ExecutionJournalStore byDefault(std::nullopt);
  // The one call comes from the constructor; the directory is kept from then on.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(byDefault.baseDirectory(), storage / "journals");
  EXPECT_TRUE(stdfs::is_directory(storage / "journals"));
  EXPECT_EQ(byDefault.retentionLimits(), ExecutionJournalRetentionLimits::defaults());
  EXPECT_EQ(byDefault.retentionLimits().terminalJournalBytes, 67'108'864);

  setOperatorStorageDirectoryResolver([]() -> std::optional<stdfs::path> { return std::nullopt; });
  const ExecutionJournalStore unresolved(std::nullopt);
  // Having no directory is an ordinary state: construction does not throw, and the load returns
  // before touching the file system.
  EXPECT_FALSE(unresolved.baseDirectory());
  EXPECT_FALSE(unresolved.load(kPlanID));
}

TEST_F(ExecutionJournalStoreTest, WithoutAResolverTheOperatorStorageRuleHolds) {
  // Under the test harness the rule gives a directory below the temporary directory, never home;
  // the temporary directory is this test's, so nothing is left in the real one.
  const char* saved = std::getenv("TMPDIR");
  // Copied because setenv() may invalidate the pointer getenv() returned. An unset variable is
  // remembered as absent, so it is unset again below rather than left empty.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  const stdfs::path expected = operatorStorageDirectory() / "journals";
  // Built while TMPDIR still points at the scratch directory, because the constructor both
  // resolves and creates its directory. The expectations wait until the variable is restored.
  const ExecutionJournalStore byRule(std::nullopt);
  if (previous) {
    ::setenv("TMPDIR", previous->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(expected, stdfs::path(scratch_.path()) / "KorvaneNativeTests/OperatorSafety/journals");
  EXPECT_EQ(byRule.baseDirectory(), expected);
}

}  // namespace
}  // namespace kivo::runner
