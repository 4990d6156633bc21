#include "Platform/defaults/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/value.h"

namespace platform::defaults {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  fs::testing::ScratchDir scratch;
  std::string document = scratch / "prefs/suite.json";
  UserDefaults defaults{document};
};

TEST_F(UserDefaultsTest, ValuesAreReadBackByTheirOwnType) {
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
  ASSERT_TRUE(defaults.set("epoch", DefaultsValue(std::int64_t{3})));
  ASSERT_TRUE(defaults.set("locked", DefaultsValue(true)));
  ASSERT_TRUE(defaults.set("ratio", DefaultsValue(0.5)));
  ASSERT_TRUE(defaults.set("word", DefaultsValue("pro")));
  ASSERT_TRUE(defaults.set("profile", DefaultsValue(support::Bytes::fromString("{\"mode\":\"safe\"}"))));
  ASSERT_TRUE(defaults.set("nonces", DefaultsValue::strings({"B", "A"})));
  ASSERT_TRUE(defaults.set("mixed", DefaultsValue(DefaultsValue::Array{DefaultsValue("a"), DefaultsValue(1)})));
  ASSERT_TRUE(defaults.set("marker", DefaultsValue(DefaultsValue::Dictionary{{"raw", DefaultsValue("x")}})));

  EXPECT_EQ(defaults.integer("epoch"), 3);
  EXPECT_EQ(defaults.boolean("locked"), true);
  EXPECT_EQ(defaults.real("ratio"), 0.5);
  EXPECT_EQ(defaults.string("word"), "pro");
  EXPECT_EQ(defaults.data("profile"), support::Bytes::fromString("{\"mode\":\"safe\"}"));
  EXPECT_EQ(defaults.stringArray("nonces"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(defaults.dictionary("marker")->at("raw"), DefaultsValue("x"));
  EXPECT_EQ(defaults.dictionaryRepresentation().size(), 8u);

  // Another type under the key reads as nothing.
  EXPECT_FALSE(defaults.string("epoch"));
  EXPECT_FALSE(defaults.real("epoch"));
  EXPECT_FALSE(defaults.integer("ratio"));
  EXPECT_FALSE(defaults.data("word"));
  EXPECT_FALSE(defaults.stringArray("mixed"));
  EXPECT_TRUE(defaults.array("mixed"));
  EXPECT_FALSE(defaults.integer("missing"));

  ASSERT_TRUE(defaults.set("epoch", DefaultsValue(std::int64_t{4})));
  EXPECT_EQ(defaults.integer("epoch"), 4);
  ASSERT_TRUE(defaults.remove("epoch"));
  ASSERT_TRUE(defaults.remove("epoch"));
  EXPECT_FALSE(defaults.object("epoch"));
  // What the document cannot hold is refused: a NaN, text or a key that is not UTF-8.
  EXPECT_FALSE(defaults.set("bad", DefaultsValue(std::nan(""))));
  EXPECT_FALSE(defaults.set("bad", DefaultsValue(std::string("\xff\xfe"))));
  EXPECT_FALSE(defaults.set("\xff", DefaultsValue(1)));
  EXPECT_FALSE(defaults.object("bad"));
  EXPECT_EQ(defaults.dictionaryRepresentation().size(), 7u);
}

TEST_F(UserDefaultsTest, DocumentIsPrivateAndReplacedWhole) {
  const mode_t previous = ::umask(0);
  const bool saved = defaults.set("k", DefaultsValue("v"));
  ::umask(previous);
  ASSERT_TRUE(saved);
  EXPECT_EQ(modeOf(scratch / "prefs"), 0700u);
  EXPECT_EQ(modeOf(document), 0600u);
  EXPECT_EQ(modeOf(document + ".lock"), 0600u);
  EXPECT_EQ(readFile(document), R"({"k":{"string":"v"}})");
}

// The directory is opened as it is and made only when missing: one removed while the object
// lives is made again, private; one that is a link or open to others is not written into.
TEST_F(UserDefaultsTest, TheDirectoryIsMadeAgainWhenMissingAndRefusedWhenNotPrivate) {
  ASSERT_TRUE(defaults.set("k", DefaultsValue(1)));
  std::filesystem::remove_all(scratch / "prefs");
  ASSERT_TRUE(defaults.set("k", DefaultsValue(2)));
  EXPECT_EQ(modeOf(scratch / "prefs"), 0700u);
  EXPECT_EQ(UserDefaults(document).integer("k"), 2);

  const std::string elsewhere = scratch / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"open to others", [&] { ::chmod((scratch / "prefs").c_str(), 0755); }},
      {"a link", [&] {
         std::filesystem::remove_all(scratch / "prefs");
         std::filesystem::create_directory_symlink(elsewhere, scratch / "prefs");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_FALSE(defaults.set("k", DefaultsValue(3)));
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/suite.json"));
  }
}

TEST_F(UserDefaultsTest, TwoObjectsOnOneSuiteSeeEachOthersWrites) {
  UserDefaults other(document);
  ASSERT_TRUE(defaults.set("a", DefaultsValue(1)));
  EXPECT_EQ(other.integer("a"), 1);  // caches the document
  ASSERT_TRUE(defaults.set("a", DefaultsValue(2)));
  EXPECT_EQ(other.integer("a"), 2);  // notices the replacement
  ASSERT_TRUE(other.set("b", DefaultsValue(3)));
  EXPECT_EQ(defaults.integer("a"), 2);
  EXPECT_EQ(defaults.integer("b"), 3);
  ASSERT_EQ(::unlink(document.c_str()), 0);
  EXPECT_FALSE(other.integer("a"));
}

// Two processes writing different keys at the same time: the lock keeps every write.
TEST_F(UserDefaultsTest, TwoProcessesKeepEachOthersWrites) {
  constexpr int kWrites = 20;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    UserDefaults mine(document);
    char byte = 'r';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    for (int index = 0; index < kWrites; ++index) {
      if (!mine.set("child." + std::to_string(index), DefaultsValue(index))) ::_exit(1);
    }
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  for (int index = 0; index < kWrites; ++index) {
    ASSERT_TRUE(defaults.set("parent." + std::to_string(index), DefaultsValue(index)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const auto all = defaults.dictionaryRepresentation();
  EXPECT_EQ(all.size(), 2u * kWrites);
  for (int index = 0; index < kWrites; ++index) {
    EXPECT_EQ(defaults.integer("child." + std::to_string(index)), index);
    EXPECT_EQ(defaults.integer("parent." + std::to_string(index)), index);
  }
}

TEST_F(UserDefaultsTest, ADamagedDocumentReadsEmptyAndIsKeptAsideOnWrite) {
  ASSERT_TRUE(defaults.set("k", DefaultsValue("v")));
  for (const char* damage : {"not json", R"({"k":"untagged"})", "[]"}) {
    std::ofstream(document, std::ios::trunc) << damage;
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << damage;
    ASSERT_TRUE(defaults.set("fresh", DefaultsValue(1)));
    EXPECT_EQ(readFile(document + ".damaged"), damage);
    EXPECT_EQ(defaults.dictionaryRepresentation().size(), 1u);
  }
}

TEST_F(UserDefaultsTest, ALinkAtTheDocumentIsNeitherReadNorWrittenThrough) {
  ASSERT_TRUE(defaults.set("k", DefaultsValue("v")));
  const std::string elsewhere = scratch / "elsewhere.json";
  std::ofstream(elsewhere) << R"({"planted":{"bool":true}})";
  ASSERT_EQ(::unlink(document.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), document.c_str()), 0);
  EXPECT_FALSE(defaults.boolean("planted"));
  ASSERT_TRUE(defaults.set("k", DefaultsValue("w")));
  EXPECT_EQ(readFile(elsewhere), R"({"planted":{"bool":true}})");
  EXPECT_EQ(defaults.string("k"), "w");
}

// Each write keeps the members it did not change as last written and assembles the document from
// them: the result must be the whole document's sorted, compact encoding byte for byte, whatever
// the keys (escaped ones, bytes above ASCII) and values (data with "/" in its base64, nesting).
TEST_F(UserDefaultsTest, DocumentIsTheWholeSortedEncodingAfterEveryWrite) {
  support::json::EncoderSettings sorted;
  sorted.sortedKeys = true;
  sorted.escapeSlash = false;
  const auto expectWholeEncoding = [&] {
    const std::string written = readFile(document);
    EXPECT_EQ(written, support::json::serialize(support::json::parse(written), sorted));
  };
  const support::Bytes slashes{0xff, 0xff, 0xfe, 0x00, 0x3f, 0xbf};
  ASSERT_TRUE(defaults.set("zeta", DefaultsValue(slashes)));
  ASSERT_TRUE(defaults.set("a\"b\n", DefaultsValue("quoted \"key\" / slash")));
  ASSERT_TRUE(defaults.set("\xc3\xa9t\xc3\xa9", DefaultsValue(0.1)));
  ASSERT_TRUE(defaults.set("B", DefaultsValue(DefaultsValue::Dictionary{{"y", DefaultsValue(1)}, {"x\t", DefaultsValue(2)}})));
  expectWholeEncoding();
  ASSERT_TRUE(defaults.set("a", DefaultsValue::strings({"one", "two"})));
  ASSERT_TRUE(defaults.set("zeta", DefaultsValue(support::Bytes::fromString("changed"))));
  ASSERT_TRUE(defaults.remove("B"));
  expectWholeEncoding();
  EXPECT_NE(readFile(document).find(R"(,"zeta":{"data":"Y2hhbmdlZA=="},)"), std::string::npos);
}

// An edit in place re-encodes only what follows the bytes it says it kept: whatever the sizes
// modulo three (the base64 groups), a growth, a shrink or a rewrite from the start, the document
// stays the whole sorted encoding and another reader reads exactly the edited value.
TEST_F(UserDefaultsTest, AnEditInPlaceLeavesTheDocumentAsAWholeWriteWould) {
  support::json::EncoderSettings sorted;
  sorted.sortedKeys = true;
  sorted.escapeSlash = false;
  struct Case {
    std::size_t before;   // size of the stored value
    std::size_t kept;     // leading bytes left as they were
    std::size_t after;    // size after the edit
  };
  const Case cases[] = {
      {0, 0, 4},      {1, 1, 2},      {2, 2, 9},       {3, 3, 4},     {4, 2, 4},        {5, 5, 5},
      {6, 4, 3},      {7, 0, 7},      {8, 8, 20},      {70000, 69998, 70050}, {70001, 12, 70001},
      {70002, 70002, 200000},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " keeping " << c.kept << " to " << c.after);
    support::Bytes value(c.before);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 131 + round);
    ASSERT_TRUE(defaults.set("middle", DefaultsValue(value)));
    ASSERT_TRUE(defaults.set("zz", DefaultsValue(round)));
    ++round;
    support::Bytes expected(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min(c.kept, c.after)));
    // Bytes that end with "/" and "+" in base64 (0xff) and the rest varying with the round.
    while (expected.size() < c.after) expected.push_back(static_cast<std::uint8_t>(0xff - expected.size() % 7 - round));
    std::optional<fs::FileIdentity> written;
    ASSERT_TRUE(defaults.editData(
        "middle",
        [&](support::Bytes& held) -> std::optional<std::size_t> {
          EXPECT_EQ(held, value);
          held = expected;
          return c.kept;
        },
        written));
    const std::string bytes = readFile(document);
    EXPECT_EQ(bytes, support::json::serialize(support::json::parse(bytes), sorted));
    EXPECT_EQ(UserDefaults(document).data("middle"), expected);
    EXPECT_EQ(UserDefaults(document).integer("zz"), round - 1);
    EXPECT_EQ(written, defaults.documentIdentity());
  }
}

TEST_F(UserDefaultsTest, AnEditInPlaceThatIsDeclinedOrCannotBeMadeChangesNothing) {
  ASSERT_TRUE(defaults.set("text", DefaultsValue("not data")));
  ASSERT_TRUE(defaults.set("data", DefaultsValue(support::Bytes::fromString("abc"))));
  const std::string before = readFile(document);
  std::optional<fs::FileIdentity> written;
  bool called = false;
  const UserDefaults::DataEdit touch = [&](support::Bytes&) -> std::optional<std::size_t> {
    called = true;
    return 0;
  };
  EXPECT_FALSE(defaults.editData("text", touch, written));
  EXPECT_FALSE(defaults.editData("missing", touch, written));
  EXPECT_FALSE(called);
  EXPECT_FALSE(defaults.editData("data", [](support::Bytes&) -> std::optional<std::size_t> { return std::nullopt; },
                                 written));
  // Past the read limit the change is refused whole, and the value held is not the edited one.
  EXPECT_FALSE(defaults.editData(
      "data",
      [](support::Bytes& held) -> std::optional<std::size_t> {
        held.resize(UserDefaults::maximumDocumentBytes, 0x41);
        return 3;
      },
      written));
  EXPECT_EQ(written, std::nullopt);
  EXPECT_EQ(readFile(document), before);
  EXPECT_EQ(defaults.data("data"), support::Bytes::fromString("abc"));
  ASSERT_TRUE(defaults.set("other", DefaultsValue(1)));
  EXPECT_EQ(UserDefaults(document).data("data"), support::Bytes::fromString("abc"));
}

// Values edited where they lie end as a whole write of the edited values would leave the
// document; a missing key is handed nothing and an edit that leaves nothing removes its key. An
// edit that leaves a value the document cannot hold changes nothing, on disk or as read.
TEST_F(UserDefaultsTest, ValuesEditedWhereTheyLieAreStoredAsAWholeWriteWould) {
  support::json::EncoderSettings sorted;
  sorted.sortedKeys = true;
  sorted.escapeSlash = false;
  ASSERT_TRUE(defaults.set("list", DefaultsValue::strings({"a", "c"})));
  ASSERT_TRUE(defaults.set("map", DefaultsValue(DefaultsValue::Dictionary{{"k", DefaultsValue(1.5)}})));
  ASSERT_TRUE(defaults.set("gone", DefaultsValue(true)));
  std::vector<std::string> handed;
  const auto record = [&](std::string_view key, const std::optional<DefaultsValue>& value) {
    handed.push_back(std::string(key) + (value ? "=" : "-"));
  };
  std::vector<UserDefaults::ValueEdit> edits;
  edits.emplace_back("list", [&](std::optional<DefaultsValue>& value) {
    record("list", value);
    auto* list = value->array();
    list->insert(list->begin() + 1, DefaultsValue("b"));
  });
  edits.emplace_back("map", [&](std::optional<DefaultsValue>& value) {
    record("map", value);
    value->dictionary()->emplace("j/", DefaultsValue(2.25));
  });
  edits.emplace_back("new", [&](std::optional<DefaultsValue>& value) {
    record("new", value);
    value = DefaultsValue(std::int64_t{7});
  });
  edits.emplace_back("gone", [&](std::optional<DefaultsValue>& value) {
    record("gone", value);
    value.reset();
  });
  ASSERT_TRUE(defaults.editValues(std::move(edits)));
  EXPECT_EQ(handed, (std::vector<std::string>{"list=", "map=", "new-", "gone="}));
  const std::string bytes = readFile(document);
  EXPECT_EQ(bytes, support::json::serialize(support::json::parse(bytes), sorted));
  EXPECT_EQ(bytes, R"({"list":{"array":[{"string":"a"},{"string":"b"},{"string":"c"}]},)"
                   R"("map":{"dictionary":{"j/":{"real":2.25},"k":{"real":1.5}}},"new":{"integer":7}})");
  UserDefaults reader(document);
  EXPECT_EQ(reader.stringArray("list"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(reader.integer("new"), 7);
  EXPECT_EQ(reader.object("gone"), std::nullopt);

  std::vector<UserDefaults::ValueEdit> unstorable;
  unstorable.emplace_back("map", [](std::optional<DefaultsValue>& value) {
    value->dictionary()->insert_or_assign("k", DefaultsValue(std::nan("")));
  });
  EXPECT_FALSE(defaults.editValues(std::move(unstorable)));
  EXPECT_EQ(readFile(document), bytes);
  EXPECT_EQ(defaults.dictionary("map"),
            (DefaultsValue::Dictionary{{"j/", DefaultsValue(2.25)}, {"k", DefaultsValue(1.5)}}));
}

// The values held since the last write are reused only while the document is that very file:
// one replaced by another object (a new file) or rewritten in place (new size and change time)
// is read again, so no key written elsewhere is lost.
TEST_F(UserDefaultsTest, AWriteAfterAnotherWriterKeepsItsKeys) {
  UserDefaults other(document);
  ASSERT_TRUE(defaults.set("mine", DefaultsValue(1)));
  ASSERT_TRUE(other.set("theirs", DefaultsValue(2)));
  ASSERT_TRUE(defaults.set("mine", DefaultsValue(3)));
  EXPECT_EQ(UserDefaults(document).integer("theirs"), 2);

  std::ofstream(document, std::ios::trunc) << R"({"mine":{"integer":3},"rewritten":{"bool":true}})";
  ASSERT_TRUE(defaults.set("last", DefaultsValue(4)));
  UserDefaults fresh(document);
  EXPECT_EQ(fresh.boolean("rewritten"), true);
  EXPECT_EQ(fresh.integer("theirs"), std::nullopt);
  EXPECT_EQ(fresh.integer("last"), 4);
  EXPECT_EQ(readFile(document), R"({"last":{"integer":4},"mine":{"integer":3},"rewritten":{"bool":true}})");
}

// A document over the read limit would read as damaged everywhere and be moved aside by the
// next write, taking every key with it: the write that would make one is refused whole.
TEST_F(UserDefaultsTest, AChangeThatWouldOutgrowTheReadLimitIsRefusedWhole) {
  const support::Bytes large(7 * 1000 * 1000, 0x5a);
  ASSERT_TRUE(defaults.set("small", DefaultsValue("kept")));
  ASSERT_TRUE(defaults.set("first", DefaultsValue(large)));
  const std::string before = readFile(document);

  EXPECT_FALSE(defaults.set("second", DefaultsValue(large)));
  std::vector<UserDefaults::Change> both;
  both.emplace_back("second", DefaultsValue(large));
  both.emplace_back("small", std::nullopt);
  EXPECT_FALSE(defaults.apply(std::move(both)));

  EXPECT_EQ(readFile(document), before);
  UserDefaults other{document};
  EXPECT_EQ(other.string("small"), "kept");
  EXPECT_EQ(other.data("first"), large);
  EXPECT_FALSE(other.object("second"));
  // Room made by a removal is usable again.
  ASSERT_TRUE(defaults.remove("first"));
  EXPECT_TRUE(defaults.set("second", DefaultsValue(large)));
}

// One written by something else is still read as damaged and kept aside by the next write.
TEST_F(UserDefaultsTest, ADocumentAlreadyOverTheLimitIsKeptAsideAsBefore) {
  ASSERT_TRUE(defaults.set("k", DefaultsValue("v")));
  const std::string oversized = R"({"k":{"string":")" + std::string(UserDefaults::maximumDocumentBytes, 'x') + R"("}})";
  std::ofstream(document, std::ios::trunc) << oversized;
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
  ASSERT_TRUE(defaults.set("fresh", DefaultsValue(1)));
  EXPECT_EQ(readFile(document + ".damaged").size(), oversized.size());
  EXPECT_EQ(defaults.integer("fresh"), 1);
}

TEST(UserDefaults, WithoutADocumentPathNothingIsKept) {
  UserDefaults nowhere("");
  EXPECT_FALSE(nowhere.set("k", DefaultsValue(1)));
  EXPECT_TRUE(nowhere.dictionaryRepresentation().empty());
  fs::testing::ScratchDir scratch;
  std::ofstream(scratch / "file") << "x";
  UserDefaults blocked(scratch / "file/suite.json");
  EXPECT_FALSE(blocked.set("k", DefaultsValue(1)));
}

}  // namespace
}  // namespace platform::defaults
