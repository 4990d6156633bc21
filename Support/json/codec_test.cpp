/*
 * Checks the JSON codec from outside: small record, enum and variant types are described to the
 * codec, then encoded and decoded, and the resulting text, values and errors are compared with
 * literals. Per-type behaviour comes from overloads of jsonReadingRules, jsonValidate and
 * jsonUnion that take a pointer to the type, so each overload has to sit beside its type, ahead of
 * the tests that use it. Many error tests start from one encoded sample record, splice a fault
 * into its text, and pass the result to decodeError, which turns the thrown error into a value to
 * inspect. The sample's literals and those text edits therefore have to change together. No
 * mutable state is shared between tests.
 */
#include "Support/json/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <functional>
#include <limits>
#include <vector>

namespace codec_test {

using support::Bytes;
using support::Date;
using support::Uuid;
using support::json::DecoderSettings;
using support::json::DecodingError;
using support::json::DecodingErrorKind;
using support::json::EncoderSettings;

// Each pair ties an enumerator to its wire text, which may differ, as mediumHigh and "medium_high"
// do. With this form of the macro, a JSON number, boolean or array in place of the string is a
// typeMismatch.
SUPPORT_JSON_STRING_ENUM(Risk, (low, "low"), (mediumHigh, "medium_high"), (high, "high"));
// The extra argument selects the error kind for a value that is not a string: here 1 or [] gives
// dataCorrupted where Risk gives typeMismatch. Null is unaffected and stays valueNotFound for
// both.
SUPPORT_JSON_STRING_ENUM_READING(Tint, dataCorrupted, (warm, "warm"), (cold, "cold"));

// Has no reading rules of its own, so it shows the codec's default treatment of a required and an
// optional field. It is reused below as a nested object, a list element and a union payload.
struct Inner {
  std::string name;
  std::optional<std::int64_t> count;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// The order of this list is the order keys are written in when sorting is off, and the order in
// which field errors are reported. A member left out of it would be unknown to the codec.
BOOST_DESCRIBE_STRUCT(Inner, (), (name, count))

struct Plain {
  // Declared first but sorted near the end of the document, which lets the tests tell declaration
  // order from document order.
  Uuid requestID;
  std::string zeta;
  // The sample leaves this unset, so no "alpha" key appears in the encoded text.
  std::optional<std::string> alpha;
  Risk risk = Risk::low;
  std::vector<Inner> items;
  Inner inner;
  Date createdAt;
  Bytes data;
  std::map<std::string, std::string> labels;
  // The trailing underscore avoids the C++ keyword; on the wire the key is "default" without it.
  bool default_ = false;
  friend bool operator==(const Plain&, const Plain&) = default;
};
// The ordering tests depend on this sequence: zeta precedes items, and items precedes createdAt
// and data, while the sorted document has createdAt and data first.
BOOST_DESCRIBE_STRUCT(Plain, (), (requestID, zeta, alpha, risk, items, inner, createdAt, data, labels, default_))

EncoderSettings wire() { return {support::json::KeyForm::asDeclared, support::json::DateForm::iso8601, true, true}; }
// Matches the key and date forms of wire(), so text written with one can be read with the other.
// Sorting and slash escaping need no counterpart, since they don't change what the JSON means.
DecoderSettings wireIn() { return {support::json::KeyForm::asDeclared, support::json::DateForm::iso8601}; }

// Supplies the record whose encoded text the error tests edit by substring search. Changing a
// value here, such as the slash in zeta or the count of 3, means changing the literals they look
// for.
Plain samplePlain() {
  Plain p;
  p.requestID = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  p.zeta = "a/b";
  p.risk = Risk::mediumHigh;
  // The two elements differ in whether count is set, so one list covers both the written and the
  // omitted optional, and gives index 1 a distinct text to edit.
  p.items = {Inner{"x", 3}, Inner{"y", std::nullopt}};
  p.inner = Inner{"in", std::nullopt};
  // The .75 fraction is deliberate input for the whole-second date form, which drops it and writes
  // 05Z.
  p.createdAt = Date::fromTimeIntervalSince1970(1735787045.75);  // 2025-01-02T03:04:05.75Z
  p.data = Bytes::fromString("hi!?");
  // Listed b first; std::map holds its keys in order, so "a" is written before "b".
  p.labels = {{"b", "2"}, {"a", "1"}};
  return p;
}

TEST(JsonCodec, WritesSortedKeysAtEveryLevelWithEscapedSlashAndWholeSecondDates) {
  const std::string json = support::json::encode(samplePlain(), wire());
  // Sorting applies inside nested objects as well: count precedes name in items although Inner
  // declares name first. The UUID was parsed from lower case and comes out in upper case, the four
  // bytes of "hi!?" become padded Base64, and the unset alpha and count leave no key behind.
  EXPECT_EQ(json, R"({"createdAt":"2025-01-02T03:04:05Z","data":"aGkhPw==","default":false,)"
                  R"("inner":{"name":"in"},"items":[{"count":3,"name":"x"},{"name":"y"}],)"
                  R"("labels":{"a":"1","b":"2"},"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                  R"("risk":"medium_high","zeta":"a\/b"})");
}

TEST(JsonCodec, WritesDeclarationOrderAndBareSlashWhenAsked) {
  // Starts from the default settings, which do not sort keys: name stays ahead of count because
  // Inner describes it first. Only the slash setting is changed.
  EncoderSettings s;
  s.escapeSlash = false;
  Inner v{"a/b", 1};
  EXPECT_EQ(support::json::encode(v, s), R"({"name":"a/b","count":1})");
}

TEST(JsonCodec, RoundTripsThroughEveryDateForm) {
  Plain p = samplePlain();
  // Replaces the sample's 045.75 with a whole second. The iso8601 form drops fractions, so the
  // original value would come back as 045 and the equality below would fail.
  p.createdAt = Date::fromTimeIntervalSince1970(1735787045.0);
  for (auto form : {support::json::DateForm::iso8601, support::json::DateForm::iso8601Milliseconds,
                    support::json::DateForm::secondsSince2001}) {
    // Both sides get the same date form, because the text does not say which one was used. The
    // other settings stay at their defaults, so the trip also runs without sorted keys.
    EncoderSettings e;
    e.dates = form;
    DecoderSettings d;
    d.dates = form;
    EXPECT_EQ(support::json::decode<Plain>(support::json::encode(p, e), d), p);
  }
}

TEST(JsonCodec, DateFormsWriteTheirOwnText) {
  struct Case {
    support::json::DateForm form;
    double unix;
    const char* json;
  };
  // Fractions are cut and not rounded: .999 still writes second 05. The numeric form counts from
  // 2001-01-01, which is Unix time 978307200, so adding 10 writes "10". The last row lies half a
  // second before that point, at -0.5 on the 2001 scale; cutting toward zero there would give
  // 2001-01-01T00:00:00Z, so the expected 23:59:59 requires rounding down.
  const Case cases[] = {
      {support::json::DateForm::iso8601, 1735787045.999, R"("2025-01-02T03:04:05Z")"},
      {support::json::DateForm::iso8601Milliseconds, 1735787045.123, R"("2025-01-02T03:04:05.123Z")"},
      {support::json::DateForm::secondsSince2001, 978307200.0 + 757479845.5, "757479845.5"},
      {support::json::DateForm::secondsSince2001, 978307200.0 + 10, "10"},
      {support::json::DateForm::iso8601, 978307199.5, R"("2000-12-31T23:59:59Z")"},
  };
  for (const Case& c : cases) {
    EncoderSettings e;
    e.dates = c.form;
    EXPECT_EQ(support::json::encode(Date::fromTimeIntervalSince1970(c.unix), e), c.json);
  }
}

TEST(JsonCodec, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
  // An explicit null and a missing key give the same empty optional, so the null is not reproduced
  // when the value is written again.
  const auto v = support::json::decode<Inner>(R"({"name":"n","count":null})");
  EXPECT_EQ(v, (Inner{"n", std::nullopt}));
  EXPECT_EQ(support::json::encode(v), R"({"name":"n"})");
}

// The pointer is never dereferenced and may be null; it only tells the template which type to
// decode. Only DecodingError is caught, so an exception of another type, such as one thrown by a
// record's own hook, passes through to the test.
DecodingError decodeError(std::string_view json, auto* type, DecoderSettings s = {}) {
  try {
    // The pointer is stripped first and const second, so that a const Plain* argument decodes a
    // plain Plain.
    support::json::decode<std::remove_cv_t<std::remove_pointer_t<decltype(type)>>>(json, s);
  } catch (const DecodingError& e) {
    return e;
  }
  // Reached when decoding succeeded. The failure is recorded without stopping the test, and the
  // placeholder below gives the caller an error object to go on comparing.
  ADD_FAILURE() << "decoded without error: " << json;
  return DecodingError::dataCorrupted("none");
}

TEST(JsonCodec, PlainErrorsCarryKindAndCodingPath) {
  const Plain* plain = nullptr;
  // The settings matter: the search strings below rely on sorted keys, the escaped slash and
  // whole-second dates.
  const std::string base = support::json::encode(samplePlain(), wire());
  struct Case {
    std::string from, to;
    DecodingErrorKind kind;
    const char* path;
  };
  // Each row swaps one fragment and names the error it must cause. Removing zeta takes the comma
  // before it too, because zeta is the last key and a leftover comma would make the whole text
  // invalid JSON instead of a missing key. An index in the path counts from zero, so the element
  // named "y" is items[1].
  const Case cases[] = {
      {R"("zeta":"a\/b")", R"("zeta":null)", DecodingErrorKind::valueNotFound, "zeta"},
      {R"("zeta":"a\/b")", R"("zeta":5)", DecodingErrorKind::typeMismatch, "zeta"},
      {R"(,"zeta":"a\/b")", "", DecodingErrorKind::keyNotFound, "zeta"},
      {R"({"name":"y"})", R"({"name":7})", DecodingErrorKind::typeMismatch, "items[1].name"},
      {R"("count":3)", R"("count":3.5)", DecodingErrorKind::typeMismatch, "items[0].count"},
      {R"("medium_high")", R"("Medium_high")", DecodingErrorKind::dataCorrupted, "risk"},
      {R"("aGkhPw==")", R"("aGkhPw")", DecodingErrorKind::dataCorrupted, "data"},
      {R"("E621E1F8-C36C)", R"("E621E1F8_C36C)", DecodingErrorKind::dataCorrupted, "requestID"},
      {R"("2025-01-02T03:04:05Z")", R"("2025-01-02T03:04:05.5Z")", DecodingErrorKind::dataCorrupted, "createdAt"},
      {R"("inner":{"name":"in"})", R"("inner":[])", DecodingErrorKind::typeMismatch, "inner"},
      {R"("a":"1")", R"("a":1)", DecodingErrorKind::typeMismatch, "labels.a"},
  };
  for (const Case& c : cases) {
    // Works on a fresh copy, so one row's fault does not leak into the next.
    std::string json = base;
    const auto at = json.find(c.from);
    // Without this stop, a fragment that no longer occurs in the sample would pass npos to
    // replace, which throws std::out_of_range and hides which row was stale.
    ASSERT_NE(at, std::string::npos) << c.from;
    json.replace(at, c.from.size(), c.to);
    const DecodingError e = decodeError(json, plain, wireIn());
    EXPECT_EQ(e.kind(), c.kind) << json << " -> " << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << json << " -> " << e.what();
    // What was expected and found is kept apart from the description, which says the same.
    switch (e.kind()) {
      case DecodingErrorKind::typeMismatch:
        EXPECT_EQ(e.debugDescription(), "Expected to decode " + e.expectedType() + " but found " + e.found() +
                                            " instead.");
        // The equality above would still hold with empty parts, so this checks that both were
        // really filled in.
        EXPECT_FALSE(e.expectedType().empty() || e.found().empty()) << e.what();
        break;
      case DecodingErrorKind::valueNotFound:
        EXPECT_EQ(e.debugDescription(), "Expected " + e.expectedType() + " value but found null instead.");
        break;
      // The literal is enough because the only row expecting keyNotFound is the one that removes
      // zeta.
      case DecodingErrorKind::keyNotFound: EXPECT_EQ(e.key(), "zeta"); break;
      // An unknown key shares the dataCorrupted kind, so the flag is what separates it from a
      // malformed value like these.
      case DecodingErrorKind::dataCorrupted: EXPECT_FALSE(e.isUnknownKey()) << e.what(); break;
    }
  }
}

TEST(JsonCodec, AnUnknownKeyIsNamedAtItsPath) {
  DecodingError e = DecodingError::unknownKey("colour");
  // Paths grow from the inside out: the error starts with only its own key, and each enclosing
  // level puts its name in front, turning "colour" into "inner.colour".
  e.prependKey("inner");
  EXPECT_EQ(e.kind(), DecodingErrorKind::dataCorrupted);
  EXPECT_TRUE(e.isUnknownKey());
  EXPECT_EQ(e.key(), "colour");
  EXPECT_EQ(e.codingPath(), "inner.colour");
  EXPECT_STREQ(e.what(), "dataCorrupted at inner.colour: Unknown key \"colour\".");
  // Both kinds of error carry a key, so having one is not enough to make an error count as unknown
  // key; here the key was expected and absent.
  EXPECT_FALSE(DecodingError::keyNotFound("colour").isUnknownKey());
}

// An empty message (a view with no storage behind it) is bad JSON like any other, not a null read.
TEST(JsonCodec, EmptyInputWithoutStorageIsNotValidJson) {
  // The first view has a null data pointer, the second a valid pointer with length zero, and the
  // third holds only whitespace. All three must end in the same error.
  for (const std::string_view json : {std::string_view(), std::string_view("", 0), std::string_view("  ")}) {
    const DecodingError e = decodeError(json, static_cast<Inner*>(nullptr));
    EXPECT_EQ(e.kind(), DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(e.debugDescription(), "The given data was not valid JSON.");
  }
}

TEST(JsonCodec, UnknownEnumValueNamesTheType) {
  // The text is a valid string but only the beginning of "medium_high", so a table lookup must
  // compare whole values. The message contains the enum's C++ name and the rejected text.
  const DecodingError e = decodeError(R"("medium")", static_cast<Risk*>(nullptr));
  EXPECT_EQ(e.debugDescription(), "Cannot initialize Risk from invalid String value medium");
}

TEST(JsonCodec, EnumTablesChooseHowNonStringsFail) {
  struct Case {
    std::string_view json;
    DecodingErrorKind risk;
    DecodingErrorKind tint;
  };
  // The rows show where the two tables agree and differ: a wrong JSON type follows the table's
  // choice, null is valueNotFound for both, and a string of the wrong case is dataCorrupted for
  // both.
  const Case cases[] = {{"1", DecodingErrorKind::typeMismatch, DecodingErrorKind::dataCorrupted},
                        {"true", DecodingErrorKind::typeMismatch, DecodingErrorKind::dataCorrupted},
                        {"[]", DecodingErrorKind::typeMismatch, DecodingErrorKind::dataCorrupted},
                        {"null", DecodingErrorKind::valueNotFound, DecodingErrorKind::valueNotFound},
                        {R"("Warm")", DecodingErrorKind::dataCorrupted, DecodingErrorKind::dataCorrupted}};
  for (const Case& c : cases) {
    EXPECT_EQ(decodeError(c.json, static_cast<Risk*>(nullptr)).kind(), c.risk) << c.json;
    EXPECT_EQ(decodeError(c.json, static_cast<Tint*>(nullptr)).kind(), c.tint) << c.json;
  }
  EXPECT_EQ(decodeError("2", static_cast<Tint*>(nullptr)).debugDescription(),
            "Cannot initialize Tint from a value that is not a String");
  // Confirms that choosing a different failure kind leaves the reading of valid strings alone.
  EXPECT_EQ(support::json::decode<Tint>(R"("cold")"), Tint::cold);
}

struct CancelResult {
  // An enum inside a class needs this separate macro. The table is then found through the nested
  // type, with no further declaration outside the class.
  SUPPORT_JSON_NESTED_STRING_ENUM(Status, (stopped, "stopped"), (notActive, "notActive"));
  Status status = Status::stopped;
};
BOOST_DESCRIBE_STRUCT(CancelResult, (), (status))

TEST(JsonCodec, NestedEnumsUseTheirTable) {
  EXPECT_EQ(support::json::encode(CancelResult{CancelResult::Status::notActive}), R"({"status":"notActive"})");
  EXPECT_EQ(support::json::decode<CancelResult>(R"({"status":"notActive"})").status, CancelResult::Status::notActive);
  // The number of cases comes from the macro's list, so adding an enumerator there changes this
  // count.
  EXPECT_EQ(support::json::allCases<CancelResult::Status>().size(), 2u);
  // Matching is case-sensitive, and the failure inside the enum is reported at the field that
  // holds it.
  EXPECT_EQ(decodeError(R"({"status":"NotActive"})", static_cast<CancelResult*>(nullptr)).codingPath(), "status");
}

TEST(JsonCodec, UuidsReadInEitherCaseAndWriteUpperCase) {
  const auto lower = support::json::decode<Uuid>(R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")");
  const auto upper = support::json::decode<Uuid>(R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")");
  // The case of the hex digits is not part of the value, so the two compare equal and neither
  // remembers how it was spelled. Writing therefore picks one form, upper case.
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(support::json::encode(lower), R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")");
}

// ---- integers ------------------------------------------------------------------------------

template <class T>
void expectNumber(std::string_view json, std::optional<T> expected,
                  DecodingErrorKind kind = DecodingErrorKind::dataCorrupted) {
  // One helper serves both outcomes: a given expected value means decoding must succeed, and
  // nullopt means it must fail with the given kind. The kind defaults to dataCorrupted, the result
  // for numbers outside the target's range.
  try {
    const T v = support::json::decode<T>(json);
    // Has to stop the function, since the next line dereferences the optional and that is
    // undefined when it is empty.
    ASSERT_TRUE(expected.has_value()) << json << " decoded";
    EXPECT_EQ(v, *expected) << json;
  } catch (const DecodingError& e) {
    // Landing here with an expected value is itself the failure; the comparison of kinds is
    // meaningful only for rows that expect a refusal.
    EXPECT_FALSE(expected.has_value()) << json << ": " << e.what();
    EXPECT_EQ(e.kind(), kind) << json << ": " << e.what();
  }
}

TEST(JsonCodec, IntegersCoverTheirFullRangesAndRefuseTheRest) {
  expectNumber<std::int64_t>("9223372036854775807", INT64_MAX);
  // The minimum has no positive counterpart in 64 bits, so a reader that parsed the digits first
  // and negated afterwards would overflow on this row.
  expectNumber<std::int64_t>("-9223372036854775808", INT64_MIN);
  expectNumber<std::int64_t>("9223372036854775808", std::nullopt);
  expectNumber<std::uint64_t>("18446744073709551615", UINT64_MAX);
  // A negative number for an unsigned type counts as out of range and not as a wrong type, so it
  // must not wrap round to a large value.
  expectNumber<std::uint64_t>("-1", std::nullopt);
  expectNumber<std::uint32_t>("4294967295", 4294967295u);
  expectNumber<std::uint32_t>("4294967296", std::nullopt);
  expectNumber<std::int32_t>("2147483647", 2147483647);
  expectNumber<std::int32_t>("2147483648", std::nullopt);
  expectNumber<std::int32_t>("-2147483649", std::nullopt);
  // A number written with a fraction part is accepted when its value is whole. 1e300 is whole too
  // but too large, hence dataCorrupted, while 2.5 is no integer at all, hence typeMismatch.
  expectNumber<std::int64_t>("2.0", 2);
  expectNumber<std::int64_t>("1e300", std::nullopt);
  expectNumber<std::int64_t>("2.5", std::nullopt, DecodingErrorKind::typeMismatch);
  expectNumber<std::int64_t>("\"2\"", std::nullopt, DecodingErrorKind::typeMismatch);
  expectNumber<std::int64_t>("null", std::nullopt, DecodingErrorKind::valueNotFound);
  // The conversion works in the other direction as well: integer text is fine for a double, but a
  // boolean is not treated as a number.
  expectNumber<double>("1", 1.0);
  expectNumber<double>("true", std::nullopt, DecodingErrorKind::typeMismatch);
}

TEST(JsonCodec, NumberThatDoesNotFitHasThePlatformText) {
  // One more than the largest 32-bit unsigned value, 4294967295. The message repeats the number as
  // parsed and calls the target UInt32 instead of using its C++ type name.
  const DecodingError e = decodeError("4294967296", static_cast<std::uint32_t*>(nullptr));
  EXPECT_EQ(e.debugDescription(), "Parsed JSON number <4294967296> does not fit in UInt32.");
}

TEST(JsonCodec, WritesIntegersAsIntegersAndDoublesShortest) {
  EXPECT_EQ(support::json::encode(std::int64_t{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(support::json::encode(std::uint64_t{UINT64_MAX}), "18446744073709551615");
  EXPECT_EQ(support::json::encode(0.1), "0.1");
  // A whole double loses its fraction part in writing, so the text alone no longer shows that it
  // was floating point.
  EXPECT_EQ(support::json::encode(1.0), "1");
  EXPECT_EQ(support::json::encode(1e21), "1e+21");
  // JSON has no notation for NaN or infinity, so these throw instead of producing text that no
  // JSON parser would take.
  EXPECT_THROW(support::json::encode(std::numeric_limits<double>::quiet_NaN()), support::json::EncodingError);
  EXPECT_THROW(support::json::encode(std::numeric_limits<double>::infinity()), support::json::EncodingError);
  // The short form must still identify the exact double. The values include a repeating fraction,
  // a very small magnitude and a negative one, and are compared exactly, without tolerance.
  for (double d : {0.1, 1.0 / 3.0, 1e-300, 123456789.123456789, -2.5e-7}) {
    EXPECT_EQ(support::json::decode<double>(support::json::encode(d)), d);
  }
}

// A value with no written form is reported at its place in the document, through records,
// lists and maps alike; a refusal at the top has no path and keeps its bare message.
TEST(JsonCodec, EncodingRefusalsCarryTheirCodingPath) {
  // Changes one field of a fresh sample into something that cannot be written; the byte 0xFF never
  // occurs in valid UTF-8.
  struct Row {
    std::function<void(Plain&)> spoil;
    std::string path;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows reach the bad value through a direct field, a nested record, a list element, a map
  // entry and a date, since each of these adds its part of the path differently.
  const std::vector<Row> rows = {
      {[](Plain& p) { p.zeta = "\xff"; }, "zeta"},
      {[](Plain& p) { p.inner.name = "\xff"; }, "inner.name"},
      {[](Plain& p) { p.items[1].name = "\xff"; }, "items[1].name"},
      {[](Plain& p) { p.labels["b"] = "\xff"; }, "labels.b"},
      {[&](Plain& p) { p.createdAt = Date::fromTimeIntervalSinceReferenceDate(nan); }, "createdAt"},
  };
  for (const Row& row : rows) {
    Plain plain = samplePlain();
    row.spoil(plain);
    // Run with both settings so that the path is shown not to depend on whether keys are sorted.
    for (const EncoderSettings& settings : {wire(), EncoderSettings{}}) {
      try {
        (void)support::json::encode(plain, settings);
        ADD_FAILURE() << row.path << " was written";
      } catch (const support::json::EncodingError& error) {
        EXPECT_EQ(error.codingPath(), row.path);
        // The full text is the kind, the path and the bare message joined together. The message
        // alone stays available separately.
        EXPECT_EQ(std::string(error.what()), "invalidValue at " + row.path + ": " + error.message());
      }
    }
  }
  // A list at the top has no field name before it, so the path starts directly with the index;
  // element 0 is valid and written before the failure.
  try {
    (void)support::json::encode(std::vector<double>{1, nan});
    ADD_FAILURE() << "NaN was written";
  } catch (const support::json::EncodingError& error) {
    EXPECT_EQ(error.codingPath(), "[1]");
  }
  try {
    (void)support::json::encode(nan);
    ADD_FAILURE() << "NaN was written";
  } catch (const support::json::EncodingError& error) {
    EXPECT_EQ(error.codingPath(), "");
    EXPECT_EQ(std::string(error.what()), error.message());
  }
}

TEST(JsonCodec, EscapesControlCharactersAndRefusesInvalidUtf8) {
  EXPECT_EQ(support::json::encode(std::string("a\"\\\n\t\x01\x1f é")), R"("a\"\\\n\t\u0001\u001f é")");
  EXPECT_THROW(support::json::encode(std::string("\xff")), support::json::EncodingError);
}

TEST(JsonCodec, RefusesTextThatIsNotJson) {
  // Covers empty input, an unclosed object, a missing value, a trailing comma, a string with
  // invalid UTF-8, and a second document after a complete first one.
  for (std::string_view bad : {"", "{", "{\"a\":}", "[1,]", "\"\xff\"", "{} {}"}) {
    // Decoding into the dynamic Value sets no demands on types or keys, so any refusal here comes
    // from the text itself.
    const DecodingError e = decodeError(bad, static_cast<support::json::Value*>(nullptr));
    EXPECT_EQ(e.kind(), DecodingErrorKind::dataCorrupted);
  }
}

// ---- reading rules --------------------------------------------------------------------------

struct FamilyError {
  std::string text;
};

// The strict end of the reading rules: unknown keys and nulls are refused, and validation runs
// after reading.
struct Strict {
  std::string id;
  std::optional<std::string> note;
  // The initializer is the value used when the key is missing, which is allowed only because
  // "limit" is named in the defaulted list below.
  std::int64_t limit = 7;
  friend bool operator==(const Strict&, const Strict&) = default;
};
BOOST_DESCRIBE_STRUCT(Strict, (), (id, note, limit))
inline constexpr std::string_view kStrictDefaulted[] = {"limit"};
// The parameter has no name because just its type matters: it selects this overload for Strict.
constexpr support::json::ReadingRules jsonReadingRules(const Strict*) {
  // Being defaulted covers a missing key only: "limit":null is still refused with the custom
  // message, as is null for the optional note. Null for the required id stays an ordinary
  // valueNotFound. The hook reports by throwing, so an unknown key surfaces as FamilyError instead
  // of DecodingError.
  return {.unknownKeys = support::json::UnknownKeys::refuse,
          .explicitNull = support::json::ExplicitNull::refuse,
          .defaulted = kStrictDefaulted,
          .explicitNullMessage = "explicit null is not accepted; omit the field",
          .onUnknownKey = [](std::string_view key) { throw FamilyError{"unknown key " + std::string(key)}; }};
}
// Sees a record whose fields have already been read. The error it raises has an empty path, even
// when the record sits in a list.
void jsonValidate(const Strict& s) {
  if (s.id.empty()) throw support::json::validationFailure("Invalid contract field strict: empty id");
}

// The lenient counterpart to Strict: the member initializers stand in for whatever is missing or
// null.
struct Tolerant {
  std::string mode = "ask";
  // Optional, yet with a default: a null here gives 3 and not an empty value.
  std::optional<std::int64_t> level = 3;
  std::vector<std::string> tags = {"x"};
};
BOOST_DESCRIBE_STRUCT(Tolerant, (), (mode, level, tags))
constexpr support::json::ReadingRules jsonReadingRules(const Tolerant*) {
  // Unknown keys need no rule to be ignored. A value that is present with the wrong type is still
  // an error, because the defaults replace only null and absence.
  return {.explicitNull = support::json::ExplicitNull::useDefault, .missingKey = support::json::MissingKey::useDefault};
}

// Places Strict inside a list, so the tests can see how a nested record's errors pick up
// "entries[1]" or, for validation, nothing.
struct Holder {
  std::vector<Strict> entries;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (entries))

TEST(JsonReadingRules, StrictRecordRefusesUnknownKeysNullsAndRunsValidate) {
  EXPECT_EQ(support::json::decode<Strict>(R"({"id":"a"})"), (Strict{"a", std::nullopt, 7}));
  EXPECT_EQ(support::json::decode<Strict>(R"({"id":"a","note":"n","limit":2})"), (Strict{"a", "n", 2}));
  try {
    // The key is refused for its name, before its value counts, so the null makes no difference.
    support::json::decode<Strict>(R"({"id":"a","extra":null})");
    ADD_FAILURE();
  } catch (const FamilyError& e) {
    EXPECT_EQ(e.text, "unknown key extra");
  }
  struct Case {
    const char* json;
    DecodingErrorKind kind;
    const char* path;
    const char* text;
  };
  // The two null rows differ from the id row because id is neither optional nor defaulted. The
  // validation failure keeps an empty path inside entries, whereas the type error beside it is
  // reported at entries[1].limit.
  const Case cases[] = {
      {R"({"id":"a","note":null})", DecodingErrorKind::dataCorrupted, "note",
       "explicit null is not accepted; omit the field"},
      {R"({"id":"a","limit":null})", DecodingErrorKind::dataCorrupted, "limit",
       "explicit null is not accepted; omit the field"},
      {R"({"id":null})", DecodingErrorKind::valueNotFound, "id", "Expected String value but found null instead."},
      {R"({"note":"x"})", DecodingErrorKind::keyNotFound, "id", "No value associated with key \"id\"."},
      {R"({"id":""})", DecodingErrorKind::dataCorrupted, "", "Invalid contract field strict: empty id"},
      {R"({"entries":[{"id":"a"},{"id":""}]})", DecodingErrorKind::dataCorrupted, "",
       "Invalid contract field strict: empty id"},
      {R"({"entries":[{"id":"a"},{"id":"b","limit":"1"}]})", DecodingErrorKind::typeMismatch, "entries[1].limit",
       nullptr},
      {R"("x")", DecodingErrorKind::typeMismatch, "", nullptr},
  };
  for (const Case& c : cases) {
    // The table mixes two root types and tells them apart by whether the text mentions "entries".
    const bool nested = std::string_view(c.json).find("entries") != std::string_view::npos;
    const DecodingError e = nested ? decodeError(c.json, static_cast<Holder*>(nullptr))
                                   : decodeError(c.json, static_cast<Strict*>(nullptr));
    EXPECT_EQ(e.kind(), c.kind) << c.json;
    EXPECT_EQ(e.codingPath(), c.path) << c.json;
    // A null text means the wording is not checked for that row, only kind and path.
    if (c.text) {
      EXPECT_EQ(e.debugDescription(), c.text) << c.json;
    }
  }
}

// Wire documents list keys sorted, records declare them in their own order: whichever order the
// members come in, the error reported is the first in declaration order, an unknown key wins over
// any bad value, and the first of duplicated keys holds even when a later one would not read.
TEST(JsonReadingRules, ErrorsFollowDeclarationOrderWhateverTheDocumentOrder) {
  const Plain* plain = nullptr;
  const std::string base = support::json::encode(samplePlain(), wire());
  struct Edit {
    std::string from, to;
  };
  struct Case {
    // Inserted right after the opening brace, so a non-empty lead has to end with its own comma.
    std::string lead;  // members put before all others
    std::vector<Edit> edits;
    DecodingErrorKind kind;
    const char* path;
  };
  // In the first row createdAt comes first in the text, but zeta is declared earlier and wins. The
  // third row does the same with data and items. The last row repeats zeta with a bad value ahead
  // of the good one: the first occurrence counts, so decoding fails.
  const Case cases[] = {
      {"",
       {{R"("zeta":"a\/b")", R"("zeta":5)"}, {R"("2025-01-02T03:04:05Z")", R"("yesterday")"}},
       DecodingErrorKind::typeMismatch,
       "zeta"},
      {"", {{R"(,"zeta":"a\/b")", ""}, {R"("aGkhPw==")", R"("aGkhPw")"}}, DecodingErrorKind::keyNotFound, "zeta"},
      {"",
       {{R"("aGkhPw==")", "7"}, {R"({"name":"y"})", R"({"name":7})"}},
       DecodingErrorKind::typeMismatch,
       "items[1].name"},
      {R"("zeta":5,)", {}, DecodingErrorKind::typeMismatch, "zeta"},
  };
  for (const Case& c : cases) {
    std::string json = base;
    for (const Edit& edit : c.edits) {
      const auto at = json.find(edit.from);
      ASSERT_NE(at, std::string::npos) << edit.from;
      json.replace(at, edit.from.size(), edit.to);
    }
    // Done after the edits, so that their searches cannot match text inside the lead.
    json.insert(1, c.lead);
    const DecodingError e = decodeError(json, plain, wireIn());
    EXPECT_EQ(e.kind(), c.kind) << json << " -> " << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << json << " -> " << e.what();
  }

  try {
    // Both limit and id are bad and come first in the text, yet the unknown key at the end is what
    // gets reported.
    support::json::decode<Strict>(R"({"limit":"x","id":5,"zzz":1})");
    ADD_FAILURE();
  } catch (const FamilyError& e) {
    EXPECT_EQ(e.text, "unknown key zzz");
  }
  // The later limit and id have the wrong type but are duplicates, so they are passed over without
  // being read.
  EXPECT_EQ(support::json::decode<Strict>(R"({"id":"a","limit":2,"limit":"x","id":5})"),
            (Strict{"a", std::nullopt, 2}));
  // Within entry 0 the null id beats the bad limit, which stands earlier in the text. Entry 1
  // would fail validation, but list elements are read in order and entry 0 has already thrown.
  const DecodingError nested =
      decodeError(R"({"entries":[{"limit":"x","id":null},{"id":""}]})", static_cast<Holder*>(nullptr));
  EXPECT_EQ(nested.kind(), DecodingErrorKind::valueNotFound);
  EXPECT_EQ(nested.codingPath(), "entries[0].id");
}

TEST(JsonReadingRules, TolerantRecordTakesDefaultsForMissingAndNull) {
  // Covers both routes to a default at once: mode and level are null, tags is absent. The unknown
  // zzz is ignored.
  const auto t = support::json::decode<Tolerant>(R"({"mode":null,"level":null,"zzz":1})");
  EXPECT_EQ(t.mode, "ask");
  EXPECT_EQ(t.level, 3);
  EXPECT_EQ(t.tags, std::vector<std::string>{"x"});
  // An empty list is a value in its own right, so it replaces the default {"x"}.
  const auto u = support::json::decode<Tolerant>(R"({"tags":[]})");
  EXPECT_TRUE(u.tags.empty());
  EXPECT_EQ(decodeError(R"({"mode":1})", static_cast<Tolerant*>(nullptr)).kind(), DecodingErrorKind::typeMismatch);
}

struct MapsErrors {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(MapsErrors, (), (id))
constexpr support::json::ReadingRules jsonReadingRules(const MapsErrors*) {
  // The hook receives the finished error with its path, here "id", and throws its own type, which
  // then reaches the caller in place of DecodingError.
  return {.mapError = [](const DecodingError& e) { throw FamilyError{"bad " + e.codingPath()}; }};
}

TEST(JsonReadingRules, FamilyCanMapCodecErrors) {
  try {
    support::json::decode<MapsErrors>(R"({"id":3})");
    ADD_FAILURE();
  } catch (const FamilyError& e) {
    EXPECT_EQ(e.text, "bad id");
  }
}

// A field may carry a record type whose own reading allows keys this field must not: the nested
// key set is checked before the nested decoder runs, in document order, and fails through the
// enclosing record's hook.
struct Narrowed {
  // Comes before inner in the declaration, so an error in id is reported before the nested keys
  // are looked at.
  std::string id;
  Inner inner;
  // The same type as inner but without an entry in the allowed-keys table, so count is still
  // accepted here.
  std::optional<Inner> more;
};
BOOST_DESCRIBE_STRUCT(Narrowed, (), (id, inner, more))
inline constexpr std::string_view kNarrowedInnerKeys[] = {"name"};
// Binds the restriction to a field name and not to the type Inner; the listed keys are the only
// ones permitted inside that field.
inline constexpr support::json::AllowedKeys kNarrowedNested[] = {{"inner", kNarrowedInnerKeys}};
constexpr support::json::ReadingRules jsonReadingRules(const Narrowed*) {
  return {.unknownKeys = support::json::UnknownKeys::refuse,
          .allowedKeys = kNarrowedNested,
          .onUnknownKey = [](std::string_view key) { throw FamilyError{"unknown key " + std::string(key)}; }};
}

// Uses the same restriction without a hook, which shows the codec's own error for a key that is
// not allowed.
struct NarrowedPlainly {
  Inner inner;
};
BOOST_DESCRIBE_STRUCT(NarrowedPlainly, (), (inner))
constexpr support::json::ReadingRules jsonReadingRules(const NarrowedPlainly*) {
  // Unknown keys of the record itself are not refused here; the restriction concerns the nested
  // object alone.
  return {.allowedKeys = kNarrowedNested};
}

TEST(JsonReadingRules, AllowedKeysOfANestedObjectAreCheckedBeforeItIsRead) {
  // The accepted case puts count inside more, showing that the limit on inner does not spread to
  // another field of the same type.
  const Narrowed read =
      support::json::decode<Narrowed>(R"({"id":"a","inner":{"name":"x"},"more":{"name":"y","count":2}})");
  EXPECT_EQ(read.inner, (Inner{"x", std::nullopt}));
  EXPECT_EQ(read.more, (Inner{"y", 2}));

  struct Refused {
    const char* json;
    const char* text;
  };
  // In the first row name has a wrong type too, but the key check comes first. In the second, b is
  // named before a because it stands first in the text. In the third, the record's own unknown zzz
  // wins over the nested count, although it comes later.
  const Refused refused[] = {
      {R"({"id":"a","inner":{"count":"x","name":1}})", "unknown key count"},
      {R"({"id":"a","inner":{"b":1,"a":1}})", "unknown key b"},
      {R"({"inner":{"count":1},"id":"a","zzz":1})", "unknown key zzz"},
  };
  for (const Refused& c : refused) {
    try {
      support::json::decode<Narrowed>(c.json);
      ADD_FAILURE() << c.json;
    } catch (const FamilyError& e) {
      EXPECT_EQ(e.text, c.text) << c.json;
    }
  }

  struct Failed {
    const char* json;
    DecodingErrorKind kind;
    const char* path;
  };
  // The first row shows that the nested check waits for the field's turn: id fails before inner's
  // forbidden count is noticed. A null or a string in inner has no keys to check and gives the
  // usual error.
  const Failed failed[] = {
      {R"({"id":5,"inner":{"count":1}})", DecodingErrorKind::typeMismatch, "id"},
      {R"({"id":"a","inner":null})", DecodingErrorKind::valueNotFound, "inner"},
      {R"({"id":"a","inner":"x"})", DecodingErrorKind::typeMismatch, "inner"},
      {R"({"id":"a","inner":{"name":"x"},"more":{"count":"1","name":"y"}})", DecodingErrorKind::typeMismatch,
       "more.count"},
  };
  for (const Failed& c : failed) {
    const DecodingError e = decodeError(c.json, static_cast<Narrowed*>(nullptr));
    EXPECT_EQ(e.kind(), c.kind) << c.json;
    EXPECT_EQ(e.codingPath(), c.path) << c.json;
  }

  const DecodingError plain =
      decodeError(R"({"inner":{"name":"x","count":1}})", static_cast<NarrowedPlainly*>(nullptr));
  EXPECT_EQ(plain.kind(), DecodingErrorKind::dataCorrupted);
  // The path runs down to the refused key itself, not just to the object holding it.
  EXPECT_EQ(plain.codingPath(), "inner.count");
  // The allowed list must keep working when the decoder converts keys.
  const DecoderSettings snake{support::json::KeyForm::snakeCase};
  EXPECT_EQ(support::json::decode<NarrowedPlainly>(R"({"inner":{"name":"x"}})", snake).inner.name, "x");
}

// Families that name a field's own type when it holds null, whether the field is required,
// defaulted or optional; fields not named keep the record's null rule.
struct NamedNulls {
  std::string id;
  std::int64_t limit = 7;
  std::optional<std::int64_t> count;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(NamedNulls, (), (id, limit, count, note))
inline constexpr std::string_view kNamedNullsDefaulted[] = {"limit"};
// These names are used only in messages and need not match the C++ type: limit and count are both
// std::int64_t but are called Int and Int64. The field note is left out on purpose.
inline constexpr support::json::NullTypeName kNamedNullsTypes[] = {
    {"id", "Identifier"}, {"limit", "Int"}, {"count", "Int64"}};
constexpr support::json::ReadingRules jsonReadingRules(const NamedNulls*) {
  return {.defaulted = kNamedNullsDefaulted, .nullTypeNames = kNamedNullsTypes};
}

TEST(JsonReadingRules, NullTypeNamesGiveTheValueNotFoundOfTheField) {
  // Null for note, which has no entry in the table, reads as absent, and the missing limit and
  // count are no error either. A name in the table changes the treatment of null only.
  const NamedNulls read = support::json::decode<NamedNulls>(R"({"id":"a","note":null})");
  EXPECT_EQ(read.limit, 7);
  EXPECT_FALSE(read.count);
  EXPECT_FALSE(read.note);
  struct Case {
    const char* json;
    const char* path;
    const char* text;
  };
  // A null limit or count now fails, although one has a default and the other is optional. In the
  // last row id is reported first because it is declared first.
  const Case cases[] = {
      {R"({"id":null})", "id", "Expected Identifier value but found null instead."},
      {R"({"id":"a","limit":null})", "limit", "Expected Int value but found null instead."},
      {R"({"id":"a","count":null})", "count", "Expected Int64 value but found null instead."},
      {R"({"count":null,"id":null})", "id", "Expected Identifier value but found null instead."},
  };
  for (const Case& c : cases) {
    const DecodingError e = decodeError(c.json, static_cast<NamedNulls*>(nullptr));
    EXPECT_EQ(e.kind(), DecodingErrorKind::valueNotFound) << c.json;
    EXPECT_EQ(e.codingPath(), c.path) << c.json;
    EXPECT_EQ(e.debugDescription(), c.text) << c.json;
  }
  // Absence is a different error from null, so the table's type name plays no part in it.
  EXPECT_EQ(decodeError(R"({"limit":1})", static_cast<NamedNulls*>(nullptr)).kind(), DecodingErrorKind::keyNotFound);
}

// ---- tagged unions -----------------------------------------------------------------------------

struct ChatSend {
  std::string text;
  // Left out of the text when it equals low and filled in with low when missing, so the omission
  // loses nothing.
  Risk mode = Risk::low;
  std::optional<std::string> sessionID;
  friend bool operator==(const ChatSend&, const ChatSend&) = default;
};
BOOST_DESCRIBE_STRUCT(ChatSend, (), (text, mode, sessionID))
inline constexpr std::string_view kChatSendDefaults[] = {"mode"};
constexpr support::json::ReadingRules jsonReadingRules(const ChatSend*) {
  // One list serves both directions. A field that was omitted when writing but not defaulted when
  // reading would make the codec refuse its own output.
  return {.defaulted = kChatSendDefaults, .omitWhenDefault = kChatSendDefaults};
}
// Has no fields, so as a union case it is written as the discriminator alone.
struct RequestState {
  friend bool operator==(const RequestState&, const RequestState&) = default;
};
BOOST_DESCRIBE_STRUCT(RequestState, (), ())

using Intent = std::variant<ChatSend, RequestState, Inner, Inner>;
// Entries correspond to the variant's alternatives by position, so the two must be reordered
// together. An entry with one name has its fields written beside "type"; one with a second name
// keeps them in an object under that key. "kind" is read when "type" gives no value.
constexpr auto jsonUnion(const Intent*) {
  return support::json::unionTable("Intent.Kind", "type",
                                   {{"chatSend"}, {"requestState"}, {"nested", "payload"}, {"nestedToo", "payload"}},
                                   {.fallbackDiscriminator = "kind"});
}

using Step = std::variant<Inner, Strict>;
// Same layout with both cases nested under "payload". The custom message is a prefix to which the
// unrecognised case name is appended.
constexpr auto jsonUnion(const Step*) {
  return support::json::unionTable("Step", "kind", {{"inner", "payload"}, {"strict", "payload"}},
                                   {.unknownCaseMessage = "Unsupported action step kind: "});
}

TEST(JsonUnion, FlattenedAndNestedPayloadsRoundTrip) {
  // Inner occurs twice in the variant, so those alternatives can be built only by index. The index
  // also decides whether "nested" or "nestedToo" is written.
  const Intent cases[] = {ChatSend{"hi", Risk::low, std::nullopt}, ChatSend{"hi", Risk::high, "s/1"}, RequestState{},
                          Intent(std::in_place_index<2>, Inner{"a", 1}),
                          Intent(std::in_place_index<3>, Inner{"b", std::nullopt})};
  // Must stay in step with the array above. The first text has no mode because low is the default,
  // and sorting places "type" among the flattened fields instead of at the front.
  const char* expected[] = {R"({"text":"hi","type":"chatSend"})",
                            R"({"mode":"high","sessionID":"s\/1","text":"hi","type":"chatSend"})",
                            R"({"type":"requestState"})", R"({"payload":{"count":1,"name":"a"},"type":"nested"})",
                            R"({"payload":{"name":"b"},"type":"nestedToo"})"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string json = support::json::encode(cases[i], wire());
    EXPECT_EQ(json, expected[i]);
    EXPECT_EQ(support::json::decode<Intent>(json), cases[i]) << json;
  }
}

TEST(JsonUnion, DiscriminatorRules) {
  const Intent* intent = nullptr;
  // A null "type" counts as absent and hands over to "kind"; index 1 is RequestState.
  EXPECT_EQ(support::json::decode<Intent>(R"({"kind":"requestState","type":null})").index(), 1u);
  // The null mode takes its default, and the unknown "button" is ignored because ChatSend does not
  // refuse unknown keys.
  EXPECT_EQ(support::json::decode<Intent>(R"({"type":"chatSend","text":"t","mode":null,"button":1})"),
            Intent(ChatSend{"t", Risk::low, std::nullopt}));
  struct Case {
    const char* json;
    DecodingErrorKind kind;
    const char* path;
  };
  // With neither discriminator present, the error names the fallback "kind", the last one tried. A
  // "type" with an unknown value is final: the valid "kind" next to it is not consulted. Flattened
  // fields have no prefix in their path, while nested ones start with "payload".
  const Case cases[] = {
      {R"({"text":"t"})", DecodingErrorKind::keyNotFound, "kind"},
      {R"({"type":3})", DecodingErrorKind::typeMismatch, "type"},
      {R"({"type":"chatsend","kind":"chatSend"})", DecodingErrorKind::dataCorrupted, "type"},
      {R"({"type":"chatSend"})", DecodingErrorKind::keyNotFound, "text"},
      {R"({"type":"nested","name":"x"})", DecodingErrorKind::keyNotFound, "payload"},
      {R"({"type":"nested","payload":{"name":1}})", DecodingErrorKind::typeMismatch, "payload.name"},
  };
  for (const Case& c : cases) {
    const DecodingError e = decodeError(c.json, intent);
    EXPECT_EQ(e.kind(), c.kind) << c.json << " " << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << c.json << " " << e.what();
  }
  const DecodingError e = decodeError(R"({"kind":"READ_FILE","payload":{}})", static_cast<Step*>(nullptr));
  // The rejected name is repeated exactly as received, and the error is placed at the
  // discriminator, not at the payload.
  EXPECT_EQ(e.debugDescription(), "Unsupported action step kind: READ_FILE");
  EXPECT_EQ(e.codingPath(), "kind");
}

TEST(JsonUnion, FlattenedStrictPayloadAcceptsTheDiscriminator) {
  using StrictUnion = std::variant<Strict>;
  (void)sizeof(StrictUnion);
  const auto step = support::json::decode<Step>(R"({"kind":"strict","payload":{"id":"x"}})");
  EXPECT_EQ(std::get<1>(step), (Strict{"x", std::nullopt, 7}));
}

struct Reference {
  std::string reference;
  friend bool operator==(const Reference&, const Reference&) = default;
};
BOOST_DESCRIBE_STRUCT(Reference, (), (reference))

using OneKey = std::variant<Reference, Reference, std::monostate, Inner>;
// There is no discriminator field in this form: the key itself names the case and its value is the
// payload. Entries again follow the order of the alternatives, which is what tells the two
// Reference cases apart.
constexpr auto jsonUnion(const OneKey*) {
  return support::json::oneKeyUnionTable("OneKey", {{"keychainKey"}, {"password"}, {"randomize"}, {"setItem"}});
}

TEST(JsonUnion, OneKeyFormRoundTripsAndIgnoresKeysOfNoCase) {
  // All are built by index for the sake of the repeated Reference. The monostate case has no data
  // and is written as an empty object.
  const OneKey cases[] = {OneKey(std::in_place_index<0>, Reference{"k/1"}),
                          OneKey(std::in_place_index<1>, Reference{"p"}), OneKey(std::in_place_index<2>),
                          OneKey(std::in_place_index<3>, Inner{"slot", 2})};
  const char* expected[] = {R"({"keychainKey":{"reference":"k\/1"}})", R"({"password":{"reference":"p"}})",
                            R"({"randomize":{}})", R"({"setItem":{"count":2,"name":"slot"}})"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string json = support::json::encode(cases[i], wire());
    EXPECT_EQ(json, expected[i]);
    EXPECT_EQ(support::json::decode<OneKey>(json), cases[i]) << json;
  }
  // A key that names no case is skipped and does not count toward the one that is expected.
  EXPECT_EQ(support::json::decode<OneKey>(R"({"other":1,"password":{"reference":"p"}})"),
            OneKey(std::in_place_index<1>, Reference{"p"}));
  // Case keys go through the same key conversion as field names, so set_item finds setItem.
  EXPECT_EQ(support::json::decode<OneKey>(R"({"set_item":{"name":"s"}})",
                                          {support::json::KeyForm::snakeCase, support::json::DateForm::iso8601}),
            OneKey(std::in_place_index<3>, Inner{"s", std::nullopt}));
}

TEST(JsonUnion, OneKeyFormRefusesNoneOrSeveralCaseKeys) {
  const OneKey* oneKey = nullptr;
  struct Case {
    const char* json;
    DecodingErrorKind kind;
    const char* path;
    const char* description;
  };
  // No key, only unknown keys, and two case keys all give the same message at the root, since no
  // single case can be named. Once a case is chosen, its key starts the path. The case without
  // data still requires an object, so true is refused.
  const Case cases[] = {
      {R"({})", DecodingErrorKind::typeMismatch, "", "Invalid number of keys found, expected one."},
      {R"({"other":{}})", DecodingErrorKind::typeMismatch, "", "Invalid number of keys found, expected one."},
      {R"({"keychainKey":{"reference":"a"},"password":{"reference":"b"}})", DecodingErrorKind::typeMismatch, "",
       "Invalid number of keys found, expected one."},
      {R"({"password":{}})", DecodingErrorKind::keyNotFound, "password.reference", nullptr},
      {R"({"password":{"reference":null}})", DecodingErrorKind::valueNotFound, "password.reference", nullptr},
      {R"({"randomize":true})", DecodingErrorKind::typeMismatch, "randomize", nullptr},
      {R"([])", DecodingErrorKind::typeMismatch, "", nullptr},
  };
  for (const Case& c : cases) {
    const DecodingError e = decodeError(c.json, oneKey);
    EXPECT_EQ(e.kind(), c.kind) << c.json << " " << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << c.json << " " << e.what();
    // Rows without a description leave the wording unchecked.
    if (c.description != nullptr) {
      EXPECT_EQ(e.debugDescription(), c.description) << c.json;
    }
  }
  // A repeated case key is still one case; the first holds.
  EXPECT_EQ(support::json::decode<OneKey>(R"({"password":{"reference":"a"},"password":{"reference":"b"}})"),
            OneKey(std::in_place_index<1>, Reference{"a"}));
}

// ---- records split across a base -----------------------------------------------------------

struct BigHead {
  std::int64_t a = 0;
  std::string b;
};
BOOST_DESCRIBE_STRUCT(BigHead, (), (a, b))
struct Big : BigHead {
  bool c = false;
};
// The base has to be listed here for its fields to be included; C++ inheritance alone does not
// tell the description about them.
BOOST_DESCRIBE_STRUCT(Big, (BigHead), (c))

TEST(JsonCodec, SplitRecordIncludesItsBaseFields) {
  Big big;
  big.a = 1;
  big.b = "x";
  big.c = true;
  // Without sorting, the base's fields come first and then the derived ones, all in one flat
  // object with no nesting for the base.
  EXPECT_EQ(support::json::encode(big), R"({"a":1,"b":"x","c":true})");
  // The keys arrive in reverse, mixing derived and base fields, which must not matter for reading.
  const Big back = support::json::decode<Big>(R"({"c":true,"b":"y","a":2})");
  EXPECT_EQ(back.a, 2);
  EXPECT_EQ(back.b, "y");
  EXPECT_TRUE(back.c);
}

// ---- snake case -----------------------------------------------------------------------------

TEST(JsonKeyCase, ToSnakeCaseMatchesThePlatformStrategy) {
  // A run of capitals is one word, except that its last capital starts the next word when a
  // lower-case letter follows: myURLProperty splits before the P. The first character stands apart
  // from a following run, which turns URLString into u_rl_string. Digits start no new word.
  const std::pair<const char*, const char*> cases[] = {
      {"requestID", "request_id"},
      {"oneTwoThree", "one_two_three"},
      {"myURLProperty", "my_url_property"},
      {"URLString", "u_rl_string"},
      {"planID", "plan_id"},
      {"sha256Hex", "sha256_hex"},
      {"schemaVersion", "schema_version"},
      {"a", "a"},
      {"", ""},
      {"expectedTargetSnapshotID", "expected_target_snapshot_id"},
      {"aBC", "a_bc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(support::json::toSnakeCase(in), out) << in;
}

TEST(JsonKeyCase, FromSnakeCaseMatchesThePlatformStrategy) {
  // Underscores at either end are kept, while a double one in the middle yields no empty word.
  // Text without underscores is returned unchanged, capitals included, but once there is something
  // to split, the first word is put in lower case: URL_value becomes urlValue.
  const std::pair<const char*, const char*> cases[] = {
      {"one_two_three", "oneTwoThree"},
      {"request_id", "requestId"},
      {"_one_two_", "_oneTwo_"},
      {"plain", "plain"},
      {"camelCase", "camelCase"},
      {"a__b", "aB"},
      {"___", "___"},
      {"URL_value", "urlValue"},
      {"", ""},
      {"schema_version", "schemaVersion"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(support::json::fromSnakeCase(std::string_view(in)), out) << in;
}

struct Camel {
  std::int64_t oneTwoThree = 0;
  std::string requestID;
};
BOOST_DESCRIBE_STRUCT(Camel, (), (oneTwoThree, requestID))
constexpr support::json::ReadingRules jsonReadingRules(const Camel*) {
  // Needed for the test below, where requestID finds no matching key on the way back; without this
  // rule decoding would stop with keyNotFound.
  return {.missingKey = support::json::MissingKey::useDefault};
}

TEST(JsonKeyCase, SnakeCaseCodersConvertKeysButIDRunsDoNotComeBack) {
  EncoderSettings e;
  e.keys = support::json::KeyForm::snakeCase;
  e.sortedKeys = true;
  const std::string json = support::json::encode(Camel{5, "r"}, e);
  EXPECT_EQ(json, R"({"one_two_three":5,"request_id":"r"})");
  DecoderSettings d;
  d.keys = support::json::KeyForm::snakeCase;
  // oneTwoThree survives the trip because each of its words has a single capital; the run in
  // requestID is what gets lost.
  const Camel back = support::json::decode<Camel>(json, d);
  EXPECT_EQ(back.oneTwoThree, 5);
  EXPECT_EQ(back.requestID, "");  // request_id reads back as requestId, which names no field
}

TEST(JsonDecodingTime, ReadsTheSettingsClockEachTimeAndTheSystemClockWithoutOne) {
  support::ManualClock clock(Date::fromTimeIntervalSinceReferenceDate(100.0));
  DecoderSettings settings;
  // The settings hold a pointer, so the clock has to outlive the decoding that uses them.
  settings.clock = &clock;
  std::vector<Date> seen;
  // Asks for the time twice within one document and moves the clock between, so a time remembered
  // from the first call would show as 100 twice.
  support::json::withParsedDocument("{}", settings, [&](const support::json::Node& root) {
    seen.push_back(support::json::decodingTime(root));
    clock.advance(5.0);
    seen.push_back(support::json::decodingTime(root));
  });
  EXPECT_EQ(seen, (std::vector<Date>{Date::fromTimeIntervalSinceReferenceDate(100.0),
                                     Date::fromTimeIntervalSinceReferenceDate(105.0)}));
  // The system time cannot be predicted, so it is bracketed by readings before and after. The
  // comparisons allow equality because the clock may not advance between calls.
  const Date before = Date::now();
  support::json::withParsedDocument("{}", DecoderSettings{}, [&](const support::json::Node& root) {
    const Date now = support::json::decodingTime(root);
    EXPECT_LE(before, now);
    EXPECT_LE(now, Date::now());
  });
}

// ---- dynamic values ---------------------------------------------------------------------------

TEST(JsonValue, KeepsIntegersApartFromDoublesAndSortsMembers) {
  const auto v = support::json::parse(R"({"b":[1,1.0,-1,18446744073709551615,"s",null,true],"a":{}})");
  // Members are written in key order, so a moves ahead of b, while array elements keep their
  // places. The double 1.0 is written as 1 and looks the same as the integer beside it.
  EXPECT_EQ(support::json::serialize(v), R"({"a":{},"b":[1,1,-1,18446744073709551615,"s",null,true]})");
  const auto* b = v.find("b")->asArray();
  // Stops the test before the pointer is dereferenced below.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*b)[0].type(), support::json::Value::Type::integer);
  EXPECT_EQ((*b)[1].type(), support::json::Value::Type::floating);
  // The value exceeds the signed 64-bit range, so it gets the unsigned type instead of losing
  // precision as a double.
  EXPECT_EQ((*b)[3].type(), support::json::Value::Type::unsignedInteger);
  // Equality takes the stored type into account: 1 and 1.0 differ even though they serialize to
  // the same text.
  EXPECT_NE((*b)[0], (*b)[1]);
}

}  // namespace codec_test
