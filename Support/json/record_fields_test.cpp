/*
 * Holds the single-field helpers to the behaviour of the derived record form. Each reading test
 * decodes the same text twice, once member by member and once as a whole record, then compares the
 * errors and, on success, the values. The writing test does the same with the output text. One
 * sample type states no reading rules and the other does, so both overloads of decodeMember are
 * exercised.
 */
#include "Support/json/record_fields.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

namespace record_fields_test {

using support::json::DecoderSettings;
using support::json::DecodingError;
using support::json::DecodingErrorKind;
using support::json::KeyForm;
using support::json::Node;

// One member for each concern: a name whose capitals do not survive snake_case, an optional, and a
// trailing underscore that is dropped from the JSON key.
struct Sample {
  std::string requestID;
  std::optional<std::int64_t> count;
  bool default_ = false;
  friend bool operator==(const Sample&, const Sample&) = default;
};
// Lists the members for the derived form; a member added to the struct must be added here and to
// readMembers as well, or the two readings no longer cover the same fields.
BOOST_DESCRIBE_STRUCT(Sample, (), (requestID, count, default_))

// Reads one member of `json` the way decodeMember does, and the whole record the derived way,
// so each case shows that both agree on the value and on the error.
struct Outcome {
  // Empty when the reading succeeded; `path` is then empty too.
  std::optional<DecodingErrorKind> error;
  std::string path;
  Sample read;
};

// Reads member by member, stopping at the first error, so `read` may be partly filled when `error`
// is set.
Outcome readMembers(std::string_view json, KeyForm keys = KeyForm::asDeclared) {
  Outcome outcome;
  try {
    support::json::withParsedDocument(json, DecoderSettings{keys}, [&](const Node& root) {
      support::json::decodeMember(root, "requestID", outcome.read.requestID);
      support::json::decodeMember(root, "count", outcome.read.count);
      // The key is the JSON one, without the underscore: decodeMember does not apply fieldKey
      // itself.
      support::json::decodeMember(root, "default", outcome.read.default_);
    });
  } catch (const DecodingError& e) {
    outcome.error = e.kind();
    outcome.path = e.codingPath();
  }
  return outcome;
}

Outcome readDerived(std::string_view json, KeyForm keys = KeyForm::asDeclared) {
  Outcome outcome;
  try {
    outcome.read = support::json::decode<Sample>(json, DecoderSettings{keys});
  } catch (const DecodingError& e) {
    outcome.error = e.kind();
    outcome.path = e.codingPath();
  }
  return outcome;
}

TEST(RecordFields, ReadingOneMemberGivesWhatTheDerivedFormGives) {
  struct Case {
    std::string json;
    KeyForm keys;
    std::optional<DecodingErrorKind> error;
  };
  // The `extra` case passes because decodeMember looks up only the key it is given and Sample
  // ignores unknown keys. In the last case `default` is null: the member's initial value `false`
  // does not stand in for it, since a plain non-optional field is required.
  const Case cases[] = {
      {R"({"requestID":"r","count":2,"default":true})", KeyForm::asDeclared, std::nullopt},
      {R"({"requestID":"r","count":null,"default":false})", KeyForm::asDeclared, std::nullopt},
      {R"({"requestID":"r","default":true,"extra":1})", KeyForm::asDeclared, std::nullopt},
      // snake_case reads "request_id" as requestId, which is not requestID
      {R"({"request_id":"r","count":2,"default":true})", KeyForm::snakeCase, DecodingErrorKind::keyNotFound},
      {R"({"requestID":"r","count":2,"default":true})", KeyForm::snakeCase, std::nullopt},
      {R"({"count":2,"default":true})", KeyForm::asDeclared, DecodingErrorKind::keyNotFound},
      {R"({"requestID":null,"default":true})", KeyForm::asDeclared, DecodingErrorKind::valueNotFound},
      {R"({"requestID":"r","count":"2","default":true})", KeyForm::asDeclared, DecodingErrorKind::typeMismatch},
      {R"({"requestID":"r","default":null})", KeyForm::asDeclared, DecodingErrorKind::valueNotFound},
  };
  for (const Case& c : cases) {
    const Outcome member = readMembers(c.json, c.keys);
    const Outcome derived = readDerived(c.json, c.keys);
    // The kind is checked against the table as well as against the other reading, so both going
    // wrong in the same way would still fail.
    EXPECT_EQ(member.error, c.error) << c.json;
    EXPECT_EQ(member.error, derived.error) << c.json;
    EXPECT_EQ(member.path, derived.path) << c.json;
    // After an error the two results may have been filled to different extents, so values are
    // compared only on success.
    if (!c.error) {
      EXPECT_EQ(member.read, derived.read) << c.json;
    }
  }
}

// The naming rules are checked at compile time; the key conversion needs a parsed object, because
// the key form comes from its settings.
TEST(RecordFields, NamesKeysAndOptionalsAsTheDerivedFormDoes) {
  static_assert(support::json::fieldKey("default_") == "default");
  static_assert(support::json::fieldKey("requestID") == "requestID");
  static_assert(support::json::isOptionalField<std::optional<std::string>>);
  static_assert(!support::json::isOptionalField<std::string>);
  static_assert(support::json::readingRulesOf<Sample>().unknownKeys == support::json::UnknownKeys::ignore);

  std::vector<std::string> declared;
  support::json::withParsedDocument(R"({"request_id":1,"count":2,"is_on":3})", DecoderSettings{KeyForm::snakeCase},
                                    [&](const Node& root) {
                                      std::string scratch;
                                      root.forEachMember([&](std::string_view key, const Node&) {
                                        // The key is copied into a string at once, because the
                                        // returned view may point into `scratch`, which the next
                                        // member overwrites.
                                        declared.emplace_back(support::json::declaredKey(root, key, scratch));
                                      });
                                    });
  EXPECT_EQ(declared, (std::vector<std::string>{"requestId", "count", "isOn"}));
}

// A record stating rules: one member read with those rules gives what the derived form gives.
struct StrictSample {
  std::string id;
  // 7 differs from the 2 used in the inputs, so a kept default can be told from a value that was
  // read.
  std::int64_t limit = 7;
  std::optional<std::string> note;
  friend bool operator==(const StrictSample&, const StrictSample&) = default;
};
BOOST_DESCRIBE_STRUCT(StrictSample, (), (id, limit, note))
inline constexpr std::string_view kStrictDefaulted[] = {"limit"};
// The pointer only selects the record type and is never read. The rules refuse explicit nulls with
// their own message and let `limit` be missing; being constexpr, they can be used in the constant
// below.
constexpr support::json::ReadingRules jsonReadingRules(const StrictSample*) {
  return {.explicitNull = support::json::ExplicitNull::refuse,
          .defaulted = kStrictDefaulted,
          .explicitNullMessage = "no null here"};
}

TEST(RecordFields, ReadingOneMemberWithRulesGivesWhatTheDerivedFormGives) {
  constexpr support::json::ReadingRules rules = support::json::readingRulesOf<StrictSample>();
  // In order: both omittable keys missing, all present, null for the defaulted member, null for
  // the optional, `id` missing, `id` null, and a wrong type. No outcomes are listed, because the
  // derived form is the reference.
  const char* const cases[] = {
      R"({"id":"a"})",
      R"({"id":"a","limit":2,"note":"n"})",
      R"({"id":"a","limit":null})",
      R"({"id":"a","note":null})",
      R"({"limit":2})",
      R"({"id":null})",
      R"({"id":"a","limit":"2"})",
  };
  for (const char* json : cases) {
    std::optional<std::string> memberError, derivedError;
    // Fresh objects for each case, so a missing `limit` meets the initial 7 and not a value left
    // by the case before.
    StrictSample member, derived;
    try {
      support::json::withParsedDocument(json, DecoderSettings{}, [&](const Node& root) {
        support::json::decodeMember(root, "id", member.id, rules);
        support::json::decodeMember(root, "limit", member.limit, rules);
        support::json::decodeMember(root, "note", member.note, rules);
      });
    } catch (const DecodingError& e) {
      // Includes the description, so the wording of a refused null is compared as well as its
      // place.
      memberError = e.codingPath() + ": " + e.debugDescription();
    }
    try {
      derived = support::json::decode<StrictSample>(json);
    } catch (const DecodingError& e) {
      derivedError = e.codingPath() + ": " + e.debugDescription();
    }
    EXPECT_EQ(memberError, derivedError) << json;
    if (!derivedError) {
      EXPECT_EQ(member, derived) << json;
    }
  }
}

TEST(RecordFields, WritingOneMemberGivesWhatTheDerivedFormWrites) {
  // The second sample holds `limit` at its default and an empty `note`. encodeMember leaves out
  // only an empty optional, so `limit` is still written while `note` disappears.
  for (const StrictSample& sample : {StrictSample{"a", 2, "n"}, StrictSample{"a", 7, std::nullopt}}) {
    for (const KeyForm keys : {KeyForm::asDeclared, KeyForm::snakeCase}) {
      support::json::EncoderSettings settings;
      settings.keys = keys;
      std::string out;
      support::json::Writer writer(out, settings);
      // encodeMember writes just a key and its value, so the caller opens and closes the object.
      // The calls follow the declared member order because whole texts are compared.
      writer.beginObject();
      support::json::encodeMember(writer, "id", sample.id);
      support::json::encodeMember(writer, "limit", sample.limit);
      support::json::encodeMember(writer, "note", sample.note);
      writer.endObject();
      EXPECT_EQ(out, support::json::encode(sample, settings));
    }
  }
}

}  // namespace record_fields_test
