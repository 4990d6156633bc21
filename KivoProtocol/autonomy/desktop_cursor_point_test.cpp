/*
 * Checks that a cursor point keeps both coordinates through JSON and the wire helpers, that
 * decoding refuses a missing, null or mistyped coordinate, that encoding refuses a non-finite one,
 * and that equality follows numeric comparison.
 */
#include "KivoProtocol/autonomy/desktop_cursor_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoDesktopCursorPointCoding, WritesBothCoordinatesAndReadsThemBack) {
  const KivoDesktopCursorPoint point{.x = -12.5, .y = 1080};
  EXPECT_EQ(support::json::encode(point), R"({"x":-12.5,"y":1080})");
  // The keys are swapped and z is added, so neither key order nor an unknown key may affect the
  // result.
  EXPECT_EQ(support::json::decode<KivoDesktopCursorPoint>(R"({"y":1080,"x":-12.5,"z":3})"), point);
  EXPECT_EQ(decodeWire<KivoDesktopCursorPoint>(encodeWire(point)), point);
  // Integers read as numbers; the values are stored unchanged, however large.
  EXPECT_EQ(support::json::decode<KivoDesktopCursorPoint>(R"({"x":1e300,"y":0})"),
            (KivoDesktopCursorPoint{.x = 1e300, .y = 0}));
}

TEST(KivoDesktopCursorPointCoding, BothKeysAreRequiredNumbers) {
  // The row with true shows that a boolean is not read as 1, and the last row that a bare pair is
  // not taken for a point.
  const struct {
    const char* json;
    DecodingErrorKind kind;
    const char* path;
  } cases[] = {
      {R"({"x":1})", DecodingErrorKind::keyNotFound, "y"},
      {R"({"y":1})", DecodingErrorKind::keyNotFound, "x"},
      {R"({"x":null,"y":1})", DecodingErrorKind::valueNotFound, "x"},
      {R"({"x":1,"y":"2"})", DecodingErrorKind::typeMismatch, "y"},
      {R"({"x":true,"y":2})", DecodingErrorKind::typeMismatch, "x"},
      {R"([1,2])", DecodingErrorKind::typeMismatch, ""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoDesktopCursorPoint>(std::string_view(c.json), c.kind, c.path)) << c.json;
  }
}

TEST(KivoDesktopCursorPointCoding, NonFiniteCoordinatesAreNotEncoded) {
  // JSON has no notation for NaN or infinity, so encoding throws. Each coordinate is tried, so
  // checking just one would not pass.
  EXPECT_THROW(support::json::encode(KivoDesktopCursorPoint{.x = std::nan(""), .y = 0}), support::json::EncodingError);
  EXPECT_THROW(support::json::encode(KivoDesktopCursorPoint{.x = 0, .y = std::numeric_limits<double>::infinity()}),
               support::json::EncodingError);
}

TEST(KivoDesktopCursorPointEquality, ComparesNumbersNumerically) {
  // The defaulted operator compares doubles with ==, which treats 0.0 and -0.0 as equal although
  // their bits differ.
  EXPECT_EQ((KivoDesktopCursorPoint{.x = 0.0, .y = 1}), (KivoDesktopCursorPoint{.x = -0.0, .y = 1}));
  EXPECT_NE((KivoDesktopCursorPoint{.x = 1, .y = 2}), (KivoDesktopCursorPoint{.x = 2, .y = 1}));
}

}  // namespace
}  // namespace kivo
