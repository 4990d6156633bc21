/*
 * Exercises the lease lookup against real files in a scratch directory. The fixture prepares one
 * operator storage directory, one plan and one lease; each test then puts a journal in place,
 * through the shared helper or as raw text, and compares what the reader returns. A refusal is an
 * empty optional whatever its cause, so the journals here mostly differ from a good one in a
 * single respect.
 */
#include "Brannic/core/runner_lease_journal_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/fs/test_scratch_dir.h"

namespace brannic {

using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostProcessIdentity;
namespace host_test = kivo::runner_host::test;

namespace {

namespace stdfs = std::filesystem;

class RunnerLeaseJournalReaderTest : public ::testing::Test {
 protected:
  // Each member is built from the one declared before it: the scratch path gives the storage path,
  // that the journals path, that the invocation, and that the lease. Members are initialised in
  // declaration order, so reordering them would read an unbuilt one.
  RunnerLeaseJournalReaderTest()
      : storage_(scratch_.path() + "/OperatorSafety"),
        journals_(storage_ + "/journals"),
        invocation_(host_test::invocation(host_test::descriptor("git.add", "/tasks/t1", {"add", "-A"}), journals_)),
        lease_(host_test::leaseFor(invocation_, RunnerHostProcessIdentity{4242, 1, 2})) {
    stdfs::create_directories(journals_);
  }

  std::string journalPath() const { return journals_ + "/" + invocation_.planID.string() + ".json"; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next read.
  void writeRaw(const std::string& text) const { std::ofstream(journalPath(), std::ios::trunc) << text; }
  std::optional<kivo::runner::RunnerLeaseRecord> read(const std::string& directory) const {
    return RunnerLeaseJournalReader::read(invocation_.planID, directory, storage_);
  }
  std::optional<kivo::runner::RunnerLeaseRecord> read() const { return read(journals_); }

  platform::fs::testing::ScratchDir scratch_;
  std::string storage_;
  std::string journals_;
  RunnerHostInvocation invocation_;
  kivo::runner::RunnerLeaseRecord lease_;
};

TEST_F(RunnerLeaseJournalReaderTest, ReadsTheLeaseAndIgnoresOtherKeys) {
  host_test::writeJournal(journals_, invocation_.planID, lease_);
  EXPECT_EQ(read(), lease_);
  EXPECT_EQ(read(journals_ + "/."), lease_);
  // The directory "x" is never created, so this spelling matches only if ".." is resolved in the
  // text of the path and not by the file system.
  EXPECT_EQ(read(storage_ + "/x/../journals/"), lease_);
}

TEST_F(RunnerLeaseJournalReaderTest, NoLeaseForAnyFault) {
  EXPECT_FALSE(read().has_value());  // no journal at all
  writeRaw("{\"planID\":\"" + invocation_.planID.string() + "\"}");
  EXPECT_FALSE(read().has_value());  // no lease
  writeRaw("{\"planID\":\"" + invocation_.planID.string() + "\",\"runnerLease\":null}");
  EXPECT_FALSE(read().has_value());
  // The file name and the lease belong to this plan; only the journal's own "planID" differs.
  writeRaw("{\"planID\":\"00000000-0000-4000-8000-000000000009\",\"runnerLease\":" + support::json::encode(lease_) +
           "}");
  EXPECT_FALSE(read().has_value());  // another plan's journal
  kivo::runner::RunnerLeaseRecord other = lease_;
  other.planID = host_test::uuid("00000000-0000-4000-8000-000000000009");
  host_test::writeJournal(journals_, invocation_.planID, other);
  EXPECT_FALSE(read().has_value());  // a lease of another plan
  std::string badState = support::json::encode(lease_);
  // Nine is the length of "running" with its two quotes. If the lease were in another state, find
  // would return npos and replace would throw, so the test cannot pass by accident.
  badState.replace(badState.find("\"running\""), 9, "\"sprinting\"");
  writeRaw("{\"planID\":\"" + invocation_.planID.string() + "\",\"runnerLease\":" + badState + "}");
  EXPECT_FALSE(read().has_value());
  std::string isoDates = support::json::encode(
      lease_, {support::json::KeyForm::asDeclared, support::json::DateForm::iso8601, false, true});
  writeRaw("{\"planID\":\"" + invocation_.planID.string() + "\",\"runnerLease\":" + isoDates + "}");
  EXPECT_FALSE(read().has_value());
  writeRaw("{torn");
  EXPECT_FALSE(read().has_value());
}

TEST_F(RunnerLeaseJournalReaderTest, RefusesOtherDirectoriesAndLinks) {
  host_test::writeJournal(journals_, invocation_.planID, lease_);
  EXPECT_FALSE(read(scratch_.path()).has_value());
  // A journal that is a link to a valid journal.
  stdfs::create_directories(scratch_.path() + "/real");
  // The valid file is moved, not rewritten, so the refusal is due to the link and not to the
  // content.
  stdfs::rename(journalPath(), scratch_.path() + "/real/journal.json");
  stdfs::create_symlink(scratch_.path() + "/real/journal.json", journalPath());
  EXPECT_FALSE(read().has_value());
  // A journals directory that is itself a link.
  stdfs::remove(journalPath());
  host_test::writeJournal(scratch_.path() + "/real", invocation_.planID, lease_);
  stdfs::remove_all(journals_);
  stdfs::create_directory_symlink(scratch_.path() + "/real", journals_);
  EXPECT_FALSE(read().has_value());
}

TEST_F(RunnerLeaseJournalReaderTest, SizeLimitAndSpecialFiles) {
  std::string journal = "{\"planID\":\"" + invocation_.planID.string() +
                        "\",\"runnerLease\":" + support::json::encode(lease_) + ",\"pad\":\"";
  const std::size_t limit = RunnerLeaseJournalReader::maximumJournalBytes;
  // The two bytes taken off are the closing quote and brace. With a 500-byte prefix the padding is
  // 8388608 - 500 - 2 = 8388106 bytes.
  journal += std::string(limit - journal.size() - 2, 'x') + "\"}";
  ASSERT_EQ(journal.size(), limit);
  writeRaw(journal);
  EXPECT_EQ(read(), lease_);
  // Trailing white space is still valid JSON, so only the size, one byte over the limit, can be
  // the reason.
  writeRaw(journal + " ");
  EXPECT_FALSE(read().has_value());
  stdfs::remove(journalPath());
  ASSERT_EQ(::mkfifo(journalPath().c_str(), 0600), 0);
  EXPECT_FALSE(read().has_value());  // returns at once, without waiting for a writer
  stdfs::remove(journalPath());
  stdfs::create_directory(journalPath());
  EXPECT_FALSE(read().has_value());
}

}  // namespace
}  // namespace brannic
