/*
 * Sends values through the tagged form and back, then checks what each direction must refuse. The
 * round trip includes real JSON text, not just the value tree, because number types can blur only
 * once they are printed. The comparisons rely on DefaultsValue equality, which distinguishes types
 * as well as contents.
 */
#include "Platform/defaults/defaults_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Support/json/error.h"

namespace platform::defaults {
namespace {

using support::json::Value;

// Serialising and parsing in between exposes losses that the tree would hide, such as a whole real
// printed without a fraction. A failed decode is recorded and replaced by the default value,
// false, so the caller's comparison still runs.
DefaultsValue roundTrip(const DefaultsValue& value) {
  auto encoded = encodeDefaultsValue(value);
  EXPECT_TRUE(encoded);
  auto decoded = decodeDefaultsValue(support::json::parse(support::json::serialize(*encoded)));
  EXPECT_TRUE(decoded);
  return decoded.value_or(DefaultsValue());
}

TEST(DefaultsValue, EveryTypeSurvivesTheDocumentUnchanged) {
  DefaultsValue::Dictionary marker{{"raw", DefaultsValue("  text ")}, {"id", DefaultsValue("UUID")}};
  // The values lean to the edges: both ends of the 64-bit range, empty text, data and containers,
  // and lookalikes such as 1, "1" and 1.0 side by side. The text with a nul is given its length of
  // 25, because a plain C string would end after 20 characters.
  const DefaultsValue values[] = {
      DefaultsValue(true),
      DefaultsValue(false),
      DefaultsValue(std::int64_t{0}),
      DefaultsValue(std::numeric_limits<std::int64_t>::min()),
      DefaultsValue(std::numeric_limits<std::int64_t>::max()),
      DefaultsValue(2.0),  // a whole real stays a real
      DefaultsValue(-0.125),
      DefaultsValue(""),
      DefaultsValue(std::string("quote \" slash / nul \0 end", 25)),
      DefaultsValue(support::Bytes{}),
      DefaultsValue(support::Bytes{0, 0xFF, '{', '"'}),
      DefaultsValue::strings({"B", "A", ""}),
      DefaultsValue(DefaultsValue::Array{DefaultsValue(1), DefaultsValue("1"), DefaultsValue(1.0)}),
      DefaultsValue(marker),
      DefaultsValue(DefaultsValue::Dictionary{}),
  };
  for (const DefaultsValue& value : values) EXPECT_EQ(roundTrip(value), value);
  // Guards the equality used above: if 1 and 1.0 compared equal, the round trips could not notice
  // a changed type.
  EXPECT_NE(roundTrip(DefaultsValue(1)), DefaultsValue(1.0));
  EXPECT_NE(roundTrip(DefaultsValue("1")), DefaultsValue(1));
}

TEST(DefaultsValue, RealsJsonCannotHoldAreRefused) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(encodeDefaultsValue(DefaultsValue(bad)));
    // The bad real comes second, after a valid element, so the refusal has to travel up from
    // inside the array.
    EXPECT_FALSE(encodeDefaultsValue(DefaultsValue(DefaultsValue::Array{DefaultsValue(1), DefaultsValue(bad)})));
  }
}

TEST(DefaultsValue, MalformedTaggedValuesAreRefused) {
  // Each text is valid JSON, so it is the decoder that must refuse it. They cover untagged values,
  // wrong content types, bad base64, unknown and doubled tags, and untagged elements inside
  // containers.
  const char* documents[] = {
      R"(5)",
      R"({})",
      R"({"integer":"5"})",
      R"({"integer":1.5})",
      R"({"bool":1})",
      R"({"string":null})",
      R"({"data":"not base64!"})",
      R"({"unknown":1})",
      R"({"integer":1,"real":2.0})",
      R"({"array":[5]})",
      R"({"array":{"a":{"integer":1}}})",
      R"({"dictionary":{"a":5}})",
      R"({"integer":18446744073709551615})",
  };
  for (const char* document : documents) {
    EXPECT_FALSE(decodeDefaultsValue(support::json::parse(document))) << document;
  }
}

TEST(DefaultsValue, NestingIsBoundedBothWays) {
  DefaultsValue deep(1);
  // With a limit of 64 this loop runs 65 times, so the innermost array sits at depth 64 and is
  // refused.
  for (int level = 0; level <= maximumDepth; ++level) deep = DefaultsValue(DefaultsValue::Array{deep});
  EXPECT_FALSE(encodeDefaultsValue(deep));
  DefaultsValue fits(1);
  // One array fewer: the innermost is at depth 63 and its integer at 64. As each array adds an
  // object and an array to the JSON, the text is 129 levels deep and the parser has to accept that
  // too.
  for (int level = 0; level < maximumDepth; ++level) fits = DefaultsValue(DefaultsValue::Array{fits});
  EXPECT_EQ(roundTrip(fits), fits);
}

}  // namespace
}  // namespace platform::defaults
