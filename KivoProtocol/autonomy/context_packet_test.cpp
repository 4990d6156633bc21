/*
 * Checks that a context packet tolerates a bad trace or date, while a bad list, item or standalone
 * trace is an error. Builder functions give filled-in records, which the tests turn into JSON
 * values and damage in one place. Tolerant cases go through decodePacket, which fixes the clock so
 * that the fallback date is predictable. Failing cases go through failsToDecode with the error
 * kind and key path expected.
 */
#include "KivoProtocol/autonomy/context_packet.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

// Has to differ from kStamp, or a test could not tell the clock fallback from a date that was
// read. This value falls in November 2023, kStamp in January 2025.
const Date kClockTime = Date::fromTimeIntervalSince1970(1'700'000'000);
const Date kStamp = *support::parseISO8601("2025-01-31T12:00:00Z");

// Priority, required, size and reason all differ from the struct's defaults, so losing one of them
// in coding makes the round trip fail.
KivoContextAllocationItem item(std::string id, KivoContextAllocationDisposition disposition) {
  return {.id = std::move(id),
          .source = KivoContextSource::handoff,
          .priority = 3,
          .required = true,
          .estimatedCharacters = 120,
          .disposition = disposition,
          .reason = "fits"};
}

// The trace claims five included items, but its list holds one included and one that did not fit.
// Its round trip would fail if decoding began to check the counts against the list.
KivoContextAllocationTrace trace() {
  return {.characterBudget = 1000,
          .usedCharacters = 120,
          .includedCount = 5,  // disagrees with the items on purpose
          .excludedCount = 0,
          .deduplicatedCount = 0,
          .truncatedCount = 0,
          .requiredUnfitCount = 1,
          .items = {item("i1", KivoContextAllocationDisposition::included),
                    item("i2", KivoContextAllocationDisposition::requiredUnfit)}};
}

KivoAutonomyContextPacket packet() {
  return {.activeContext = {"task: fix"},
          .supportingContext = {"repo: demo"},
          .archiveContext = {},
          .allocationTrace = trace(),
          .generatedAt = kStamp};
}

// Decodes under the given date form with a fixed clock.
KivoAutonomyContextPacket decodePacket(std::string_view json,
                                       support::json::DateForm dates = support::json::DateForm::secondsSince2001) {
  // The settings hold only a pointer to the clock, so the clock must outlive the decode call. It
  // is static and const, and calls share it.
  static const support::ManualClock clock(kClockTime);
  support::json::DecoderSettings settings;
  settings.dates = dates;
  settings.clock = &clock;
  return support::json::decode<KivoAutonomyContextPacket>(json, settings);
}

TEST(KivoAutonomyContextPacketCoding, RoundTrips) {
  expectRoundTrips(packet());
  KivoAutonomyContextPacket bare = packet();
  // An absent trace has to stay absent, not come back as an empty one.
  bare.allocationTrace.reset();
  expectRoundTrips(bare);
  expectRoundTrips(trace());
}

TEST(KivoAutonomyContextPacketCoding, EmptyObjectTakesEmptyListsAndTheClockTime) {
  const KivoAutonomyContextPacket empty = decodePacket("{}");
  EXPECT_EQ(empty, (KivoAutonomyContextPacket{.activeContext = {},
                                              .supportingContext = {},
                                              .archiveContext = {},
                                              .allocationTrace = std::nullopt,
                                              .generatedAt = kClockTime}));
  // The empty lists are written out as [], while the absent trace writes no key. The date is
  // produced by the same encoder, so the test does not depend on how numbers are spelled.
  EXPECT_EQ(support::json::encode(empty),
            R"({"activeContext":[],"supportingContext":[],"archiveContext":[],"generatedAt":)" +
                support::json::encode(kClockTime) + "}");
  // archiveContext is left out here, so null and missing keys are mixed in one input and must give
  // the same packet as no keys at all.
  const KivoAutonomyContextPacket nulls =
      decodePacket(R"({"activeContext":null,"supportingContext":null,"allocationTrace":null,"generatedAt":null})");
  EXPECT_EQ(nulls, empty);
}

TEST(KivoAutonomyContextPacketCoding, ABadTraceIsDroppedAndTheListsKept) {
  const Value json = toValue(packet());
  // The array is copied and changed in the copy, because `json` has to stay intact for the last
  // check of this test.
  Value::Array hyphenated = *json.find("allocationTrace")->find("items")->asArray();
  // The raw value has an underscore, so the hyphen makes one item unreadable, and that one item
  // costs the whole trace.
  hyphenated[1] = replacing(hyphenated[1], {"disposition"}, Value("required-unfit"));
  const Value badTraces[] = {
      without(json, {"allocationTrace", "requiredUnfitCount"}),
      replacing(json, {"allocationTrace", "items"}, Value(hyphenated)),
      replacing(json, {"allocationTrace"}, Value("trace")),
      replacing(json, {"allocationTrace", "usedCharacters"}, Value(1.5)),
  };
  for (const Value& bad : badTraces) {
    const KivoAutonomyContextPacket decoded = decodePacket(support::json::serialize(bad));
    EXPECT_FALSE(decoded.allocationTrace) << support::json::serialize(bad);
    EXPECT_EQ(decoded.activeContext, packet().activeContext);
    EXPECT_EQ(decoded.supportingContext, packet().supportingContext);
    // The date is read after the trace, so this shows that dropping a trace does not end the
    // reading early.
    EXPECT_EQ(decoded.generatedAt, kStamp);
  }
  // Without this check, a reader that dropped good traces too would pass the loop above.
  EXPECT_EQ(decodePacket(support::json::serialize(json)).allocationTrace, trace());
}

TEST(KivoAutonomyContextPacketCoding, OnlyAMistypedListFailsThePacket) {
  const Value json = toValue(packet());
  struct Case {
    Value input;
    DecodingErrorKind kind;
    const char* path;
  };
  // In the second row the path is built in two steps: the list decoder reports [1] for the number
  // after the good string, and readLines puts the key in front. The other rows fail as whole
  // values, so their path is the key alone.
  const Case cases[] = {
      {replacing(json, {"supportingContext"}, Value("x")), DecodingErrorKind::typeMismatch, "supportingContext"},
      {replacing(json, {"activeContext"}, Value(Value::Array{Value("a"), Value(3)})), DecodingErrorKind::typeMismatch,
       "activeContext[1]"},
      {replacing(json, {"archiveContext"}, Value(4)), DecodingErrorKind::typeMismatch, "archiveContext"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyContextPacket>(c.input, c.kind, c.path)) << c.path;
  }
  // The packet itself is not an object here, and no key lies above it, so the path is empty.
  EXPECT_TRUE(failsToDecode<KivoAutonomyContextPacket>(std::string_view("[]"), DecodingErrorKind::typeMismatch, ""));
}

TEST(KivoAutonomyContextPacketCoding, GeneratedAtFallsBackToWholeSecondTextThenTheClock) {
  using support::json::DateForm;
  struct Case {
    // Raw JSON that is spliced into the object, so strings carry their own quotes and true or 12.5
    // can be given as they are.
    const char* generatedAt;
    DateForm form;
    Date expected;
  };
  // Under secondsSince2001 a string is not a date, so whole-second text is read by the second
  // step, and 13:00 at +01:00 is the same instant as 12:00 UTC. The number 12.5 is a date in that
  // form only; under iso8601 it ends at the clock. The half second survives just under
  // iso8601Milliseconds, where the first step accepts it; in the other rows both steps refuse it.
  const Case cases[] = {
      {R"("2025-01-31T12:00:00Z")", DateForm::secondsSince2001, kStamp},
      {R"("2025-01-31T13:00:00+01:00")", DateForm::secondsSince2001, kStamp},
      {R"("2025-01-31T12:00:00.5Z")", DateForm::secondsSince2001, kClockTime},
      {R"("soon")", DateForm::secondsSince2001, kClockTime},
      {"true", DateForm::secondsSince2001, kClockTime},
      {"12.5", DateForm::secondsSince2001, Date::fromTimeIntervalSinceReferenceDate(12.5)},
      {"12.5", DateForm::iso8601, kClockTime},
      {R"("2025-01-31T12:00:00Z")", DateForm::iso8601, kStamp},
      {R"("2025-01-31T12:00:00.5Z")", DateForm::iso8601Milliseconds, kStamp.addingTimeInterval(0.5)},
      {R"("2025-01-31T12:00:00.5Z")", DateForm::iso8601, kClockTime},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"generatedAt":)") + c.generatedAt + "}";
    EXPECT_EQ(decodePacket(json, c.form).generatedAt, c.expected) << c.generatedAt;
  }
}

TEST(KivoContextAllocationCoding, StrictItemsAndTraces) {
  const Value json = toValue(item("i1", KivoContextAllocationDisposition::requiredUnfit));
  const auto decoded = fromValue<KivoContextAllocationItem>(json);
  EXPECT_EQ(decoded.source, KivoContextSource::handoff);
  EXPECT_EQ(decoded.disposition, KivoContextAllocationDisposition::requiredUnfit);
  // Raw values are matched with their case, so Handoff is not handoff.
  EXPECT_TRUE(failsToDecode<KivoContextAllocationItem>(replacing(json, {"source"}, Value("Handoff")),
                                                       DecodingErrorKind::dataCorrupted, "source"));
  // The same missing count only drops the trace when it sits inside a packet: the tolerance lives
  // in the packet's reader, not in the trace's own.
  EXPECT_TRUE(failsToDecode<KivoContextAllocationTrace>(without(toValue(trace()), {"requiredUnfitCount"}),
                                                        DecodingErrorKind::keyNotFound, "requiredUnfitCount"));
  EXPECT_EQ(fromValue<KivoContextAllocationTrace>(toValue(trace())), trace());
  // A round trip cannot notice a changed spelling, since writer and reader would change together.
  // These lists pin the text, so renaming a raw value means changing it here too.
  expectRawValues<KivoContextSource>(
      {"system", "task", "job", "workspace", "model", "approval", "watcher", "activity", "history", "handoff"});
  expectRawValues<KivoContextAllocationDisposition>(
      {"included", "excluded", "deduplicated", "truncated", "required_unfit"});
}

}  // namespace
}  // namespace kivo
