/*
 * Checks the JSON form and equality of the project context, the replay event and the evidence
 * pack. Three fixtures supply fully filled values; the tests convert them to a JSON value, change
 * or remove one key, and check the decoded result or the error's kind and path. The fixtures are
 * built afresh on each call, so a test can alter its copy without touching another.
 */
#include "KivoProtocol/receipts/replay_event.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

KivoReplayProjectContext fullContext() {
  return {.projectName = "Demo",
          .repoRoot = "/src/demo",
          .currentBranch = "main",
          .workingDirectory = "/src/demo/app",
          .likelyWorkArea = "build scripts",
          .stackHint = "swift",
          .packageManagerHint = "spm",
          .buildCommandHint = "swift build"};
}

// The literal JSON in the key order test repeats these values, so a change here must be made there
// too.
KivoReplayEvent sampleEvent() {
  return {.id = "e1",
          .runId = "run-1",
          .timestamp = Date::fromTimeIntervalSince1970(1'700'000'000),
          .type = KivoReplayEventType::verificationPassed,
          .title = "Verified",
          .shortDescription = "Build passed",
          .payload = {{"route", "local"}, {"status", "ok"}},
          .severity = KivoReplayEventSeverity::warning};
}

KivoReceiptVerifyEvidencePack fullPack() {
  return {.schemaVersion = 1,
          .verificationOutcome = "passed",
          .diffSummaryText = "+3 -1",
          .logExcerpt = "ok",
          .screenshotPath = "/tmp/shot.png",
          .screenshotHash = "abc",
          .attachedAt = Date::fromTimeIntervalSince1970(1'700'000'100)};
}

TEST(KivoReplayEventCoding, RoundTripUnderBothCoders) {
  expectRoundTrips(fullContext());
  // Covers the other extreme from the full context, where no optional field is set.
  expectRoundTrips(KivoReplayProjectContext{});
  expectRoundTrips(sampleEvent());
  KivoReplayEvent empty = sampleEvent();
  empty.payload.clear();
  expectRoundTrips(empty);
  expectRoundTrips(fullPack());
  // A negative version and an empty outcome are ordinary values: neither is treated as missing or
  // replaced.
  expectRoundTrips(KivoReceiptVerifyEvidencePack{.schemaVersion = -7, .verificationOutcome = ""});
}

TEST(KivoReplayProjectContextCoding, EmptyAndNullFieldsAreAbsent) {
  EXPECT_EQ(support::json::decode<KivoReplayProjectContext>("{}"), KivoReplayProjectContext{});
  EXPECT_EQ(support::json::encode(KivoReplayProjectContext{}), "{}");
  // Null decodes to an absent field, and encoding then leaves the key out instead of writing null
  // back.
  const auto nullRoot = fromValue<KivoReplayProjectContext>(replacing(toValue(fullContext()), {"repoRoot"}, Value()));
  EXPECT_EQ(nullRoot.repoRoot, std::nullopt);
  EXPECT_EQ(toValue(nullRoot).find("repoRoot"), nullptr);
  // Optional covers a missing key or null only; a number in a text field is still an error.
  EXPECT_TRUE(failsToDecode<KivoReplayProjectContext>(replacing(toValue(fullContext()), {"stackHint"}, Value(1)),
                                                      DecodingErrorKind::typeMismatch, "stackHint"));
}

TEST(KivoReplayEventCoding, TypeIsDottedAndEveryFieldRequired) {
  // Serves as the valid base for the rows below, so each failure comes from the one key that was
  // changed.
  const Value json = toValue(sampleEvent());
  EXPECT_EQ(*json.find("type")->asString(), "verification.passed");
  EXPECT_EQ(*json.find("severity")->asString(), "warning");
  EXPECT_EQ(fromValue<KivoReplayEvent>(replacing(json, {"type"}, Value("task.completed"))).type,
            KivoReplayEventType::taskCompleted);

  struct Case {
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // The expected kinds separate four faults: a missing key gives keyNotFound, null gives
  // valueNotFound, the wrong JSON type gives typeMismatch, and text that names no enumerator gives
  // dataCorrupted. Enum texts match exactly, so the C++ spelling "verificationPassed" and the
  // capitalized "Info" are both rejected. Errors inside the payload carry the nested path, as in
  // "payload.route".
  const Case cases[] = {
      {replacing(json, {"type"}, Value("verificationPassed")), DecodingErrorKind::dataCorrupted, "type"},
      {replacing(json, {"severity"}, Value("critical")), DecodingErrorKind::dataCorrupted, "severity"},
      {replacing(json, {"severity"}, Value("Info")), DecodingErrorKind::dataCorrupted, "severity"},
      {without(json, {"payload"}), DecodingErrorKind::keyNotFound, "payload"},
      {replacing(json, {"payload"}, Value()), DecodingErrorKind::valueNotFound, "payload"},
      {replacing(json, {"payload", "route"}, Value(3)), DecodingErrorKind::typeMismatch, "payload.route"},
      {replacing(json, {"payload"}, Value("route")), DecodingErrorKind::typeMismatch, "payload"},
      {without(json, {"shortDescription"}), DecodingErrorKind::keyNotFound, "shortDescription"},
      {replacing(json, {"runId"}, Value()), DecodingErrorKind::valueNotFound, "runId"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(failsToDecode<KivoReplayEvent>(c.json, c.kind, c.path)) << support::json::serialize(c.json);
  }
}

TEST(KivoReplayEventCoding, EmptyPayloadAndKeyOrder) {
  const Value json = toValue(sampleEvent());
  // An empty object is a valid payload, unlike a missing or null one, and it is written back as {}
  // and not left out.
  const auto empty = fromValue<KivoReplayEvent>(replacing(json, {"payload"}, Value(Value::Object{})));
  EXPECT_TRUE(empty.payload.empty());
  EXPECT_NE(support::json::encode(empty).find(R"("payload":{})"), std::string::npos);

  // The number counts seconds from 2001-01-01: 1700000000 - 978307200 = 721692800, the instant
  // used by the fixture. The payload keys come in the opposite order to the fixture's, which
  // std::map makes irrelevant by sorting them.
  const auto reordered = support::json::decode<KivoReplayEvent>(
      R"({"id":"e1","runId":"run-1","timestamp":721692800,"type":"verification.passed","title":"Verified",)"
      R"("shortDescription":"Build passed","payload":{"status":"ok","route":"local"},"severity":"warning"})");
  EXPECT_EQ(reordered, sampleEvent());
}

TEST(KivoReplayEventEquality, PayloadIsASetOfCanonicalPairs) {
  KivoReplayEvent decomposed = sampleEvent();
  // The key is six bytes here, with e followed by a combining accent, and five bytes in the
  // composed form below. A plain std::map comparison would call the two payloads different.
  decomposed.payload = {{"cafe\u0301", "re\u0301sume\u0301"}};
  KivoReplayEvent precomposed = sampleEvent();
  precomposed.payload = {{"caf\u00E9", "r\u00E9sum\u00E9"}};
  EXPECT_EQ(decomposed, precomposed);

  KivoReplayEvent otherValue = precomposed;
  // Canonical equivalence does not strip accents: "resume" and "résumé" remain different values.
  otherValue.payload = {{"caf\u00E9", "resume"}};
  EXPECT_NE(otherValue, precomposed);
  KivoReplayEvent extraKey = precomposed;
  // Two entries against one fail the size comparison before any normalizing, even though the added
  // value is empty.
  extraKey.payload.emplace("more", "");
  EXPECT_NE(extraKey, precomposed);
  KivoReplayEvent otherSeverity = sampleEvent();
  // Severity goes through the general field comparison, so this covers the path that payload
  // changes do not.
  otherSeverity.severity = KivoReplayEventSeverity::error;
  EXPECT_NE(otherSeverity, sampleEvent());
}

TEST(KivoReceiptVerifyEvidencePackCoding, VersionRequiredAnyValueKept) {
  const Value json = toValue(fullPack());
  EXPECT_TRUE(failsToDecode<KivoReceiptVerifyEvidencePack>(without(json, {"schemaVersion"}),
                                                           DecodingErrorKind::keyNotFound, "schemaVersion"));
  // Zero, an unfamiliar number and both 64-bit limits must come back unchanged, since decoding
  // accepts a version without judging it.
  for (const std::int64_t version : {std::int64_t{0}, std::int64_t{99}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(
        fromValue<KivoReceiptVerifyEvidencePack>(replacing(json, {"schemaVersion"}, Value(version))).schemaVersion,
        version);
  }
  EXPECT_FALSE(fromValue<KivoReceiptVerifyEvidencePack>(replacing(json, {"attachedAt"}, Value())).attachedAt);
  // This number is INT64_MAX + 1. It must be reported as corrupt data, neither wrapped to a
  // negative version nor called a type mismatch.
  EXPECT_TRUE(
      failsToDecode<KivoReceiptVerifyEvidencePack>(R"({"schemaVersion":9223372036854775808,"verificationOutcome":"x"})",
                                                   DecodingErrorKind::dataCorrupted, "schemaVersion"));
}

}  // namespace
}  // namespace kivo
