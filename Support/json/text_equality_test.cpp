/*
 * Checks canonical text equality and its matching hash on a described record that has a text in
 * each kind of holder: plain, optional, list, map, nested record and variant. One builder puts the
 * same text into all of them, so two spellings of é compare equal only if every holder honours the
 * equivalence.
 */
#include "Support/json/text_equality.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <unordered_set>

#include "Support/time/date.h"

namespace text_equality_test {

struct Leaf {
  std::string label;
  // The enclosing record's comparison calls this operator for every element of leaves, so
  // canonical equivalence reaches nested texts only through it.
  friend bool operator==(const Leaf& a, const Leaf& b) { return support::json::canonicalEqual(a, b); }
};
BOOST_DESCRIBE_STRUCT(Leaf, (), (label))

struct Note {
  std::string title;
  std::optional<std::string> detail;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  std::vector<Leaf> leaves;
  std::variant<std::string, std::int64_t> payload;
  support::Date at;
  friend bool operator==(const Note& a, const Note& b) { return support::json::canonicalEqual(a, b); }
};
// Equality and hash see only the fields listed here; a new member must be added to take part in
// either.
BOOST_DESCRIBE_STRUCT(Note, (), (title, detail, tags, labels, leaves, payload, at))

constexpr const char* kPrecomposed = "caf\u00E9";
constexpr const char* kDecomposed = "cafe\u0301";

Note sample(const std::string& text) {
  return Note{
      text, text, {text}, {{"k", text}}, {Leaf{text}}, text, support::Date::fromTimeIntervalSinceReferenceDate(1.5)};
}

TEST(TextEquality, EveryTextPositionComparesUnderCanonicalEquivalence) {
  EXPECT_EQ(sample(kPrecomposed), sample(kDecomposed));
  EXPECT_NE(sample(kPrecomposed), sample("cafe"));
  EXPECT_NE(sample("Cafe"), sample("cafe"));  // case still matters
}

TEST(TextEquality, StructureStaysExact) {
  const Note base = sample("x");
  struct Case {
    const char* name;
    Note other;
  };
  Note absent = base;
  absent.detail.reset();
  Note emptyDetail = base;
  emptyDetail.detail = "";
  Note longer = base;
  longer.tags.push_back("y");
  Note otherCase = base;
  // Changes the variant's index from 0 to 1, which settles the comparison before any payload is
  // read.
  otherCase.payload = std::int64_t{1};
  Note later = base;
  // A tiny step away from 1.5, showing that dates compare without tolerance.
  later.at = support::Date::fromTimeIntervalSinceReferenceDate(1.5000001);
  for (const Case& c :
       {Case{"absent optional", absent}, Case{"empty optional", emptyDetail}, Case{"longer list", longer},
        Case{"other variant case", otherCase}, Case{"later date", later}}) {
    EXPECT_NE(base, c.other) << c.name;
  }
  EXPECT_NE(absent, emptyDetail);
}

TEST(TextEquality, EqualRecordsHashAlike) {
  support::json::CanonicalHash hash;
  EXPECT_EQ(hash(sample(kPrecomposed)), hash(sample(kDecomposed)));
  std::unordered_set<Note, support::json::CanonicalHash> seen{sample(kPrecomposed)};
  // Lookup needs both halves: equal hashes to reach the bucket, then operator== to match the
  // stored record.
  EXPECT_TRUE(seen.contains(sample(kDecomposed)));
  EXPECT_FALSE(seen.contains(sample("cafe")));
}

}  // namespace text_equality_test
