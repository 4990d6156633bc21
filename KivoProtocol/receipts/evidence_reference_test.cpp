/*
 * Checks the receipt vocabulary and the JSON coding and equality of the evidence reference, task
 * and workspace. A minimal reference with only required fields is the base, and the full one adds
 * the three optional texts to it. Coding tests edit the encoded form one key at a time or decode
 * short literals, while equality tests change one field of a copy and compare it with an unchanged
 * reference.
 */
#include "KivoProtocol/receipts/evidence_reference.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

// Sets exactly the ten required fields, which the key count below relies on. The update lies 60
// seconds after the creation.
KivoReceiptEvidenceReference minimalReference() {
  return {.schemaVersion = 1,
          .receiptID = "receipt-1",
          .runID = "run-1",
          .bundlePath = "/tmp/receipts/run-1",
          .receiptJSONPath = "/tmp/receipts/run-1/receipt.json",
          .verificationStatus = KivoReceiptEvidenceVerificationStatus::partiallyVerified,
          .changedFileCount = 3,
          .commandCount = 2,
          .createdAt = Date::fromTimeIntervalSince1970(1'700'000'000),
          .updatedAt = Date::fromTimeIntervalSince1970(1'700'000'060)};
}

KivoReceiptEvidenceReference fullReference() {
  KivoReceiptEvidenceReference reference = minimalReference();
  reference.verificationSummary = "2 of 3 checks";
  reference.ciStatus = "green";
  // Set but empty, so the round trip also shows that an empty text does not turn into an absent
  // one.
  reference.unreadableReason = "";
  return reference;
}

TEST(KivoReceiptVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoReceiptRiskLevel>({"chat", "read_only", "low", "medium", "high", "unknown"});
  expectRawValues<KivoReceiptApprovalState>({"not_required", "pending", "approved", "denied", "blocked", "unknown"});
  expectRawValues<KivoReceiptEvidenceVerificationStatus>(
      {"verified", "partially_verified", "failed", "blocked", "unverified"});
  expectRawValues<KivoReceiptEvidenceAvailability>({"available", "unavailable", "unreadable"});
  // These three are enumerator spellings; the JSON words use underscores.
  EXPECT_FALSE(fromRawValue<KivoReceiptRiskLevel>("readOnly"));
  EXPECT_FALSE(fromRawValue<KivoReceiptEvidenceVerificationStatus>("partiallyVerified"));
  EXPECT_FALSE(fromRawValue<KivoReceiptApprovalState>("notRequired"));
}

TEST(KivoReceiptEvidenceReferenceCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(minimalReference());
  expectRoundTrips(fullReference());
  expectRoundTrips(KivoReceiptEvidenceTask{.title = "Fix the build", .prompt = "please", .intent = "fix"});
  expectRoundTrips(KivoReceiptEvidenceWorkspace{.repoRoot = "/r", .workingDirectory = "/r/s", .branch = "main"});
}

TEST(KivoReceiptEvidenceReferenceCoding, MinimalReferenceWritesTenKeys) {
  const Value json = toValue(minimalReference());
  // Thirteen fields less the three unset optionals leaves ten keys.
  EXPECT_EQ(json.asObject()->size(), 10u);
  for (const char* key : {"verificationSummary", "ciStatus", "unreadableReason"}) EXPECT_EQ(json.find(key), nullptr);
  EXPECT_EQ(fromValue<KivoReceiptEvidenceReference>(json), minimalReference());
}

TEST(KivoReceiptEvidenceReferenceCoding, DecodingCases) {
  const Value json = toValue(fullReference());
  // The same ten keys the minimal reference writes; dropping any one of them must fail at that
  // key.
  for (const char* key : {"schemaVersion", "receiptID", "runID", "bundlePath", "receiptJSONPath", "verificationStatus",
                          "changedFileCount", "commandCount", "createdAt", "updatedAt"}) {
    EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceReference>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
  }
  // Builds the expected value by changing the version alone, which shows that an unfamiliar
  // version leaves the other fields as they were.
  KivoReceiptEvidenceReference future = fullReference();
  future.schemaVersion = 99;
  EXPECT_EQ(fromValue<KivoReceiptEvidenceReference>(replacing(json, {"schemaVersion"}, Value(99))), future);
  // Zero must survive as a given value and not be treated as missing.
  EXPECT_EQ(fromValue<KivoReceiptEvidenceReference>(replacing(json, {"commandCount"}, Value(0))).commandCount, 0);
  // Negative counts pass through unchanged, so readers cannot assume a count is at least zero.
  EXPECT_EQ(fromValue<KivoReceiptEvidenceReference>(replacing(json, {"changedFileCount"}, Value(-1))).changedFileCount,
            -1);
  // The type is right but the word is not in the table, so the kind is dataCorrupted.
  EXPECT_TRUE(
      failsToDecode<KivoReceiptEvidenceReference>(replacing(json, {"verificationStatus"}, Value("partiallyVerified")),
                                                  DecodingErrorKind::dataCorrupted, "verificationStatus"));
  // A fraction does not fit the integer field and is neither cut to 2 nor rounded to 3.
  EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceReference>(replacing(json, {"commandCount"}, Value(2.5)),
                                                          DecodingErrorKind::typeMismatch, "commandCount"));
}

TEST(KivoReceiptEvidenceTaskAndWorkspace, EmptyObjectIsAWorkspaceButNotATask) {
  // With all three fields optional, `{}` decodes to a default workspace, and that workspace
  // encodes to `{}` again.
  EXPECT_EQ(support::json::decode<KivoReceiptEvidenceWorkspace>("{}"), KivoReceiptEvidenceWorkspace{});
  EXPECT_EQ(support::json::encode(KivoReceiptEvidenceWorkspace{}), "{}");
  // The same text fails for a task, because the title has no decoding default.
  EXPECT_TRUE(failsToDecode<KivoReceiptEvidenceTask>("{}", DecodingErrorKind::keyNotFound, "title"));
  // The null prompt and the missing intent both end up unset, so the result equals a task built
  // from its title alone.
  EXPECT_EQ(support::json::decode<KivoReceiptEvidenceTask>(R"({"title":"t","prompt":null})"),
            KivoReceiptEvidenceTask{.title = "t"});
  // Being optional does not excuse a wrong type.
  EXPECT_TRUE(
      failsToDecode<KivoReceiptEvidenceWorkspace>(R"({"branch":7})", DecodingErrorKind::typeMismatch, "branch"));
}

TEST(KivoReceiptEvidenceReferenceEquality, InstantsPresenceAndCanonicalTexts) {
  KivoReceiptEvidenceReference later = minimalReference();
  // One second is enough to make two references differ.
  later.updatedAt = later.updatedAt.addingTimeInterval(1);
  EXPECT_NE(later, minimalReference());
  KivoReceiptEvidenceReference emptyReason = minimalReference();
  // Unset against empty: both carry no characters, yet they are not equal.
  emptyReason.unreadableReason = "";
  EXPECT_NE(emptyReason, minimalReference());
  KivoReceiptEvidenceReference decomposed = minimalReference();
  // The last letter is e plus U+0301 here and the single U+00E9 below, so the paths are equal as
  // text although their bytes differ.
  decomposed.bundlePath = "/tmp/cafe\u0301";
  KivoReceiptEvidenceReference precomposed = minimalReference();
  precomposed.bundlePath = "/tmp/caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);
}

}  // namespace
}  // namespace kivo
