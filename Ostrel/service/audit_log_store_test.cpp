/*
 * Checks the JSON form of an audit entry, the spelling and order of the event kinds, and what a
 * newly built store reports. Coding is tested in both directions, including input that must be
 * refused; the construction tests use a scratch directory except for the shared store.
 */
#include "Ostrel/service/audit_log_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::operator_storage::operatorStorageDirectory;

namespace {

namespace json = support::json;

TEST(AuditLogEntryCoding, SortedKeysAndRequiredFields) {
  platform::fs::testing::ScratchDir scratch;
  const AuditLogStore store(scratch.path());
  const AuditLogEntry entry{.id = *support::Uuid::parse("11111111-2222-4333-8444-555555555555"),
                            .ts = support::Date::fromTimeIntervalSinceReferenceDate(12.5),
                            .kind = AuditLogEntry::EventKind::runnerFailed,
                            .planID = std::nullopt,
                            .summary = "Runner failed.",
                            .metadata = {{"z", "1"}, {"a", "2"}}};
  // The absent plan leaves no "planID" key at all, and 12.5 seconds after the reference date is
  // written as the plain number 12.5.
  EXPECT_EQ(store.encode(entry),
            R"({"id":"11111111-2222-4333-8444-555555555555","kind":"runnerFailed","metadata":{"a":"2","z":"1"},)"
            R"("summary":"Runner failed.","ts":12.5})");
  AuditLogEntry withPlan = entry;
  withPlan.planID = *support::Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA");
  EXPECT_EQ(json::decode<AuditLogEntry>(store.encode(withPlan)), withPlan);
  EXPECT_EQ(json::decode<AuditLogEntry>(store.encode(entry)), entry);

  // Leaves out "planID", which is optional, so each failure below comes from the one defect added:
  // an unknown kind, missing metadata, or a number where metadata needs a string.
  const char* base = R"("id":"11111111-2222-4333-8444-555555555555","ts":1,"summary":"s")";
  EXPECT_THROW(json::decode<AuditLogEntry>(std::string("{") + base + R"(,"kind":"planCancelled","metadata":{}})"),
               json::DecodingError);
  EXPECT_THROW(json::decode<AuditLogEntry>(std::string("{") + base + R"(,"kind":"planProposed"})"),
               json::DecodingError);
  EXPECT_THROW(json::decode<AuditLogEntry>(std::string("{") + base + R"(,"kind":"planProposed","metadata":{"a":1}})"),
               json::DecodingError);
}

TEST(AuditLogEntryCoding, NineKindsInOrder) {
  const std::string_view expected[] = {"planProposed",   "planApproved",  "planDenied",
                                       "planRejected",   "runnerStarted", "stepExecuted",
                                       "runnerFinished", "runnerFailed",  "watchdogPanic"};
  const auto kinds = json::allCases<AuditLogEventKind>();
  // Stops here on a mismatch, because the loop indexes the expected list by the number of kinds.
  ASSERT_EQ(kinds.size(), std::size(expected));
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(json::rawValue(kinds[i]), expected[i]);
}

TEST(AuditLogStoreConstruction, PlacesTheLogInItsDirectoryAndTouchesNoFile) {
  platform::fs::testing::ScratchDir scratch;
  const AuditLogStore store(scratch.path());
  EXPECT_EQ(store.fileURL(), std::filesystem::path(scratch.path()) / "audit-log.jsonl");
  EXPECT_EQ(store.memoryLimit(), 500u);
  EXPECT_EQ(store.recentEntryCount(), 0u);
  EXPECT_EQ(store.ioQueue().label(), "KorvaneNative.AuditLog.io");
  // Checked after the getters and the count, so none of those creates the log either.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(AuditLogStoreConstruction, TheSharedStoreUsesTheOperatorStorageDirectory) {
  EXPECT_EQ(AuditLogStore::shared()->fileURL(), operatorStorageDirectory() / "audit-log.jsonl");
  // Compares the pointers: both calls must return the same store, not equal ones.
  EXPECT_EQ(AuditLogStore::shared(), AuditLogStore::shared());
}

}  // namespace
}  // namespace ostrel
