/*
 * Checks the JSON form, computed identities and equality of the changed file, command summary and
 * evidence sidecar records. Fixtures give a fully filled command and sidecar, and tests alter one
 * field at a time, either in the JSON value or in the struct. Identity and equality are tested
 * apart because two records may share an identity and still be unequal.
 */
#include "KivoProtocol/receipts/replay_records.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

KivoReplayCommandSummary fullCommand() {
  return {.command = "swift build",
          .workingDirectory = "/tmp/repo",
          .exitCode = 1,
          .timestamp = Date::fromTimeIntervalSince1970(1'700'000'000.0)};
}

KivoReplayEvidenceSidecar fullSidecar() {
  return {.id = "sidecar-1",
          .kind = "log",
          .label = "Build log",
          .summary = "12 warnings",
          .path = "logs/build.txt",
          .url = "https://example.invalid/log",
          .verificationStatus = KivoReplayVerificationStatus::passed,
          .createdAt = Date::fromTimeIntervalSince1970(1'700'000'100.0),
          .source = "xcodebuild"};
}

TEST(KivoReplayRecordsCoding, RoundTripUnderBothCoders) {
  expectRoundTrips(KivoReplayChangedFile{.path = "README.md", .operation = "modified"});
  // Empty texts are valid contents for both required fields; only a missing or null key is
  // refused.
  expectRoundTrips(KivoReplayChangedFile{.path = "", .operation = ""});
  expectRoundTrips(fullCommand());
  expectRoundTrips(KivoReplayCommandSummary{.command = "ls", .timestamp = Date::fromTimeIntervalSince1970(5)});
  expectRoundTrips(fullSidecar());
  expectRoundTrips(KivoReplayEvidenceSidecar{.id = "s", .kind = "k", .label = "l"});
}

TEST(KivoReplayCommandSummaryCoding, MinimalSummaryWritesTwoKeys) {
  const KivoReplayCommandSummary minimal{.command = "ls", .timestamp = Date::fromTimeIntervalSinceReferenceDate(10)};
  // The plain encoder writes the date as seconds since 2001-01-01, so ten seconds after that
  // instant is 10. The unset directory and exit code leave no keys behind.
  EXPECT_EQ(support::json::encode(minimal), R"({"command":"ls","timestamp":10})");
  // The wire encoder writes the same instant as UTC text, so the two forms differ only in the
  // timestamp.
  EXPECT_EQ(encodeWire(minimal), R"({"command":"ls","timestamp":"2001-01-01T00:00:10Z"})");
}

TEST(KivoReplayCommandSummaryCoding, ExitCodeIsASigned32BitInteger) {
  const Value json = toValue(fullCommand());
  struct Case {
    Value exitCode;
    std::optional<std::int32_t> expected;
  };
  // The rows hold both 32-bit limits, zero, a negative code and null. The minimum is written as
  // -2147483647 - 1 because 2147483648 does not fit a 32-bit int literal. Zero must stay distinct
  // from null, which means that no exit code is recorded.
  for (const Case& c : {Case{Value(std::int64_t{2147483647}), 2147483647}, Case{Value(-2147483647 - 1), INT32_MIN},
                        Case{Value(0), 0}, Case{Value(-1), -1}, Case{Value(), std::nullopt}}) {
    const auto summary = fromValue<KivoReplayCommandSummary>(replacing(json, {"exitCode"}, c.exitCode));
    EXPECT_EQ(summary.exitCode, c.expected);
    expectRoundTrips(summary);
  }
  EXPECT_EQ(fromValue<KivoReplayCommandSummary>(without(json, {"exitCode"})).exitCode, std::nullopt);
  // One above the 32-bit maximum is a number of the right type with a value that does not fit,
  // hence dataCorrupted; the text "1" below is the wrong type and is not parsed into a number.
  EXPECT_TRUE(failsToDecode<KivoReplayCommandSummary>(replacing(json, {"exitCode"}, Value(std::int64_t{2147483648})),
                                                      DecodingErrorKind::dataCorrupted, "exitCode"));
  EXPECT_TRUE(failsToDecode<KivoReplayCommandSummary>(replacing(json, {"exitCode"}, Value("1")),
                                                      DecodingErrorKind::typeMismatch, "exitCode"));
  // The timestamp has no fallback, so leaving it out is an error, unlike leaving out the exit
  // code.
  EXPECT_TRUE(failsToDecode<KivoReplayCommandSummary>(without(json, {"timestamp"}), DecodingErrorKind::keyNotFound,
                                                      "timestamp"));
  EXPECT_TRUE(failsToDecode<KivoReplayCommandSummary>(replacing(json, {"command"}, Value()),
                                                      DecodingErrorKind::valueNotFound, "command"));
}

TEST(KivoReplayEvidenceSidecarCoding, LabelRequiredAndStatusClosed) {
  // Three keys are enough for a sidecar; the six optional fields stay unset.
  const auto minimal = support::json::decode<KivoReplayEvidenceSidecar>(R"({"id":"s","kind":"k","label":"l"})");
  EXPECT_EQ(minimal, (KivoReplayEvidenceSidecar{.id = "s", .kind = "k", .label = "l"}));
  const Value json = toValue(fullSidecar());
  EXPECT_TRUE(
      failsToDecode<KivoReplayEvidenceSidecar>(without(json, {"label"}), DecodingErrorKind::keyNotFound, "label"));
  EXPECT_EQ(
      fromValue<KivoReplayEvidenceSidecar>(replacing(json, {"verificationStatus"}, Value("failed"))).verificationStatus,
      KivoReplayVerificationStatus::failed);
  EXPECT_EQ(fromValue<KivoReplayEvidenceSidecar>(without(json, {"verificationStatus"})).verificationStatus,
            std::nullopt);
  // The kind is free text, but the status must match a known enumerator: "verified" is refused and
  // does not turn into an absent status.
  EXPECT_TRUE(failsToDecode<KivoReplayEvidenceSidecar>(replacing(json, {"verificationStatus"}, Value("verified")),
                                                       DecodingErrorKind::dataCorrupted, "verificationStatus"));
}

TEST(KivoReplayRecordsIdentity, ComputedAndNeverWritten) {
  // The whole-second time keeps its ".0", which is part of the identity text; dropping it would
  // change every such id.
  EXPECT_EQ(fullCommand().id(), "1700000000.0:swift build");
  KivoReplayCommandSummary quarter = fullCommand();
  // A quarter second is exact in binary, so the expected text has no rounding digits. It also
  // shows that fractions of a second separate two runs of one command.
  quarter.timestamp = Date::fromTimeIntervalSince1970(1'700'000'000.25);
  EXPECT_EQ(quarter.id(), "1700000000.25:swift build");
  // Only members named in the describe list reach the JSON, and id() is not among them.
  EXPECT_EQ(toValue(fullCommand()).find("id"), nullptr);

  // The path alone is the identity, so two operations on one file share an id, while equality also
  // looks at the operation.
  const KivoReplayChangedFile modified{.path = "a.txt", .operation = "modified"};
  const KivoReplayChangedFile removed{.path = "a.txt", .operation = "removed"};
  EXPECT_EQ(modified.id(), removed.id());
  EXPECT_NE(modified, removed);
}

TEST(KivoReplayRecordsEquality, CanonicalTextsExactInstantsAndPresence) {
  KivoReplayCommandSummary decomposed = fullCommand();
  // The accent is a separate combining character here and part of the letter below; the bytes
  // differ, but the texts are canonically equivalent.
  decomposed.command = "open cafe\u0301.txt";
  KivoReplayCommandSummary precomposed = fullCommand();
  precomposed.command = "open caf\u00E9.txt";
  EXPECT_EQ(decomposed, precomposed);

  KivoReplayCommandSummary later = fullCommand();
  // Instants are compared without tolerance, so a single microsecond is enough to make the records
  // unequal.
  later.timestamp = later.timestamp.addingTimeInterval(1e-6);
  EXPECT_NE(later, fullCommand());

  KivoReplayEvidenceSidecar emptySource = fullSidecar();
  // An empty source is a present value and must not compare equal to an absent one, though both
  // hold no text.
  emptySource.source = "";
  KivoReplayEvidenceSidecar noSource = fullSidecar();
  noSource.source.reset();
  EXPECT_NE(emptySource, noSource);
}

}  // namespace
}  // namespace kivo
