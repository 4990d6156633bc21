/*
 * Exercises the transcript state, its entries and the context usage value: coding through the JSON
 * and wire coders, refusal of malformed input, and the token arithmetic with its texts. entry and
 * fullState supply well-filled samples, and the refusal cases are each made from such a sample by
 * one edit. Constructors normalise numbers while decoding and direct assignment do not, so tests
 * that need a raw value default-construct and assign fields, or decode an edited Value.
 */
#include "KivoProtocol/artifacts/chat_transcript.h"

#include <gtest/gtest.h>

#include <limits>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Largest count, used to force the addition and the fraction to their upper bound.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Fills the fields that the sparse entry of the round-trip test leaves out, so both presence and
// absence of a key get coded. Only the id varies, which keeps two entries in one state
// distinguishable.
KivoChatTranscriptEntry entry(std::string id) {
  return {.id = std::move(id),
          .sessionID = "s1",
          .sessionTitle = "Release",
          .role = "assistant",
          .text = "Done.",
          .createdAt = Date::fromTimeIntervalSinceReferenceDate(700'000'000),
          .sourceSurface = "mac",
          .requestID = "q1",
          .sourcePeerID = "peer",
          .executionState = "ran",
          .verification = "passed",
          .actionTitle = "Build",
          .receiptID = "rc",
          .mediaArtifactIDs = std::vector<std::string>{"img1"}};
}

// The counts 12 and 10 stand beside just two entries on purpose: the counts are stored
// independently of how many recent entries are carried.
KivoChatTranscriptState fullState() {
  return KivoChatTranscriptState("s1", "Release", 12, 10, true, KivoChatContextUsage(1234, 8000, 128'000, true),
                                 {entry("e1"), entry("e2")}, Date::fromTimeIntervalSinceReferenceDate(700'000'001));
}

TEST(KivoChatTranscriptCoding, RoundTripsUnderBothCoders) {
  KivoChatTranscriptState bare("s", "", 0, 0, false, std::nullopt, {}, Date());
  // Resetting the session gives an absent optional, which must vanish from the JSON text below
  // rather than appear as null.
  bare.activeSessionID.reset();
  // createdAt is left at its default, the reference date, and is therefore written as 0. The empty
  // text is a value, not an absence, so its key stays.
  KivoChatTranscriptEntry sparse{.id = "e", .sessionTitle = "t", .role = "user", .text = "", .sourceSurface = "cli"};
  bare.recentEntries.push_back(sparse);
  for (const KivoChatTranscriptState& state : {fullState(), bare}) {
    EXPECT_EQ(support::json::decode<KivoChatTranscriptState>(support::json::encode(state)), state);
    EXPECT_EQ(decodeWire<KivoChatTranscriptState>(encodeWire(state)), state);
  }
  // Compares the whole text, so key order is pinned too. The session id and the context usage are
  // absent and get no key, while the empty title, the zeros and false are written.
  EXPECT_EQ(support::json::encode(bare),
            R"({"activeSessionTitle":"","totalMessageCount":0,"indexedMessageCount":0,"searchable":false,)"
            R"("recentEntries":[{"id":"e","sessionTitle":"t","role":"user","text":"","createdAt":0,)"
            R"("sourceSurface":"cli"}],"updatedAt":0})");
}

TEST(KivoChatTranscriptCoding, RefusalsCarryKindAndPath) {
  const Value json = toValue(fullState());
  const Value oneEntry = toValue(entry("e"));
  // The path is the dotted coding path the error must carry, with array positions counted from
  // zero.
  struct Case {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // Each case breaks one place in a valid value, so the error can only come from there. A removed
  // key gives keyNotFound, null under a required key gives valueNotFound and a wrong type gives
  // typeMismatch. In the third case the first entry is intact and the second lacks its title,
  // hence index 1.
  const std::vector<Case> cases = {
      {without(json, {"recentEntries"}), DecodingErrorKind::keyNotFound, "recentEntries"},
      {replacing(json, {"searchable"}, Value()), DecodingErrorKind::valueNotFound, "searchable"},
      {replacing(json, {"recentEntries"}, Value(Value::Array{oneEntry, without(oneEntry, {"sessionTitle"})})),
       DecodingErrorKind::keyNotFound, "recentEntries[1].sessionTitle"},
      {without(json, {"contextUsage", "estimatedTokens"}), DecodingErrorKind::keyNotFound,
       "contextUsage.estimatedTokens"},
      {replacing(json, {"contextUsage", "capacityIsInputLimit"}, Value("yes")), DecodingErrorKind::typeMismatch,
       "contextUsage.capacityIsInputLimit"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(failsToDecode<KivoChatTranscriptState>(cases[i].json, cases[i].kind, cases[i].path)) << i;
  }
  // Null under this optional key is read as absent and the key is dropped on the next encoding, so
  // such input does not round-trip to the same text.
  const auto decoded = fromValue<KivoChatTranscriptEntry>(replacing(oneEntry, {"mediaArtifactIDs"}, Value()));
  EXPECT_FALSE(decoded.mediaArtifactIDs.has_value());
  EXPECT_EQ(support::json::encode(decoded).find("mediaArtifactIDs"), std::string::npos);
}

TEST(KivoChatTranscriptState, ConstructorClampsCountsDecodingDoesNot) {
  const KivoChatTranscriptState built(std::nullopt, "t", -2, -1, false, KivoChatContextUsage(), {}, Date());
  EXPECT_EQ(built.totalMessageCount, 0);
  EXPECT_EQ(built.indexedMessageCount, 0);
  // The encoded total is 0 after clamping; putting -2 in its place and decoding gives -2 back.
  // Code that receives a decoded state must therefore expect negative counts.
  const auto decoded = fromValue<KivoChatTranscriptState>(replacing(toValue(built), {"totalMessageCount"}, Value(-2)));
  EXPECT_EQ(decoded.totalMessageCount, -2);
}

// The estimate is the byte count divided by three, rounded up: 4 bytes give 2. Counting characters
// would fail on the last line, where one emoji takes 4 bytes and so costs 2, while the two-byte
// letter costs 1.
TEST(KivoChatContextUsage, EstimateCountsUTF8BytesInThirdsRoundedUp) {
  EXPECT_EQ(KivoChatContextUsage::estimate(""), 0);
  EXPECT_EQ(KivoChatContextUsage::estimate("abc"), 1);
  EXPECT_EQ(KivoChatContextUsage::estimate("abcd"), 2);
  EXPECT_EQ(KivoChatContextUsage::estimate("\u00e9"), 1);
  EXPECT_EQ(KivoChatContextUsage::estimate("\U0001F600"), 2);
}

TEST(KivoChatContextUsage, NormalisesAndAddsWithoutOverflowing) {
  // A negative estimate becomes 0, while a capacity or window below 1 becomes absent, since a
  // limit of zero says nothing usable. The next check shows that 1 is the smallest limit kept.
  EXPECT_EQ(KivoChatContextUsage(-3, 0, -1, std::nullopt),
            KivoChatContextUsage(0, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(KivoChatContextUsage(5, 1, 1, false).capacityTokens, 1);
  const KivoChatContextUsage usage(100, 200, std::nullopt, true);
  // A negative addend counts as nothing, so the estimate can grow but not shrink by this call.
  EXPECT_EQ(usage.addingEstimatedTokens(-10).estimatedTokens, 100);
  EXPECT_EQ(usage.addingEstimatedTokens(5).estimatedTokens, 105);
  // Two steps below overflow plus 5 must stop at the maximum; plain signed addition would be
  // undefined behaviour here.
  EXPECT_EQ(
      KivoChatContextUsage(kMax - 1, std::nullopt, std::nullopt, std::nullopt).addingEstimatedTokens(5).estimatedTokens,
      kMax);
  // Assigning the fields bypasses the constructor. Adding 0 still returns a normalised value: -40
  // becomes 0 and both limits become absent.
  KivoChatContextUsage decoded;
  decoded.estimatedTokens = -40;
  decoded.capacityTokens = 0;
  decoded.publishedModelWindowTokens = -1;
  EXPECT_EQ(decoded.addingEstimatedTokens(0), KivoChatContextUsage(0, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(usage.estimatedTokens, 100);  // the receiver is left alone
}

TEST(KivoChatContextUsage, FractionAndPercentageLabel) {
  struct Case {
    std::int64_t tokens;
    std::optional<std::int64_t> capacity;
    std::optional<double> fraction;
    const char* label;
  };
  // The fraction is held between 0 and 1 and is absent without a positive capacity, which the
  // label shows as a dash. The label rounds halves up: 25 of 1000 is 2.5% and reads 3%, where
  // rounding to even would give 2%. Likewise 199 of 200 is 99.5% and already reads 100%.
  const Case cases[] = {
      {50, 200, 0.25, "25%"},
      {300, 200, 1.0, "100%"},
      {1, 200, 0.005, "1%"},
      {199, 200, 0.995, "100%"},
      {25, 1000, 0.025, "3%"},
      {0, 200, 0.0, "0%"},
      {50, std::nullopt, std::nullopt, "\u2014"},
      {50, 0, std::nullopt, "\u2014"},
      {-40, 100, 0.0, "0%"},
      {kMax, 1, 1.0, "100%"},
  };
  for (const Case& c : cases) {
    KivoChatContextUsage usage;  // set directly, as a decoded value may be
    usage.estimatedTokens = c.tokens;
    usage.capacityTokens = c.capacity;
    // Doubles are compared exactly; this holds because dividing, say, 199 by 200 yields the same
    // double as the literal 0.995.
    EXPECT_EQ(usage.fraction(), c.fraction) << c.tokens;
    EXPECT_EQ(usage.percentageLabel(), c.label) << c.tokens;
  }
}

TEST(KivoChatContextUsage, DetailHasThreeForms) {
  // Shared ending of the forms with a known capacity. The leading space joins it to the sentence
  // before.
  const std::string tail =
      " This estimates retained conversation and saved context; provider instructions, tools and attachments can "
      "use additional space. Provider-reported limits can vary by route.";
  EXPECT_EQ(KivoChatContextUsage(1234, 8000, 128'000, true).detail("en_US"),
            "About 1,234 of 8,000 input tokens. Model catalog limit: 128,000 tokens." + tail);
  // The catalog sentence is left out when the window equals the capacity, as it would repeat the
  // same number. The wording is "input" only when the flag is true; false and absent both give
  // "context".
  EXPECT_EQ(KivoChatContextUsage(1234, 8000, 8000, false).detail("en_US"),
            "About 1,234 of 8,000 context tokens." + tail);
  EXPECT_EQ(KivoChatContextUsage(1234, 8000, std::nullopt, std::nullopt).detail("en_US"),
            "About 1,234 of 8,000 context tokens." + tail);
  // Without a capacity the flag has no effect: although it is true, the text says "context
  // tokens".
  EXPECT_EQ(KivoChatContextUsage(12345, std::nullopt, 128'000, true).detail("en_US"),
            "About 12,345 context tokens. Model catalog limit: 128,000 tokens; this route's active capacity has not "
            "been reported. Provider instructions, tools and attachments can use additional space.");
  EXPECT_EQ(KivoChatContextUsage(7, std::nullopt, std::nullopt, std::nullopt).detail("en_US"),
            "About 7 context tokens. This route has not reported its context capacity. Provider instructions, tools "
            "and attachments can use additional space.");
  // Raw values again: the negative estimate is shown as 0, but the zero window is printed as it
  // stands because it differs from the capacity.
  KivoChatContextUsage decoded;
  decoded.estimatedTokens = -5;
  decoded.capacityTokens = 8000;
  decoded.publishedModelWindowTokens = 0;
  EXPECT_EQ(decoded.detail("en_US"), "About 0 of 8,000 context tokens. Model catalog limit: 0 tokens." + tail);
  // A capacity of 0 counts as not reported. The zero window is then ignored as well, so the text
  // equals the one with nothing reported.
  decoded.capacityTokens = 0;
  EXPECT_EQ(decoded.detail("de_DE"), KivoChatContextUsage(0, {}, {}, {}).detail("de_DE"));
  // The locale changes the digit grouping alone; the sentence stays English.
  EXPECT_EQ(KivoChatContextUsage(1234, 8000, {}, {}).detail("de_DE"), "About 1.234 of 8.000 context tokens." + tail);
}

}  // namespace
}  // namespace kivo
