/*
 * Pins down how the stream state is built, encoded, decoded and compared. The tests start from two
 * JSON builders, one full record or a default state, change a few members and check the outcome as
 * JSON or through the record's own equality. They share only constant data, so they can run in any
 * order. A new field needs an entry in the full record, and the expected key count must rise with
 * it.
 */
#include "KivoProtocol/state/screen_stream_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;
using Status = KivoScreenStreamState::Status;

const support::Date kAt = support::Date::fromTimeIntervalSince1970(1746093600);

// The keys a decode cannot do without. The rate and the size already lie within bounds, so make
// called with the same values yields an equal state.
Value minimalState() {
  return Value(Value::Object{{"status", Value("streaming")},
                             {"permissionGranted", Value(true)},
                             {"mode", Value("display")},
                             {"targetFramesPerSecond", Value(30)},
                             {"maxDimension", Value(1280)},
                             {"frameCount", Value(0)}});
}

Value pictureInPicture() {
  return Value(
      Value::Object{{"availability", Value("available")}, {"isActive", Value(true)}, {"mode", Value("kivoStatus")}});
}

// Every one of the sixty fields present.
KivoScreenStreamState fullState() {
  // make takes the required values; the assignments below come after it and are therefore not
  // clamped. A number added there is stored exactly as written, even when out of bounds.
  KivoScreenStreamState s =
      KivoScreenStreamState::make(Status::streaming, true, KivoScreenStreamMode::activeWindow, 24, 1920, 1200);
  s.source = KivoLiveFrameSource::kivoBrowser;
  s.browserSessionID = "session";
  s.browserTabID = "tab";
  s.browserOrigin = "https://example.com";
  s.browserPageTitle = "Example";
  s.browserScrollProgress = 0.5;
  s.browserCanGoBack = true;
  s.browserCanGoForward = false;
  s.browserActionID = "action";
  s.browserAction = KivoBrowserAction::reload;
  s.browserSpotlight = KivoBrowserSpotlightSummary{"approval",
                                                   "action",
                                                   "Click",
                                                   "Buy",
                                                   std::nullopt,
                                                   "high",
                                                   std::nullopt,
                                                   std::nullopt,
                                                   "session",
                                                   "tab",
                                                   std::nullopt,
                                                   std::nullopt,
                                                   KivoBrowserSpotlightState::waiting,
                                                   kAt,
                                                   std::nullopt};
  s.streamID = "stream";
  s.renderedFrameStreamID = "stream";
  s.renderedFrameSequence = 1199;
  s.renderedFrameAt = kAt;
  s.activePeerDisplayName = "Phone";
  s.frameWidth = 1920;
  s.frameHeight = 1080;
  s.lastFrameAt = kAt;
  s.startedAt = kAt;
  s.captureLabel = "Safari";
  s.frontmostApp = "Safari";
  s.windowTitle = "Window";
  // The fractions used in this record, such as 23.5 and 22.25, are exact in binary, so a round
  // trip can be compared without a tolerance.
  s.averageFramesPerSecond = 23.5;
  s.deliveredFramesPerSecond = 22.25;
  s.lastFrameBytes = 70000;
  s.droppedFrameCount = 3;
  s.qualityTier = "high";
  s.fallbackReason = "none";
  s.encodeMilliseconds = 4.5;
  s.sendMilliseconds = 1.25;
  s.frameLatencyMilliseconds = 30.0;
  s.estimatedBytesPerSecond = 1.5e6;
  s.streamCodec = "jpeg";
  s.encoderMode = "software";
  s.payloadCodec = "jpeg";
  s.payloadContract = "v1";
  s.maxFramesPerSecond = 60;
  s.compressedVideoReady = false;
  s.governorLevel = "normal";
  s.effectiveMaxDimension = 1600;
  s.preferredCodec = "hevc";
  s.codecNegotiation = "fallback";
  s.hardwareEncodingAvailable = true;
  s.videoCodecStatus = "ok";
  s.commandOverlayStatus = "off";
  s.screenUnderstandingSummary = "A page";
  s.pendingRemoteCommandCount = 0;
  s.proofStatus = "ok";
  s.panicStatus = "armed";
  s.rollbackStatus = "none";
  s.pictureInPicture = KivoPictureInPictureState{KivoPictureInPictureState::Availability::temporarilyUnavailable, false,
                                                 KivoPictureInPictureMode::liveScreen, "busy"};
  s.lastPermissionCheckedAt = kAt;
  s.lastError = "none";
  return s;
}

TEST(ScreenStreamState, ConstructionClampsThreeNumbers) {
  struct Case {
    std::int64_t fps, dimension;
    std::optional<std::int64_t> maxFps, effective;
    std::int64_t storedFps, storedDimension;
    std::optional<std::int64_t> storedMaxFps;
  };
  // The columns follow Case: four inputs, then three expected results. In the second row 240 drops
  // to 120, 4096 stays because the size has no upper bound, and a present 0 rises to 1. The
  // effective sizes 100 and -1 lie below 320 yet must come out unchanged.
  const Case cases[] = {
      {0, 100, std::nullopt, 100, 1, 320, std::nullopt},
      {240, 4096, 0, 100, 120, 4096, 1},
      {-5, 320, 500, -1, 1, 320, 120},
      {60, 10000, 60, std::nullopt, 60, 10000, 60},
  };
  for (const Case& c : cases) {
    KivoScreenStreamState fields;
    fields.targetFramesPerSecond = c.fps;
    fields.maxDimension = c.dimension;
    fields.maxFramesPerSecond = c.maxFps;
    fields.effectiveMaxDimension = c.effective;
    fields.frameCount = -7;
    const auto made = KivoScreenStreamState::make(fields);
    EXPECT_EQ(made.targetFramesPerSecond, c.storedFps) << c.fps;
    EXPECT_EQ(made.maxDimension, c.storedDimension) << c.dimension;
    EXPECT_EQ(made.maxFramesPerSecond, c.storedMaxFps);
    EXPECT_EQ(made.effectiveMaxDimension, c.effective);
    EXPECT_EQ(made.frameCount, -7);
  }
}

// Construction would turn these inputs into 1, 320 and 120, so a clamp slipped into decoding would
// show in each of the three.
TEST(ScreenStreamState, DecodingKeepsNumbersAsReceived) {
  const auto decoded = decodeStateCache<KivoScreenStreamState>(
      withMember(withMember(withMember(minimalState(), "targetFramesPerSecond", Value(0)), "maxDimension", Value(10)),
                 "maxFramesPerSecond", Value(500)));
  EXPECT_EQ(decoded.targetFramesPerSecond, 0);
  EXPECT_EQ(decoded.maxDimension, 10);
  EXPECT_EQ(decoded.maxFramesPerSecond, 500);
}

TEST(ScreenStreamState, SmallestStateWritesSixKeys) {
  const auto made = KivoScreenStreamState::make(Status::streaming, true, KivoScreenStreamMode::display, 30, 1280, 0);
  // Absent optionals must leave no key at all; a null written in their place would make this
  // comparison fail.
  EXPECT_EQ(jsonObjectOf(made), minimalState());
  EXPECT_TRUE(decodeStateCache<KivoScreenStreamState>(minimalState()) == made);
}

TEST(ScreenStreamState, EveryFieldRoundTripsUnderEachCoder) {
  const auto full = fullState();
  // Each present field gives one key, and a nested record counts once whatever it contains.
  EXPECT_EQ(jsonObjectOf(full).asObject()->size(), 60u);
  expectRoundTrips(full);
  // Sorted keys, as the transport writes them: the split description still sorts across both halves.
  const std::string sorted = support::json::encode(full, wireEncoderSettings);
  EXPECT_LT(sorted.find("\"activePeerDisplayName\""), sorted.find("\"averageFramesPerSecond\""));
  // The struct declares browserAction before averageFramesPerSecond, so output in declaration
  // order would fail here. The closing quote in the search text keeps browserActionID from
  // matching.
  EXPECT_LT(sorted.find("\"averageFramesPerSecond\""), sorted.find("\"browserAction\""));
  EXPECT_LT(sorted.find("\"windowTitle\""), std::string::npos);
}

TEST(ScreenStreamState, DecodingFailures) {
  auto withPip = [](Value pip) { return withMember(minimalState(), "pictureInPicture", std::move(pip)); };
  struct Case {
    Value object;
    Kind kind;
    const char* path;
  };
  // A missing key, a null in a required field, an unknown enum text and a fraction for an integer
  // each have their own error kind. Enum texts match by case, so Streaming is refused where
  // streaming is accepted. Failures inside a nested record carry the outer key and a dot before
  // the inner one.
  const Case cases[] = {
      {withoutKey(minimalState(), "frameCount"), Kind::keyNotFound, "frameCount"},
      {withMember(minimalState(), "permissionGranted", Value()), Kind::valueNotFound, "permissionGranted"},
      {withMember(minimalState(), "status", Value("Streaming")), Kind::dataCorrupted, "status"},
      {withMember(minimalState(), "mode", Value("window")), Kind::dataCorrupted, "mode"},
      {withMember(minimalState(), "source", Value("browser")), Kind::dataCorrupted, "source"},
      {withMember(minimalState(), "browserAction", Value("refresh")), Kind::dataCorrupted, "browserAction"},
      {withMember(minimalState(), "frameWidth", Value(1.5)), Kind::typeMismatch, "frameWidth"},
      {withMember(minimalState(), "browserSpotlight", Value(Value::Object{})), Kind::keyNotFound,
       "browserSpotlight.approvalID"},
      {withPip(withoutKey(pictureInPicture(), "isActive")), Kind::keyNotFound, "pictureInPicture.isActive"},
      {withPip(withMember(pictureInPicture(), "availability", Value("Available"))), Kind::dataCorrupted,
       "pictureInPicture.availability"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsToDecodeAt<KivoScreenStreamState>(c.object, c.kind, c.path)) << c.path;
}

TEST(ScreenStreamState, NullOptionalsAndUnknownKeysReadAsAbsent) {
  const auto decoded = decodeStateCache<KivoScreenStreamState>(withMember(
      withMember(withMember(minimalState(), "browserAction", Value()), "lastError", Value()), "future", Value(1)));
  EXPECT_EQ(decoded.browserAction, std::nullopt);
  // Encoding again yields the six keys alone: the nulls are not written back and the unknown key
  // is lost.
  EXPECT_EQ(jsonObjectOf(decoded), minimalState());
  const auto pip = decodeStateCache<KivoPictureInPictureState>(withMember(pictureInPicture(), "lastError", Value()));
  EXPECT_EQ(jsonObjectOf(pip), pictureInPicture());
}

// JSON has no notation for NaN or infinity, so encoding throws instead of writing a substitute.
TEST(ScreenStreamState, NonFiniteStatisticFailsEncoding) {
  auto s = fullState();
  s.encodeMilliseconds = std::nan("");
  EXPECT_THROW((void)support::json::encode(s), support::json::EncodingError);
  s.encodeMilliseconds = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)support::json::encode(s), support::json::EncodingError);
}

TEST(ScreenStreamState, EqualityVisitsBothHalvesAndNestedRecords) {
  const auto a = fullState();
  auto b = a;
  EXPECT_TRUE(a == b);
  // lastError is declared in the derived struct and status in its base, so a comparison of one
  // half alone would miss one of these two changes.
  b.lastError = "other";
  EXPECT_FALSE(a == b);
  // Starting again from a leaves one difference at a time, so each inequality has a single cause.
  b = a;
  b.status = Status::failed;
  EXPECT_FALSE(a == b);
  b = a;
  b.browserSpotlight->risk = "low";
  EXPECT_FALSE(a == b);
  b = a;
  b.pictureInPicture->lastError = std::nullopt;
  EXPECT_FALSE(a == b);
  b = a;
  // The added bytes are a combining acute accent on the o, which makes it a different text.
  b.windowTitle = "Windo\xCC\x81w";
  EXPECT_FALSE(a == b);
  auto c = a, d = a;
  // Here the bytes differ but the text does not: the first accented letter is one code point, the
  // second an e followed by a combining accent, and the two are canonically equivalent.
  c.windowTitle = "caf\xC3\xA9";
  d.windowTitle = "cafe\xCC\x81";
  EXPECT_TRUE(c == d);
}

}  // namespace
}  // namespace kivo
