/*
 * Checks the exact sentences decodingFailure produces, mostly by decoding real documents and
 * catching what the decoder throws. The refusal helper joins the two steps, and the tables and
 * tests compare its result in full. The execution journal serves for missing keys, wrong types,
 * nulls and syntax errors, while the small Closed record serves for unknown keys and fractional
 * numbers. The last test passes in an error that did not come from the decoder.
 */
#include "HostApp/cli/decoding_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "KivoProtocol/runner/execution_journal.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

// A record that refuses the keys it does not know.
struct Closed {
  std::string name;
  struct Inner {
    int size = 0;
  } inner;
};
BOOST_DESCRIBE_STRUCT(Closed::Inner, (), (size))
BOOST_DESCRIBE_STRUCT(Closed, (), (name, inner))
constexpr support::json::ReadingRules jsonReadingRules(const Closed*) {
  return {.unknownKeys = support::json::UnknownKeys::refuse};
}
// The nested record has its own overload, which the "colour" case below depends on: that key is
// unknown inside "inner", not at the top.
constexpr support::json::ReadingRules jsonReadingRules(const Closed::Inner*) {
  return {.unknownKeys = support::json::UnknownKeys::refuse};
}

template <class Record>
std::string refusal(const std::string& document) {
  // The same document is decoded and handed over as the text, so that lines and columns in the
  // message refer to what was decoded.
  try {
    (void)support::json::decode<Record>(document);
  } catch (const std::exception& error) {
    return decodingFailure("the journal \"j.json\"", error, document);
  }
  // Returned when nothing is thrown, so a document that decodes by mistake fails the comparison
  // with a readable word.
  return "accepted";
}

// A member without braces, spliced into the documents below so that decoding gets past "planID" to
// the fault under test.
constexpr const char* kPlan = R"("planID":"6F9619FF-8B86-D011-B42D-00C04FC964FF")";

// Each way a document can be wrong, said once in plain words after the document's name: no
// decoder's kind names, no second telling of the same key.
TEST(DecodingFailure, SaysOnceInPlainWordsWhatIsWrongAndWhere) {
  // A std::string, because "{" + kPlan would try to add two pointers and not compile.
  const std::string plan(kPlan);
  struct Case {
    const char* name;
    std::string document;
    std::string message;  // after "the journal \"j.json\""
  };
  // Columns count from 1, and an early end is placed one past the last character. In the
  // "truncated" row the third line is a space, the 13 characters of "stepResults" with its quotes,
  // a colon, a space and "[", 17 in all, hence column 18. In "broken in the middle" the column is
  // that of the unexpected 1 itself, the 14th character.
  const Case cases[] = {
      {"empty object", "{}", " lacks the required key \"planID\""},
      {"missing key", "{" + plan + R"(,"status":"x","stepResults":[]})", " lacks the required key \"startedAt\""},
      {"missing key inside a list", "{" + plan + R"(,"startedAt":1,"status":"x","stepResults":[{}]})",
       " lacks the required key \"id\" in \"stepResults[0]\""},
      {"wrong type", "{" + plan + R"(,"startedAt":"soon","status":"x","stepResults":[]})",
       " has a string at \"startedAt\", where a number is required"},
      {"wrong type of the whole", "[]", " is an array, where an object is required"},
      {"an object where a list belongs", "{" + plan + R"(,"startedAt":1,"status":"x","stepResults":{}})",
       " has an object at \"stepResults\", where an array is required"},
      {"null", "{" + plan + R"(,"startedAt":1,"status":null,"stepResults":[]})",
       " has null at \"status\", where a string is required"},
      {"malformed value", R"({"planID":"6F96","startedAt":1,"status":"x","stepResults":[]})",
       " has a malformed value at \"planID\": Attempted to decode UUID from invalid UUID string."},
      {"truncated", "{" + plan + ",\n \"startedAt\": 1,\n \"stepResults\": [",
       " is not valid JSON: it ends early, at line 3, column 18 (expected '[', '{', or a literal)"},
      {"truncated in a string", "{\"planID\":\"6F96",
       " is not valid JSON: it ends early, at line 1, column 16 (a string is not closed)"},
      {"broken in the middle", "{" + plan + ",\n \"startedAt\" 1}",
       " is not valid JSON at line 2, column 14: unexpected number literal; expected ':'"},
      {"empty", "", " is empty, not a JSON document"},
      {"blank", "\n  \n", " is empty, not a JSON document"},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal<kivo::runner::ExecutionJournal>(c.document), "the journal \"j.json\"" + c.message);
  }
}

TEST(DecodingFailure, NamesAKeyTheRecordDoesNotKnow) {
  EXPECT_EQ(refusal<Closed>(R"({"name":"n","volume":11,"inner":{"size":1}})"),
            "the journal \"j.json\" has the unknown key \"volume\"");
  EXPECT_EQ(refusal<Closed>(R"({"name":"n","inner":{"size":1,"colour":"red"}})"),
            "the journal \"j.json\" has the unknown key \"colour\" in \"inner\"");
  // The key is known and the value is a number, yet 1.5 does not fit an int; the message shows the
  // number found and its full path.
  EXPECT_EQ(refusal<Closed>(R"({"name":"n","inner":{"size":1.5}})"),
            "the journal \"j.json\" has the fractional number 1.5 at \"inner.size\", where a whole number is "
            "required");
}

// The document "{}" plays no part here: an error that is not a DecodingError is reported by its
// what() alone.
TEST(DecodingFailure, AnotherErrorIsShownAsItIs) {
  EXPECT_EQ(decodingFailure("the file \"x\"", std::runtime_error("too large"), "{}"),
            "the file \"x\" cannot be read: too large");
}

}  // namespace
}  // namespace korvane
