/*
 * Exercises the application's own coder settings with a small record holding an integer and a
 * date. Exact texts fix the key and date forms, and reading them back shows which decoder accepts
 * which form.
 */
#include "KivoProtocol/wire/kivo_codable.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include "Support/time/date.h"

namespace kivo {
namespace {

// The many-word field name makes the key forms visible: oneTwoThree as declared, one_two_three in
// snake case.
struct CachedThing {
  std::int64_t oneTwoThree = 0;
  support::Date updatedAt;
  friend bool operator==(const CachedThing&, const CachedThing&) = default;
};
BOOST_DESCRIBE_STRUCT(CachedThing, (), (oneTwoThree, updatedAt))

TEST(KivoCodableTest, SchemaVersionIsReadAsDeclaredThenInSnakeCase) {
  EXPECT_EQ(KivoCodable::stateCacheSchemaVersion(R"({"schemaVersion":3})"), 3);
  EXPECT_EQ(KivoCodable::stateCacheSchemaVersion(R"({"schema_version":3})"), 3);
  // A version given as text is not converted to a number, so both decoders fail.
  EXPECT_EQ(KivoCodable::stateCacheSchemaVersion(R"({"schemaVersion":"3"})"), std::nullopt);
  EXPECT_EQ(KivoCodable::stateCacheSchemaVersion(R"({"other":1})"), std::nullopt);
  EXPECT_EQ(KivoCodable::stateCacheSchemaVersion("not json"), std::nullopt);
}

TEST(KivoCodableTest, ReencodeWritesSnakeCaseKeysAndIsoDates) {
  // The extra half second shows that fractions are dropped: 1735787045.5 is written as 03:04:05.
  const CachedThing thing{5, support::Date::fromTimeIntervalSince1970(1735787045.5)};
  EXPECT_EQ(KivoCodable::reencode(thing), R"({"one_two_three":5,"updated_at":"2025-01-02T03:04:05Z"})");
}

TEST(KivoCodableTest, LegacyFallbackReadsDefaultCoderOutput) {
  const CachedThing thing{5, support::Date::fromTimeIntervalSince1970(1735787045)};
  const std::string legacy = support::json::encode(thing);  // keys as declared, dates as numbers
  // Legacy dates count from 2001, so 1735787045 - 978307200 gives 757479845.
  EXPECT_EQ(legacy, R"({"oneTwoThree":5,"updatedAt":757479845})");
  EXPECT_EQ(KivoCodable::decodeWithLegacyFallback<CachedThing>(legacy), thing);
  EXPECT_EQ(KivoCodable::decodeWithLegacyFallback<CachedThing>(*KivoCodable::reencode(thing)), thing);
  // Truncated JSON fails in both attempts and ends as an empty optional, not an exception.
  EXPECT_EQ(KivoCodable::decodeWithLegacyFallback<CachedThing>("[1"), std::nullopt);
}

TEST(KivoCodableTest, StateCacheCodersKeepDeclaredKeys) {
  const CachedThing thing{5, support::Date::fromTimeIntervalSince1970(1735787045)};
  const std::string json = support::json::encode(thing, KivoCodable::makeStateCacheEncoder());
  EXPECT_EQ(json, R"({"oneTwoThree":5,"updatedAt":"2025-01-02T03:04:05Z"})");
  EXPECT_EQ(support::json::decode<CachedThing>(json, KivoCodable::makeStateCacheDecoder()), thing);
}

}  // namespace
}  // namespace kivo
