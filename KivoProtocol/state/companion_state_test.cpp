/*
 * Tests the companion snapshot as JSON: what decodes, what fails and at which path, what is
 * written back, and when two snapshots are equal. Small builders make valid objects, and tests
 * add, replace or drop a key to reach a case. An autonomy object without a heartbeat takes one
 * from the decoder's clock, so a helper pins that clock where the decoded result is compared.
 */
#include "KivoProtocol/state/companion_state.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

// Holds exactly the keys that must be present, so when a case built on it fails to decode, the
// cause is the key that the case changed.
Value required() {
  return Value(
      Value::Object{{"behavior", Value("idle")}, {"mood", Value(3)}, {"energy", Value(80)}, {"heartbeat", Value(60)}});
}

Value platform() {
  return Value(Value::Object{
      {"workspace", Value("app")},
      {"runningTools", Value(Value::Array{})},
      {"pendingApprovals", Value(Value::Array{})},
      {"syncStatus", Value("synced")},
      {"remoteConnection", Value(Value::Object{{"connectedClients", Value(0)}, {"sshSession", Value("")}})},
      {"performanceMode",
       Value(Value::Object{
           {"mode", Value("balanced")}, {"visualIntensity", Value(1.0)}, {"idleHeartbeatSeconds", Value(30)}})},
      {"visualState", Value("idle")},
      {"updatedAt", Value("2025-05-01T10:00:00Z")}});
}

// One minute after the `updatedAt` of autonomy(), so a heartbeat stamped from that field instead
// of the clock would be noticed.
const support::Date kClockTime = *support::parseISO8601("2025-05-01T10:00:00Z");

// Has no `heartbeat` key, so decoding it has to fill one in from the decoder's clock.
Value autonomy() {
  return Value(Value::Object{{"mode", Value("auto")},
                             {"headline", Value("Working")},
                             {"surfaces", Value(Value::Object{{"macVisible", Value(true)},
                                                              {"rarovaActive", Value(false)},
                                                              {"cliConnected", Value(false)},
                                                              {"hubConnected", Value(false)},
                                                              {"connectedPeers", Value(0)}})},
                             {"updatedAt", Value("2025-05-01T09:59:00Z")}});
}

// Decodes as the state cache does, with the decoder clock fixed at `now`.
KivoState decodeAt(const Value& object, support::Date now) {
  const support::ManualClock clock(now);
  support::json::DecoderSettings settings = KivoCodable::makeStateCacheDecoder();
  // The settings hold a pointer, not a copy, so `clock` must live until decoding has finished.
  settings.clock = &clock;
  return support::json::decode<KivoState>(support::json::serialize(object), settings);
}

KivoState fullState() {
  // Values are given by position, in the order KivoState declares its fields, so a field inserted
  // there shifts the ones after it. `pants` is left absent for the equality test to fill in.
  KivoState s{"coding",
              -1,
              100,
              72,
              KivoStateOutfit{"hat_cap", "shirt_hoodie", std::nullopt, "shoes_sneakers"},
              42,
              false,
              true,
              true,
              KivoVoiceRuntime{},
              true,
              15,
              "Mac",
              "steady",
              "Xcode",
              "Hello",
              "Building",
              "desk",
              "calm",
              "corner",
              "active",
              87,
              false,
              true,
              "Ollama",
              "Llama",
              false,
              true,
              "App",
              1200,
              "failing",
              2,
              5,
              decodeStateCache<KivoPlatformState>(platform()),
              decodeAt(withMember(required(), "autonomy", autonomy()), kClockTime).autonomy};
  // The dereferences are valid because a default runtime was put in `voice` above.
  s.voice->speaking = true;
  s.voice->voiceIdentity = std::string(KivoVoiceProfile::defaultID);
  return s;
}

// The snapshot's decoding rules, one row per case.
TEST(CompanionState, Decoding) {
  // `path` joins nested keys with dots, as in "outfit.hat". It is empty when the top-level value
  // itself has the wrong type, and is not read for rows that decode.
  struct Case {
    const char* name;
    Value object;
    std::optional<Kind> failure;  // none: decodes
    const char* path;
  };
  // Read the rows as contrasts. A missing required key is keyNotFound and a null one is
  // valueNotFound, while a null optional decodes. For energy, 1.5 is a typeMismatch, but 2^63, one
  // past the largest signed 64-bit value, is dataCorrupted. Unknown keys are accepted.
  const Case cases[] = {
      {"the four required keys", required(), std::nullopt, ""},
      {"no heartbeat", withoutKey(required(), "heartbeat"), Kind::keyNotFound, "heartbeat"},
      {"null heartbeat", withMember(required(), "heartbeat", Value()), Kind::valueNotFound, "heartbeat"},
      {"mood as digits", withMember(required(), "mood", Value("3")), Kind::typeMismatch, "mood"},
      {"behavior a number", withMember(required(), "behavior", Value(1)), Kind::typeMismatch, "behavior"},
      {"energy a fraction", withMember(required(), "energy", Value(1.5)), Kind::typeMismatch, "energy"},
      {"energy past 64 bits", withMember(required(), "energy", Value(std::uint64_t{1} << 63)), Kind::dataCorrupted,
       "energy"},
      {"battery null", withMember(required(), "battery", Value()), std::nullopt, ""},
      {"outfit empty", withMember(required(), "outfit", Value(Value::Object{})), std::nullopt, ""},
      {"outfit not an object", withMember(required(), "outfit", Value("hat_cap")), Kind::typeMismatch, "outfit"},
      {"outfit slot a number", withMember(required(), "outfit", Value(Value::Object{{"hat", Value(1)}})),
       Kind::typeMismatch, "outfit.hat"},
      {"voice empty", withMember(required(), "voice", Value(Value::Object{})), std::nullopt, ""},
      {"voice not an object", withMember(required(), "voice", Value(true)), Kind::typeMismatch, "voice"},
      {"unknown key", withMember(required(), "schemaVersion", Value(2)), std::nullopt, ""},
      {"platform", withMember(required(), "platform", platform()), std::nullopt, ""},
      {"platform without remoteConnection",
       withMember(required(), "platform", withoutKey(platform(), "remoteConnection")), Kind::keyNotFound,
       "platform.remoteConnection"},
      {"platform not an object", withMember(required(), "platform", Value(Value::Array{})), Kind::typeMismatch,
       "platform"},
      {"autonomy", withMember(required(), "autonomy", autonomy()), std::nullopt, ""},
      {"autonomy without headline", withMember(required(), "autonomy", withoutKey(autonomy(), "headline")),
       Kind::keyNotFound, "autonomy.headline"},
      {"autonomy with a bad list",
       withMember(required(), "autonomy", withMember(autonomy(), "recentJobs", Value(Value::Object{}))),
       Kind::typeMismatch, "autonomy.recentJobs"},
      {"autonomy not an object", withMember(required(), "autonomy", Value(1)), Kind::typeMismatch, "autonomy"},
      {"isMuted a string", withMember(required(), "isMuted", Value("true")), Kind::typeMismatch, "isMuted"},
      {"not an object", Value(Value::Array{}), Kind::typeMismatch, ""},
  };
  for (const Case& c : cases) {
    if (c.failure) {
      EXPECT_TRUE(failsToDecodeAt<KivoState>(c.object, *c.failure, c.path)) << c.name;
    } else {
      // Checks only that nothing is thrown; the decoded values are compared in the tests below.
      EXPECT_NO_THROW((void)decodeStateCache<KivoState>(c.object)) << c.name;
    }
  }
}

TEST(CompanionState, RequiredKeysOnlyWritesThemBack) {
  // Adds two keys that must leave no trace: a null optional and one that KivoState does not know.
  const auto state =
      decodeStateCache<KivoState>(withMember(withMember(required(), "battery", Value()), "schemaVersion", Value(2)));
  EXPECT_EQ(state.battery, std::nullopt);
  EXPECT_TRUE(state == (KivoState{.behavior = "idle", .mood = 3, .energy = 80, .heartbeat = 60}));
  // Equality with the four-key object shows that absent fields are left out rather than written as
  // null, and that the unknown key is not kept.
  EXPECT_EQ(jsonObjectOf(state), required());
}

TEST(CompanionState, EmptyOutfitAndVoiceArePresentAndWrittenAsEmptyObjects) {
  const auto bare = decodeStateCache<KivoState>(required());
  // An empty object is not the same as a missing key: it decodes to a present value, which makes
  // the snapshot unequal to `bare` and has to be written as `{}` again.
  for (const char* key : {"outfit", "voice"}) {
    const Value object = withMember(required(), key, Value(Value::Object{}));
    const auto state = decodeStateCache<KivoState>(object);
    EXPECT_FALSE(state == bare) << key;
    EXPECT_EQ(jsonObjectOf(state), object) << key;
  }
  const auto speaking =
      decodeStateCache<KivoState>(withMember(required(), "voice", Value(Value::Object{{"speaking", Value(true)}})));
  // The expected value is a default runtime with one field changed, so keys left out of the JSON
  // have to take their defaults.
  KivoVoiceRuntime expected;
  expected.speaking = true;
  EXPECT_EQ(speaking.voice, expected);
}

TEST(CompanionState, EveryFieldRoundTripsUnderEachCoder) {
  const auto full = fullState();
  // KivoState has 35 fields and absent ones are not written, so this fails if fullState leaves one
  // unset.
  EXPECT_EQ(jsonObjectOf(full).asObject()->size(), 35u);
  expectRoundTrips(full);
  const std::string wire = support::json::encode(full, wireEncoderSettings);
  EXPECT_TRUE(support::json::decode<KivoState>(wire, wireDecoderSettings) == full);
}

TEST(CompanionState, EqualityComparesEveryField) {
  const auto a = fullState();
  auto b = a;
  EXPECT_TRUE(a == b);
  // Each change starts from a fresh copy of `a`, so one difference at a time has to be noticed,
  // including those inside nested values.
  b.autonomy->headline = "Resting";
  EXPECT_FALSE(a == b);
  b = a;
  // The heartbeat stays quiet and only its time moves, by one second, so the nested date has to
  // take part in the comparison.
  b.autonomy->heartbeat = KivoAutonomyHeartbeatState::quiet(kClockTime.addingTimeInterval(1));
  EXPECT_FALSE(a == b);
  b = a;
  b.outfit->pants = "pants_jeans";
  EXPECT_FALSE(a == b);
  b = a;
  b.platform->runningTools.push_back("git");
  EXPECT_FALSE(a == b);
  b = a;
  b.voice->muted = false;
  EXPECT_FALSE(a == b);
  b = a;
  // `isMuted` is false in `a`, so this shows that absent and false are different values.
  b.isMuted = std::nullopt;
  EXPECT_FALSE(a == b);
  auto c = a, d = a;
  // C3 A9 is the accented letter as one code point, while CC 81 below is a combining accent after
  // a plain "e". The two are canonically equivalent in Unicode, so the snapshots are equal
  // although their bytes differ.
  c.bubbleText = "caf\xC3\xA9";
  d.bubbleText = "cafe\xCC\x81";
  EXPECT_TRUE(c == d);
}

TEST(CompanionState, NestedAutonomyDefaultsReadTheDecoderClock) {
  const Value object = withMember(required(), "autonomy", autonomy());
  const KivoState first = decodeAt(object, kClockTime);
  // ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(first.autonomy);
  EXPECT_EQ(first.autonomy->heartbeat, KivoAutonomyHeartbeatState::quiet(kClockTime));
  EXPECT_TRUE(decodeAt(object, kClockTime) == first);
  // The same JSON decoded a minute later gives an unequal snapshot, so comparing two decodes of
  // such a text needs the same clock for both.
  EXPECT_FALSE(decodeAt(object, kClockTime.addingTimeInterval(60)) == first);
  // Once written, the stamped heartbeat travels with the snapshot.
  const std::string wire = support::json::encode(first, wireEncoderSettings);
  // Holds although the wire decoder's clock is not pinned here, because the heartbeat is now in
  // the text and needs no default.
  EXPECT_TRUE(support::json::decode<KivoState>(wire, wireDecoderSettings) == first);
}

TEST(CompanionState, OutfitOnItsOwn) {
  const auto outfit =
      decodeStateCache<KivoStateOutfit>(Value(Value::Object{{"hat", Value("hat_wizard")}, {"cape", Value("x")}}));
  // "cape" is not a slot, so it is ignored, and slots missing from the JSON stay absent.
  EXPECT_EQ(outfit, (KivoStateOutfit{"hat_wizard", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(support::json::encode(outfit), R"({"hat":"hat_wizard"})");
  // With no slot set the result is still an object, which is what lets an empty outfit survive
  // inside a snapshot.
  EXPECT_EQ(support::json::encode(KivoStateOutfit{}), "{}");
}

}  // namespace
}  // namespace kivo
