/*
 * Checks the staleness rule at its boundaries and the keyed JSON form of a memory entry. Both
 * tests build their records through one factory that varies only the revision and the expiry. The
 * JSON test encodes an entry, edits single keys of the resulting object and decodes it again, so
 * that each failure can be traced to one key.
 */
#include "KivoProtocol/tasks/workspace_memory.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;

// A fixed instant, so that the expiry cases can sit exactly on it or one second to either side.
const support::Date kNow = support::Date::fromTimeIntervalSince1970(1700000000);

// Created 400 days and updated 300 days before `kNow`, so the cases expected to be fresh also show
// that age alone does not make an entry stale.
KivoWorkspaceMemoryEntry entry(std::optional<std::string> revision, std::optional<support::Date> expiresAt) {
  return {"m-1",
          "ws",
          KivoWorkspaceMemoryScope::longTermUserApproved,
          "build",
          "uses cmake",
          "README",
          KivoWorkspaceMemoryFactState::verified,
          {"CMakeLists.txt"},
          std::move(revision),
          kNow.addingTimeInterval(-86400 * 400),
          kNow.addingTimeInterval(-86400 * 300),
          expiresAt,
          true};
}

TEST(WorkspaceMemory, Staleness) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;
    std::optional<support::Date> expiresAt;
    std::optional<std::string> current;
    bool stale;
  };
  // The "other spelling" case writes the same accented letter once as a single code point and once
  // as "e" plus a combining accent; a byte comparison would call the revisions different.
  const Case cases[] = {
      {"expires now", "r1", kNow, "r1", true},
      {"expired before", std::nullopt, kNow.addingTimeInterval(-1), std::nullopt, true},
      {"expires a second later", "r1", kNow.addingTimeInterval(1), "r1", false},
      {"expires later, current unknown", "r1", kNow.addingTimeInterval(1), std::nullopt, false},
      {"other revision", "r1", std::nullopt, "r2", true},
      {"same revision", "r1", std::nullopt, "r1", false},
      {"same revision, other spelling", "r\xC3\xA9", std::nullopt, "re\xCC\x81", false},
      {"current unknown", "r1", std::nullopt, std::nullopt, false},
      {"recorded unknown", std::nullopt, std::nullopt, "r2", false},
      {"never stale", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry(c.recorded, c.expiresAt).isStale(c.current, kNow), c.stale) << c.name;
  }
}

TEST(WorkspaceMemory, JSONForm) {
  expectRoundTrips(entry("r1", kNow));
  expectRoundTrips(entry(std::nullopt, std::nullopt));

  const support::json::Value bare = jsonObjectOf(entry(std::nullopt, std::nullopt));
  EXPECT_FALSE(hasKey(bare, "repositoryRevision"));
  EXPECT_FALSE(hasKey(bare, "expiresAt"));
  // An explicit null must read the same as a missing key for both optional fields.
  const KivoWorkspaceMemoryEntry fromNull = decodeStateCache<KivoWorkspaceMemoryEntry>(
      withMember(withMember(bare, "expiresAt", support::json::Value()), "repositoryRevision", support::json::Value()));
  EXPECT_EQ(fromNull, entry(std::nullopt, std::nullopt));

  // The member initializers in the struct do not stand in for missing keys: `userApproved`
  // defaults to false in C++, yet its absence is an error.
  EXPECT_TRUE(
      failsToDecodeAt<KivoWorkspaceMemoryEntry>(withoutKey(bare, "userApproved"), Kind::keyNotFound, "userApproved"));
  EXPECT_TRUE(
      failsToDecodeAt<KivoWorkspaceMemoryEntry>(withoutKey(bare, "relatedPaths"), Kind::keyNotFound, "relatedPaths"));
  EXPECT_TRUE(failsToDecodeAt<KivoWorkspaceMemoryEntry>(withMember(bare, "scope", support::json::Value("longTerm")),
                                                        Kind::dataCorrupted, "scope"));
  EXPECT_EQ(support::json::rawValue(KivoWorkspaceMemoryScope::longTermUserApproved), "long_term_user_approved");
}

}  // namespace
}  // namespace kivo
