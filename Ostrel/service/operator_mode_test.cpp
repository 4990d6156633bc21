/*
 * Checks the JSON form of OperatorMode and its equality. Literal texts are decoded and compared
 * with hand-built values, and encoded output is compared with exact text or decoded again.
 */
#include "Ostrel/service/operator_mode.h"

#include <gtest/gtest.h>

#include "Support/json/codec.h"

namespace ostrel {
namespace {

namespace json = support::json;

// The half second makes the round trip below fail if encoding dropped fractions of a second.
const support::Date kExpiry = support::Date::fromTimeIntervalSinceReferenceDate(760'000'000.5);

TEST(OperatorModeCoding, KindOnlyObjectsRoundTripWithoutAnExpiry) {
  const OperatorMode pro = json::decode<OperatorMode>(R"({"kind":"pro"})");
  EXPECT_EQ(pro, (OperatorMode{.kind = OperatorModeKind::pro, .devExpiresAt = std::nullopt}));
  // An empty expiry is left out of the output instead of being written as null.
  EXPECT_EQ(json::encode(pro), R"({"kind":"pro"})");
  EXPECT_EQ(json::decode<OperatorMode>(R"({"kind":"dev","devExpiresAt":null,"extra":[1]})"),
            (OperatorMode{.kind = OperatorModeKind::dev, .devExpiresAt = std::nullopt}));
  const OperatorMode dev{.kind = OperatorModeKind::dev, .devExpiresAt = kExpiry};
  EXPECT_EQ(json::decode<OperatorMode>(json::encode(dev)), dev);
  EXPECT_EQ(defaultOperatorMode(), (OperatorMode{.kind = OperatorModeKind::safe, .devExpiresAt = std::nullopt}));
}

TEST(OperatorModeCoding, OnlyTheThreeExactKindsDecode) {
  // The empty object must throw too: the member default of safe does not stand in for a missing
  // kind. The last text has a valid kind, so its expiry alone causes the refusal.
  for (const char* text : {R"({"kind":"Pro"})", R"({"kind":"power"})", R"({"kind":null})", R"({})",
                           R"({"kind":"dev","devExpiresAt":"tomorrow"})"}) {
    EXPECT_THROW(json::decode<OperatorMode>(text), json::DecodingError) << text;
  }
  EXPECT_EQ(json::fromRawValue<OperatorModeKind>("safe"), OperatorModeKind::safe);
  EXPECT_FALSE(json::fromRawValue<OperatorModeKind>("SAFE"));
}

TEST(OperatorModeEquality, ExpiriesMustMatch) {
  const OperatorMode devWith{.kind = OperatorModeKind::dev, .devExpiresAt = kExpiry};
  // One second later, with the same kind, so the expiry alone decides the comparison.
  const OperatorMode devLater{.kind = OperatorModeKind::dev, .devExpiresAt = kExpiry.addingTimeInterval(1)};
  const OperatorMode devWithout{.kind = OperatorModeKind::dev, .devExpiresAt = std::nullopt};
  EXPECT_NE(devWith, devLater);
  EXPECT_NE(devWith, devWithout);
  EXPECT_EQ(devWithout, (OperatorMode{.kind = OperatorModeKind::dev, .devExpiresAt = std::nullopt}));
}

}  // namespace
}  // namespace ostrel
