/*
 * Exercises PlanJournals on real files in a scratch directory, comparing raw bytes, permission
 * bits and directory contents with what the calls promise. The refusal cases first put a good
 * journal or a link in place, then show that a CommandError leaves the disk as it was. Update is
 * checked through its returned record and through the file, decoded again.
 */
#include "HostApp/runner/plan_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostApp/cli/command.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

namespace stdfs = std::filesystem;

const support::Uuid kPlan = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
// A well-formed UUID that differs from kPlan, so documents made with it fail on ownership and not
// on syntax.
const support::Uuid kOtherPlan = *support::Uuid::parse("11111111-2222-4333-8444-555555555555");

// The smallest document these tests expect to be accepted. `extra` goes in right before the
// closing brace and so must start with its own comma, as in ",\"approvalSource\":\"operator\"".
std::string journalDocument(const support::Uuid& plan, const std::string& extra = "") {
  return "{\"planID\":\"" + plan.string() + "\",\"startedAt\":700000000,\"status\":\"running\",\"stepResults\":[]" +
         extra + "}";
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string,
// which then fails the comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PlanJournalTest : public ::testing::Test {
 protected:
  // The fixture does not create this directory, so a first write has to make it along with
  // journals below it.
  std::string storage() const { return scratch_.path() + "/storage"; }
  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(PlanJournalTest, WritesTheDocumentWholeAndPrivately) {
  const PlanJournals journals(storage());
  const std::string document = journalDocument(kPlan, ",\"approvalSource\":\"operator\"");
  journals.write(kPlan, document);
  EXPECT_EQ(journals.path(kPlan), storage() + "/journals/" + kPlan.string() + ".json");
  // Byte equality shows that write stores the given text and not a fresh encoding of it.
  EXPECT_EQ(readFile(journals.path(kPlan)), document);
  struct stat info {};
  ASSERT_EQ(::stat(journals.path(kPlan).c_str(), &info), 0);
  // The mask drops the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(journals.directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the journal and its lock file: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(journals.directory())) names.push_back(entry.path().filename());
  // Directory iteration has no set order. After sorting, the journal comes first because its name
  // is a prefix of the lock file's name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kPlan.string() + ".json", kPlan.string() + ".json.lock"}));
}

TEST_F(PlanJournalTest, RefusedDocumentsLeaveTheRecordedJournalAlone) {
  const PlanJournals journals(storage());
  const std::string recorded = journalDocument(kPlan);
  journals.write(kPlan, recorded);
  // The cases fail for different reasons: cut-off JSON, a foreign plan ID, a foreign ID inside the
  // lease only, a missing member, and size. The last holds 8 x 1024 x 1024 = 8,388,608 letters, so
  // with the members around them the document is longer than 8 MiB.
  const std::vector<std::pair<const char*, std::string>> refused{
      {"not JSON", "{\"planID\":"},
      {"another plan's journal", journalDocument(kOtherPlan)},
      {"a lease of another plan",
       journalDocument(kPlan, ",\"runnerLease\":{\"planID\":\"" + kOtherPlan.string() + "\"}")},
      {"no status", "{\"planID\":\"" + kPlan.string() + "\",\"startedAt\":1,\"stepResults\":[]}"},
      {"larger than a journal may be",
       journalDocument(kPlan, ",\"rollbackSummary\":\"" + std::string(8'388'608, 'x') + "\"")},
  };
  for (const auto& [what, document] : refused) {
    EXPECT_THROW(journals.write(kPlan, document), CommandError) << what;
    EXPECT_TRUE(journalDocumentProblem(kPlan, document).has_value()) << what;
    // Compared after each case, so a refusal that damaged the file is reported under its own
    // label.
    EXPECT_EQ(readFile(journals.path(kPlan)), recorded) << what;
  }
  EXPECT_EQ(journalDocumentProblem(kOtherPlan, recorded), "the journal does not belong to plan " + kOtherPlan.string());
}

TEST_F(PlanJournalTest, UpdateKeepsTheRecordAndRefusesAnUnreadableJournal) {
  const PlanJournals journals(storage());
  // No journal yet: the change makes one.
  journals.update(kPlan, [](std::optional<kivo::runner::ExecutionJournal>& journal) {
    EXPECT_FALSE(journal.has_value());
    journal.emplace();
    journal->planID = kPlan;
    journal->status = "running";
    journal->approvalSource = "operator";
  });
  const kivo::runner::ExecutionJournal updated =
      journals.update(kPlan, [](std::optional<kivo::runner::ExecutionJournal>& journal) {
        // ASSERT_TRUE returns from this lambda only, which keeps the next line from dereferencing
        // an empty optional.
        ASSERT_TRUE(journal.has_value());
        journal->status = "completed";
      });
  EXPECT_EQ(updated.approvalSource, "operator");
  // The returned record and the decoded file must agree, which ties update's result to what it
  // stored.
  EXPECT_EQ(support::json::decode<kivo::runner::ExecutionJournal>(readFile(journals.path(kPlan))), updated);

  // A change that would give the journal to another plan is not written.
  EXPECT_THROW(journals.update(kPlan, [](auto& journal) { journal->planID = kOtherPlan; }), CommandError);
  // The change did run here, but its outcome failed the ownership check that comes before the
  // replacement.
  EXPECT_EQ(support::json::decode<kivo::runner::ExecutionJournal>(readFile(journals.path(kPlan))), updated);

  // A damaged journal is refused, never replaced.
  std::ofstream(journals.path(kPlan), std::ios::trunc) << "{damaged";
  EXPECT_THROW(journals.update(kPlan, [](auto&) { FAIL() << "the change must not run"; }), CommandError);
  // The damaged bytes stay on disk for someone to look at.
  EXPECT_EQ(readFile(journals.path(kPlan)), "{damaged");
}

TEST_F(PlanJournalTest, UpdateKeepsMembersTheRecordDoesNotKnow) {
  const PlanJournals journals(storage());
  journals.write(kPlan, journalDocument(kPlan, ",\"hostNotes\":{\"reviewer\":\"kim\"}"));
  journals.update(kPlan, [](std::optional<kivo::runner::ExecutionJournal>& journal) { journal->status = "completed"; });
  const support::json::Value written = support::json::parse(readFile(journals.path(kPlan)));
  // Fatal on failure, because the next check dereferences the same lookup.
  ASSERT_NE(written.find("hostNotes"), nullptr);
  EXPECT_EQ(support::json::serialize(*written.find("hostNotes")), "{\"reviewer\":\"kim\"}");
  EXPECT_EQ(*written.find("status")->asString(), "completed");
}

// Covers two places for a link: first the journals directory itself, then the journal file inside
// a real directory.
TEST_F(PlanJournalTest, JournalsAreNeverReachedThroughALink) {
  stdfs::create_directories(storage());
  stdfs::create_directories(scratch_.path() + "/elsewhere");
  stdfs::create_directory_symlink(scratch_.path() + "/elsewhere", storage() + "/journals");
  const PlanJournals journals(storage());
  EXPECT_THROW(journals.write(kPlan, journalDocument(kPlan)), CommandError);
  // An empty target shows that not even the lock file was created through the link.
  EXPECT_TRUE(stdfs::is_empty(scratch_.path() + "/elsewhere"));

  // Removes the link and not the directory it points to, making room for a real one.
  stdfs::remove(storage() + "/journals");
  stdfs::create_directories(storage() + "/journals");
  // The target is a valid journal of this very plan, so the link is the only thing left to refuse.
  std::ofstream(scratch_.path() + "/elsewhere/target.json") << journalDocument(kPlan);
  stdfs::create_symlink(scratch_.path() + "/elsewhere/target.json", journals.path(kPlan));
  EXPECT_THROW(journals.update(kPlan, [](auto&) {}), CommandError);
}

}  // namespace
}  // namespace korvane
