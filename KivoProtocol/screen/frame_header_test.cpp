/*
 * Checks the frame header's JSON form and its equality. Headers from the shared test support go
 * through two small helpers, one to text and one back, which use the same codec settings as the
 * packets, so the rules seen here are those a packet's header follows. The tests cover exact
 * output, round trips, refused and tolerated input, and which differences count as unequal. They
 * share no mutable state and can run in any order.
 */
#include "KivoProtocol/screen/frame_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "KivoProtocol/screen/testing/screen_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Codec = KivoScreenStreamCodec;

// Encodes the header in one call, while makePacketData writes it member by member; both use
// encoderSettings and are meant to give the same bytes.
std::string encoded(const KivoScreenStreamFrameHeader& header) {
  return support::json::encode(header, Codec::encoderSettings);
}

KivoScreenStreamFrameHeader decoded(std::string_view json) {
  return support::json::decode<KivoScreenStreamFrameHeader>(json, Codec::decoderSettings);
}

// Keys are ascending and without spaces because encoder output is compared with this text
// character by character; reordering them would still decode but fail that comparison.
constexpr std::string_view kMinimalJSON =
    R"({"height":1080,"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1920})";

TEST(ScreenStreamFrameHeader, TheFiveRequiredKeysDecodeAndEncodeBackExactly) {
  const KivoScreenStreamFrameHeader header = decoded(kMinimalJSON);
  EXPECT_EQ(header, minimalHeader());
  EXPECT_FALSE(header.source);
  EXPECT_FALSE(header.browserSpotlight);
  EXPECT_FALSE(header.parameterSetSPS);
  // Absent optionals are left out, not written as null, so the same five keys come back.
  EXPECT_EQ(encoded(header), kMinimalJSON);
}

TEST(ScreenStreamFrameHeader, AFullHeaderWritesSortedKeysAtEveryLevelAndRoundTrips) {
  const KivoScreenStreamFrameHeader header = fullHeader();
  const std::string json = encoded(header);
  // All forty keys in sorted order, not declaration order: sequence is declared first but stands
  // thirty-fourth. A new field that fullHeader sets needs its key here at its sorted place.
  const std::vector<std::string> expectedOrder = {"averageFramesPerSecond",
                                                  "browserAction",
                                                  "browserActionID",
                                                  "browserCanGoBack",
                                                  "browserCanGoForward",
                                                  "browserOrigin",
                                                  "browserPageTitle",
                                                  "browserScrollProgress",
                                                  "browserSessionID",
                                                  "browserSpotlight",
                                                  "browserTabID",
                                                  "captureLabel",
                                                  "deliveredFramesPerSecond",
                                                  "droppedFrameCount",
                                                  "effectiveMaxDimension",
                                                  "encodeMilliseconds",
                                                  "encoderMode",
                                                  "estimatedBytesPerSecond",
                                                  "fallbackReason",
                                                  "frameLatencyMilliseconds",
                                                  "frontmostApp",
                                                  "governorLevel",
                                                  "height",
                                                  "isKeyframe",
                                                  "jpegByteCount",
                                                  "mode",
                                                  "parameterSetPPS",
                                                  "parameterSetSPS",
                                                  "payloadCodec",
                                                  "payloadContract",
                                                  "peerDisplayName",
                                                  "qualityTier",
                                                  "sendMilliseconds",
                                                  "sequence",
                                                  "source",
                                                  "streamCodec",
                                                  "streamID",
                                                  "timestamp",
                                                  "width",
                                                  "windowTitle"};
  EXPECT_EQ(keysAtDepth(json, 1), expectedOrder);
  for (int depth : {2, 3}) {
    const std::vector<std::string> nested = keysAtDepth(json, depth);
    // An empty list counts as sorted, so without this check the next one would pass even if
    // nothing were nested at this depth.
    EXPECT_FALSE(nested.empty()) << depth;
    EXPECT_TRUE(std::is_sorted(nested.begin(), nested.end())) << json;
  }
  // Bytes travel as padded base64: AAABZw== stands for 00 00 01 67.
  EXPECT_NE(json.find(R"("parameterSetSPS":"AAABZw==")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("source":"kivoBrowser")"), std::string::npos) << json;
  // The encoder escapes the slash, so the title "Docs / Home" appears with a backslash before it.
  EXPECT_NE(json.find(R"("windowTitle":"Docs \/ Home")"), std::string::npos) << json;
  EXPECT_EQ(decoded(json), header);
}

TEST(ScreenStreamFrameHeader, DecodingRefusesWhatTheRequiredFieldsCannotHold) {
  struct Case {
    const char* name;
    std::string json;
  };
  // Each object row departs from a decodable header only in the way its name says, so the refusal
  // can be pinned on that fault. Being optional does not excuse a bad value: an unknown source or
  // a number for isKeyframe fails the whole header, so a host that adds a source value breaks
  // decoding for companions that do not know it.
  const Case cases[] = {
      {"height missing", R"({"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1920})"},
      {"height null",
       R"({"height":null,"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1920})"},
      {"unknown mode", R"({"height":1,"mode":"window","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1920})"},
      {"unknown source, as from a newer host",
       R"({"height":1,"mode":"display","sequence":7,"source":"camera","timestamp":"2026-03-01T09:30:05Z","width":1})"},
      {"unknown browser action",
       R"({"browserAction":"zoom","height":1,"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1})"},
      {"sequence as text",
       R"({"height":1,"mode":"display","sequence":"7","timestamp":"2026-03-01T09:30:05Z","width":1})"},
      {"optional of the wrong type",
       R"({"height":1,"isKeyframe":1,"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05Z","width":1})"},
      {"timestamp as seconds", R"({"height":1,"mode":"display","sequence":7,"timestamp":794043005,"width":1})"},
      {"timestamp with a fraction",
       R"({"height":1,"mode":"display","sequence":7,"timestamp":"2026-03-01T09:30:05.5Z","width":1})"},
      {"timestamp not a date", R"({"height":1,"mode":"display","sequence":7,"timestamp":"yesterday","width":1})"},
      {"not an object", R"([1,2,3])"},
      {"empty text", ""},
  };
  for (const Case& c : cases) {
    // A failure here does not end the loop, so the row's name is needed to tell which case was
    // accepted.
    EXPECT_THROW(decoded(c.json), support::json::DecodingError) << c.name;
  }
}

TEST(ScreenStreamFrameHeader, OptionalKeysReadTolerantly) {
  // Null counts as absent for an optional field, unlike the null height refused above, and the
  // unknown key zoom is skipped. The spotlight key after width also shows that reading does not
  // depend on key order.
  const KivoScreenStreamFrameHeader nullSource = decoded(
      R"({"height":1080,"mode":"display","sequence":7,"source":null,"timestamp":"2026-03-01T09:30:05Z","width":1920,"zoom":3,"browserSpotlight":null})");
  EXPECT_EQ(nullSource, minimalHeader());

  const KivoScreenStreamFrameHeader browser = decoded(
      R"({"height":1080,"mode":"activeWindow","sequence":7,"source":"kivoBrowser","timestamp":"2026-03-01T09:30:05Z","width":1920})");
  EXPECT_EQ(browser.source, KivoLiveFrameSource::kivoBrowser);
  // A fresh header starts with mode display, so activeWindow can only have come from the text.
  EXPECT_EQ(browser.mode, KivoScreenStreamMode::activeWindow);
}

TEST(ScreenStreamFrameHeader, ParameterSetsKeepLeadingZerosAndEmptiness) {
  KivoScreenStreamFrameHeader header = minimalHeader();
  header.parameterSetSPS = support::Bytes(std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01});
  // Present but empty must stay distinct from absent, so this has to come back as an engaged
  // optional holding no bytes.
  header.parameterSetPPS = support::Bytes();
  const KivoScreenStreamFrameHeader back = decoded(encoded(header));
  // Stops the test if either set is lost, since dereferencing a disengaged optional below would be
  // undefined behaviour.
  ASSERT_TRUE(back.parameterSetSPS && back.parameterSetPPS);
  EXPECT_EQ(*back.parameterSetSPS, *header.parameterSetSPS);
  EXPECT_TRUE(back.parameterSetPPS->empty());
  EXPECT_EQ(back, header);
}

// Samples the fields where equality has to look inside a value, the nested spotlight and the byte
// strings; the remaining fields rest on the defaulted operator.
TEST(ScreenStreamFrameHeader, EqualityLooksAtEveryFieldIncludingTheSpotlight) {
  const KivoScreenStreamFrameHeader full = fullHeader();
  EXPECT_EQ(full, fullHeader());

  KivoScreenStreamFrameHeader withoutSpotlight = full;
  withoutSpotlight.browserSpotlight.reset();
  EXPECT_NE(full, withoutSpotlight);

  KivoScreenStreamFrameHeader otherSpotlight = full;
  // Relies on fullHeader setting a spotlight whose state is not denied; otherwise the two headers
  // would not differ.
  otherSpotlight.browserSpotlight->state = KivoBrowserSpotlightState::denied;
  EXPECT_NE(full, otherSpotlight);

  KivoScreenStreamFrameHeader otherBytes = full;
  otherBytes.parameterSetPPS->push_back(0);
  EXPECT_NE(full, otherBytes);

  // The two copies differ only in the SPS field, engaged but empty against disengaged, and an
  // engaged optional never equals a disengaged one.
  KivoScreenStreamFrameHeader emptyAgainstAbsent = full;
  emptyAgainstAbsent.parameterSetSPS = support::Bytes();
  KivoScreenStreamFrameHeader absent = full;
  absent.parameterSetSPS.reset();
  EXPECT_NE(emptyAgainstAbsent, absent);
}

// JSON has no notation for NaN or infinity, so encoding throws instead of writing a substitute.
// One such value makes the whole header unwritable: a rate divided by a zero interval, for
// example, has to be left absent or made finite before encoding.
TEST(ScreenStreamFrameHeader, NonFiniteNumbersCannotBeWritten) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    KivoScreenStreamFrameHeader header = minimalHeader();
    header.averageFramesPerSecond = bad;
    EXPECT_THROW(encoded(header), support::json::EncodingError);
  }
}

}  // namespace
}  // namespace kivo
