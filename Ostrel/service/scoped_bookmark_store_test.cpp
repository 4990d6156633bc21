/*
 * Exercises the grants store against real files in a scratch directory. A test prepares the grants
 * path, builds a store through loadedStore, which waits for the queued load, and then checks the
 * list. The path has to be ready before the store is made, because the load may start at once and
 * its result is kept.
 */
#include "Ostrel/service/scoped_bookmark_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace ostrel {
namespace {

// Fills all seven keys of a record, while kSecond has only the three required ones plus a null
// note and an unknown key.
const char* kFirst =
    R"({"id":"11111111-2222-4333-8444-555555555555","rootPath":"/Users/kim/Projects","createdAt":760000000.5,)"
    R"("note":"work","securityScopedBookmark":"AAEC","workspaceID":"ws-1","workspaceName":"Projects"})";
const char* kSecond =
    R"({"id":"66666666-7777-4888-9999-AAAAAAAAAAAA","rootPath":"/tmp/x","createdAt":1,"note":null,"extra":{"a":1}})";

class ScopedBookmarkStoreTest : public ::testing::Test {
 protected:
  void writeGrants(const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a store can read it.
    std::ofstream(scratch_ / ScopedBookmarkStore::fileName, std::ios::binary | std::ios::trunc) << text;
  }
  std::shared_ptr<ScopedBookmarkStore> loadedStore() {
    auto store = ScopedBookmarkStore::make(scratch_.path());
    store->waitForPendingLoad();
    EXPECT_TRUE(store->isLoaded());
    return store;
  }

  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(ScopedBookmarkStoreTest, LoadsEveryValidRecord) {
  writeGrants(std::string("[") + kFirst + "," + kSecond + "]");
  const auto store = loadedStore();
  EXPECT_EQ(store->fileURL(), std::filesystem::path(scratch_.path()) / "scoped-grants.json");
  const std::vector<ScopedGrantRecord> grants = store->grants();
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].rootPath, "/Users/kim/Projects");
  EXPECT_EQ(grants[0].createdAt, support::Date::fromTimeIntervalSinceReferenceDate(760'000'000.5));
  EXPECT_EQ(grants[0].securityScopedBookmark, (support::Bytes{0, 1, 2}));
  EXPECT_EQ(grants[0].workspaceName, "Projects");
  EXPECT_EQ(grants[1].id.string(), "66666666-7777-4888-9999-AAAAAAAAAAAA");
  EXPECT_FALSE(grants[1].note);
  EXPECT_FALSE(grants[1].securityScopedBookmark);
  EXPECT_FALSE(grants[1].workspaceID);
  EXPECT_FALSE(grants[1].workspaceName);

  const std::string encoded = support::json::encode(grants[1]);
  // Absent optionals are left out rather than written as null, the unknown key is gone, and
  // slashes are escaped by default.
  EXPECT_EQ(encoded, R"({"id":"66666666-7777-4888-9999-AAAAAAAAAAAA","rootPath":"\/tmp\/x","createdAt":1})");
}

TEST_F(ScopedBookmarkStoreTest, AnyFailureEndsLoadedWithNoGrants) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file at all
  };
  // In the case without createdAt the bad record sits between two valid ones, so a loader that
  // merely skipped it would return two grants and fail the test.
  const Case cases[] = {
      {"no file", std::nullopt},
      {"empty array", std::string("[]")},
      {"invalid JSON", std::string("[{")},
      {"not an array", std::string(kFirst)},
      {"one record without createdAt", std::string("[") + kFirst +
                                           R"(,{"id":"66666666-7777-4888-9999-AAAAAAAAAAAA","rootPath":"/x"},)" +
                                           kSecond + "]"},
      {"a date written as text",
       R"([{"id":"66666666-7777-4888-9999-AAAAAAAAAAAA","rootPath":"/x","createdAt":"2024-01-01T00:00:00Z"}])"},
      {"a bookmark that is not base64",
       R"([{"id":"66666666-7777-4888-9999-AAAAAAAAAAAA","rootPath":"/x","createdAt":1,"securityScopedBookmark":"!!"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so that the case without a file holds wherever it stands in
    // the list; removing a missing file is not an error.
    std::filesystem::remove(scratch_ / ScopedBookmarkStore::fileName);
    if (c.file) writeGrants(*c.file);
    EXPECT_TRUE(loadedStore()->grants().empty());
  }
}

TEST_F(ScopedBookmarkStoreTest, AFifoInPlaceOfTheFileDoesNotHoldTheLoad) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // blocking load would hang in waitForPendingLoad.
  ASSERT_EQ(::mkfifo((scratch_ / ScopedBookmarkStore::fileName).c_str(), 0600), 0);
  EXPECT_TRUE(loadedStore()->grants().empty());
}

TEST_F(ScopedBookmarkStoreTest, TheStoreNeverWritesTheFile) {
  const std::string text = std::string("[") + kFirst + "]";
  writeGrants(text);
  const auto store = loadedStore();
  ASSERT_EQ(store->grants().size(), 1u);
  std::ifstream in(scratch_ / ScopedBookmarkStore::fileName, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  // One entry in the directory means that no temporary or side file was left there either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path()), {}), 1);
}

}  // namespace
}  // namespace ostrel
