/*
 * Pins the JSON form of the cancellation summary: round trips through the plain codec and the wire
 * coder, which keys may be missing, the range of the generation number and what equality tells
 * apart. Two builders feed the cases, one setting every field and the other only the required
 * texts, so the remaining fields show their defaults. Failed decodes are checked by error kind and
 * by key, so a change in either shows up here.
 */
#include "KivoProtocol/autonomy/run_cancellation_summary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

KivoRunCancellationSummary fullSummary() {
  return {.taskID = "task-1",
          .runID = "run-1",
          .stepID = "step-2",
          .generation = 3,
          .requestID = "cancel-9",
          .requester = "user",
          .reason = "stopped from the menu",
          .posture = "cooperative",
          .requestedAt = support::Date::fromTimeIntervalSinceReferenceDate(700'000'000.0),
          .observedAt = support::Date::fromTimeIntervalSinceReferenceDate(700'000'001.0),
          .terminalAt = support::Date::fromTimeIntervalSinceReferenceDate(700'000'002.0)};
}

// Leaves generation at its default 0 and the optionals empty, which is the smallest summary that
// still encodes to a decodable object.
KivoRunCancellationSummary minimalSummary() {
  KivoRunCancellationSummary summary;
  summary.runID = "run-1";
  summary.requestID = "cancel-9";
  summary.posture = "cooperative";
  return summary;
}

TEST(KivoRunCancellationSummaryCoding, RoundTripsUnderBothCoders) {
  for (const KivoRunCancellationSummary& summary : {fullSummary(), minimalSummary()}) {
    EXPECT_EQ(support::json::decode<KivoRunCancellationSummary>(support::json::encode(summary)), summary);
    EXPECT_EQ(decodeWire<KivoRunCancellationSummary>(encodeWire(summary)), summary);
  }
  // Empty optionals are left out rather than written as null, while generation appears even at its
  // default 0.
  EXPECT_EQ(support::json::encode(minimalSummary()),
            R"({"runID":"run-1","generation":0,"requestID":"cancel-9","posture":"cooperative"})");
}

TEST(KivoRunCancellationSummaryCoding, OptionalKeysMayGoRequiredOnesMayNot) {
  const Value json = toValue(fullSummary());
  for (const char* key : {"taskID", "stepID", "requester", "reason", "requestedAt", "observedAt", "terminalAt"}) {
    EXPECT_NO_THROW(fromValue<KivoRunCancellationSummary>(without(json, {key}))) << key;
    EXPECT_NO_THROW(fromValue<KivoRunCancellationSummary>(replacing(json, {key}, Value()))) << key;
  }
  for (const char* key : {"runID", "generation", "requestID", "posture"}) {
    // The two failures stay distinct: an absent key is keyNotFound, a null is valueNotFound. The
    // default 0 of generation in the struct does not make its key optional in JSON.
    EXPECT_TRUE(failsToDecode<KivoRunCancellationSummary>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(failsToDecode<KivoRunCancellationSummary>(replacing(json, {key}, Value()),
                                                          DecodingErrorKind::valueNotFound, key));
  }
}

TEST(KivoRunCancellationSummaryCoding, GenerationIsASigned64BitInteger) {
  // The number is spliced in as raw text so that a case can carry values an int64 cannot hold, or
  // a quoted string.
  const auto generation = [](std::string_view number) {
    return R"({"runID":"r","generation":)" + std::string(number) + R"(,"requestID":"q","posture":"p"})";
  };
  EXPECT_EQ(support::json::decode<KivoRunCancellationSummary>(generation("9223372036854775807")).generation, INT64_MAX);
  EXPECT_EQ(support::json::decode<KivoRunCancellationSummary>(generation("-4")).generation, -4);
  // One past INT64_MAX is still an integer, so it fails as dataCorrupted; a fraction or a quoted
  // number fails as typeMismatch.
  EXPECT_TRUE(failsToDecode<KivoRunCancellationSummary>(generation("9223372036854775808"),
                                                        DecodingErrorKind::dataCorrupted, "generation"));
  EXPECT_TRUE(
      failsToDecode<KivoRunCancellationSummary>(generation("1.5"), DecodingErrorKind::typeMismatch, "generation"));
  EXPECT_TRUE(
      failsToDecode<KivoRunCancellationSummary>(generation(R"("3")"), DecodingErrorKind::typeMismatch, "generation"));
}

TEST(KivoRunCancellationSummaryEquality, PresenceInstantsAndCanonicalTexts) {
  KivoRunCancellationSummary emptyReason = minimalSummary();
  // An empty text is a present value and must not compare equal to an absent one.
  emptyReason.reason = "";
  EXPECT_NE(emptyReason, minimalSummary());
  KivoRunCancellationSummary later = fullSummary();
  later.terminalAt = later.terminalAt->addingTimeInterval(0.001);
  EXPECT_NE(later, fullSummary());
  KivoRunCancellationSummary decomposed = fullSummary();
  // "e" plus U+0301 and the single U+00E9 differ in bytes but are canonically equivalent, so the
  // summaries must be equal.
  decomposed.reason = "stopped from the cafe\u0301";
  KivoRunCancellationSummary precomposed = fullSummary();
  precomposed.reason = "stopped from the caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);
}

}  // namespace
}  // namespace kivo
