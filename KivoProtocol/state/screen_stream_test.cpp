/*
 * Checks the screen stream request from construction through JSON to comparison, along with the
 * raw texts and titles of its enums. One helper builds a request through make, so its numbers are
 * clamped; the other builds bare JSON, the route for numbers that decoding must leave alone. Tests
 * that vary a field start from one of the two.
 */
#include "KivoProtocol/state/screen_stream.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

// Only the three clamped numbers vary. The opt-in stays absent so that tests can tell absent from
// false.
KivoScreenStreamRequest request(std::int64_t fps, std::int64_t dimension, std::int64_t maxFps) {
  return KivoScreenStreamRequest::make(KivoScreenStreamMode::activeWindow, KivoLiveFrameSource::kivoBrowser, "tab-1",
                                       fps, dimension, "hevc", true, "labels", "jpeg", maxFps, std::nullopt);
}

Value minimalRequest() {
  return Value(Value::Object{{"mode", Value("display")},
                             {"targetFramesPerSecond", Value(30)},
                             {"maxDimension", Value(1280)},
                             {"allowHardwareEncoding", Value(false)},
                             {"requestedMaxFramesPerSecond", Value(60)}});
}

TEST(ScreenStreamVocabulary, RawValuesAndTitles) {
  EXPECT_EQ(support::json::rawValue(KivoScreenStreamMode::display), "display");
  EXPECT_EQ(support::json::rawValue(KivoScreenStreamMode::activeWindow), "activeWindow");
  // Lookup respects case and reports an unknown text as nullopt; during a decode the same miss
  // becomes an error.
  EXPECT_EQ(support::json::fromRawValue<KivoScreenStreamMode>("ActiveWindow"), std::nullopt);
  EXPECT_EQ(support::json::rawValue(KivoLiveFrameSource::kivoBrowser), "kivoBrowser");
  EXPECT_EQ(title(KivoLiveFrameSource::screen), "Mac Screen");
  EXPECT_EQ(shortTitle(KivoLiveFrameSource::screen), "Screen");
  EXPECT_EQ(title(KivoLiveFrameSource::kivoBrowser), "Rilo Browser");
  EXPECT_EQ(shortTitle(KivoLiveFrameSource::kivoBrowser), "Browser");
}

TEST(ScreenStreamRequest, ConstructionClampsFrameRatesAndDimension) {
  // Pairs of given and stored rate. Both ends of the range, 1 and 120, must pass unchanged. Each
  // pair is tried on the target rate and on the maximum rate, with the other held at 30, so a
  // clamp missing from one of them is noticed.
  const std::pair<std::int64_t, std::int64_t> rates[] = {{0, 1}, {-5, 1}, {1, 1}, {120, 120}, {500, 120}};
  for (const auto& [given, stored] : rates) {
    EXPECT_EQ(request(given, 1280, 30).targetFramesPerSecond, stored) << given;
    EXPECT_EQ(request(30, 1280, given).requestedMaxFramesPerSecond, stored) << given;
  }
  // 4096 is kept because the size has only a lower bound.
  const std::pair<std::int64_t, std::int64_t> dimensions[] = {{100, 320}, {320, 320}, {4096, 4096}};
  for (const auto& [given, stored] : dimensions) EXPECT_EQ(request(30, given, 30).maxDimension, stored) << given;
  EXPECT_EQ(request(30, 1280, 30).browserTabID, "tab-1");
}

TEST(ScreenStreamRequest, DecodingKeepsNumbersAsSent) {
  const auto decoded = decodeStateCache<KivoScreenStreamRequest>(
      withMember(withMember(withMember(minimalRequest(), "targetFramesPerSecond", Value(0)), "maxDimension", Value(10)),
                 "requestedMaxFramesPerSecond", Value(500)));
  EXPECT_EQ(decoded.targetFramesPerSecond, 0);
  EXPECT_EQ(decoded.maxDimension, 10);
  EXPECT_EQ(decoded.requestedMaxFramesPerSecond, 500);
}

TEST(ScreenStreamRequest, ResolvedSource) {
  // The minimal request has no source key, so the first check exercises the fallback.
  auto r = decodeStateCache<KivoScreenStreamRequest>(minimalRequest());
  EXPECT_EQ(r.resolvedSource(), KivoLiveFrameSource::screen);
  r.source = KivoLiveFrameSource::kivoBrowser;
  EXPECT_EQ(r.resolvedSource(), KivoLiveFrameSource::kivoBrowser);
}

TEST(ScreenStreamRequest, WritesRequiredKeysAndOnlyPresentOptionals) {
  const auto minimal = decodeStateCache<KivoScreenStreamRequest>(minimalRequest());
  EXPECT_EQ(jsonObjectOf(minimal), minimalRequest());
  auto optIn = minimal;
  // An optional that holds false is present, so it must be written; only an absent one leaves out
  // its key.
  optIn.hardwareVideoOptIn = false;
  EXPECT_EQ(jsonObjectOf(optIn), withMember(minimalRequest(), "hardwareVideoOptIn", Value(false)));
  expectRoundTrips(request(30, 1280, 60));
  expectRoundTrips(optIn);
}

TEST(ScreenStreamRequest, DecodingFailures) {
  struct Case {
    Value object;
    Kind kind;
    const char* path;
  };
  // Decoding does not convert between types: the text 30 is refused for a number, and yes for a
  // boolean.
  const Case cases[] = {
      {withoutKey(minimalRequest(), "allowHardwareEncoding"), Kind::keyNotFound, "allowHardwareEncoding"},
      {withMember(minimalRequest(), "maxDimension", Value()), Kind::valueNotFound, "maxDimension"},
      {withMember(minimalRequest(), "targetFramesPerSecond", Value("30")), Kind::typeMismatch, "targetFramesPerSecond"},
      {withMember(minimalRequest(), "mode", Value("Display")), Kind::dataCorrupted, "mode"},
      {withMember(minimalRequest(), "mode", Value("window")), Kind::dataCorrupted, "mode"},
      {withMember(minimalRequest(), "source", Value("browser")), Kind::dataCorrupted, "source"},
      {withMember(minimalRequest(), "hardwareVideoOptIn", Value("yes")), Kind::typeMismatch, "hardwareVideoOptIn"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsToDecodeAt<KivoScreenStreamRequest>(c.object, c.kind, c.path)) << c.path;
}

TEST(ScreenStreamRequest, NullOptionalsAndUnknownKeysReadAsAbsent) {
  const auto decoded = decodeStateCache<KivoScreenStreamRequest>(
      withMember(withMember(minimalRequest(), "source", Value()), "schemaVersion", Value(3)));
  EXPECT_EQ(decoded.source, std::nullopt);
  // The unknown schemaVersion is dropped on decoding, so encoding does not bring it back.
  EXPECT_EQ(jsonObjectOf(decoded), minimalRequest());
}

TEST(ScreenStreamRequest, EqualityComparesTextsCanonically) {
  auto a = request(30, 1280, 60), b = a;
  // Both spellings of the accented letter are canonically equivalent though their bytes differ, so
  // the requests are equal until the opt-in sets absent against false.
  a.preferredCodec = "caf\xC3\xA9";
  b.preferredCodec = "cafe\xCC\x81";
  EXPECT_TRUE(a == b);
  b.hardwareVideoOptIn = false;
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace kivo
