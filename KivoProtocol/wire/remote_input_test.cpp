/*
 * Checks the names of the remote input enumerations and the two ways a pointer position comes into
 * being. Constructing a point clamps its coordinates, while decoding or assigning them does not,
 * and the tests keep these paths apart.
 */
#include "KivoProtocol/wire/remote_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The raw values are what documents contain, so renaming or reordering a case shows up here.
TEST(RemoteInputEnumerations, CasesAndRawValues) {
  const auto modifiers = support::json::allCases<RemoteKeyModifier>();
  ASSERT_EQ(modifiers.size(), 5u);
  EXPECT_EQ(support::json::rawValue(modifiers[4]), "function");
  const auto commands = support::json::allCases<RemoteKeyCommand>();
  const std::string_view expected[] = {"returnKey", "delete",     "escape", "tab",   "arrowUp",   "arrowDown",
                                       "arrowLeft", "arrowRight", "copy",   "paste", "selectAll", "undo"};
  // A fatal check, because the loop below indexes both lists with the same counter and must not
  // run past the shorter one.
  ASSERT_EQ(commands.size(), std::size(expected));
  for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(support::json::rawValue(commands[i]), expected[i]);
  EXPECT_EQ(decodeWire<RemoteKeyCommand>(R"("returnKey")"), RemoteKeyCommand::returnKey);
  EXPECT_EQ(decodeWire<RemotePointerButton>(R"("right")"), RemotePointerButton::right);
  // Matching is exact: neither the shortened "return" nor the capitalised "Left" is accepted. The
  // empty path means that the fault lies in the top-level value.
  EXPECT_TRUE(failsToDecodeWith<RemoteKeyCommand>(R"("return")", DecodingErrorKind::dataCorrupted, ""));
  EXPECT_TRUE(failsToDecodeWith<RemotePointerButton>(R"("Left")", DecodingErrorKind::dataCorrupted, ""));
  // A chord's modifiers keep their order and repetition.
  EXPECT_EQ(decodeWire<std::vector<RemoteKeyModifier>>(R"(["shift","command","shift"])"),
            (std::vector{RemoteKeyModifier::shift, RemoteKeyModifier::command, RemoteKeyModifier::shift}));
}

TEST(RemotePointerPointInit, ClampsEachCoordinateIntoTheUnitRange) {
  struct Row {
    double given;
    double stored;
  };
  // The rows cover both ends and beyond: 1.0 stays, while 1.5 and infinity become 1.0.
  const Row rows[] = {{-0.5, 0.0}, {-0.0, 0.0}, {0.0, 0.0},       {0.25, 0.25},
                      {1.0, 1.0},  {1.5, 1.0},  {kInfinity, 1.0}, {-kInfinity, 0.0}};
  for (const Row& row : rows) {
    const RemotePointerPoint point(row.given, row.given);
    EXPECT_EQ(point.x, row.stored) << row.given;
    EXPECT_EQ(point.y, row.stored) << row.given;
    // Needed because -0.0 == 0.0 holds, so the equality checks above would not notice a stored
    // negative zero.
    EXPECT_FALSE(std::signbit(point.x)) << row.given;
  }
  const RemotePointerPoint nan(kNaN, 0.5);
  // NaN never equals itself, so it needs isnan instead of EXPECT_EQ. The other coordinate stays
  // 0.5, as each is clamped alone.
  EXPECT_TRUE(std::isnan(nan.x));
  EXPECT_EQ(nan.y, 0.5);
}

TEST(RemotePointerPointCoding, DecodesNumbersAsReceivedAndRefusesNonFiniteOnes) {
  const auto point = decodeWire<RemotePointerPoint>(R"({"x":1.5,"y":-2})");
  EXPECT_EQ(point.x, 1.5);
  EXPECT_EQ(point.y, -2.0);
  EXPECT_EQ(encodeWire(point), R"({"x":1.5,"y":-2})");
  // Both coordinates are already within range and are exact in binary, so clamping and number
  // formatting leave them unchanged.
  EXPECT_EQ(wireRoundTrip(RemotePointerPoint(0.125, 1)), RemotePointerPoint(0.125, 1));
  EXPECT_THROW(encodeWire(RemotePointerPoint(kNaN, 0)), support::json::EncodingError);
  RemotePointerPoint assigned;
  // Assigning the field bypasses the constructor, which would have turned infinity into 1.
  assigned.y = kInfinity;
  EXPECT_THROW(encodeWire(assigned), support::json::EncodingError);
  expectDecodingFailures<RemotePointerPoint>({
      {R"({"x":0.5})", DecodingErrorKind::keyNotFound, "y"},
      {R"({"x":null,"y":0})", DecodingErrorKind::valueNotFound, "x"},
      {R"({"x":"0.5","y":0})", DecodingErrorKind::typeMismatch, "x"},
  });
}

}  // namespace
}  // namespace kivo
