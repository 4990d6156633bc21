/*
 * Tests the JSON form and the equality of invocations and artifacts. Sample values are encoded and
 * decoded again, then altered one field or fragment at a time to show which keys are required, how
 * each failure is reported and how exactly key names must match.
 */
#include "KivoProtocol/operator/capability_invocation.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoCapabilityInvocationCoding, RoundTripsAndLeavesAbsentOptionalsOut) {
  expectRoundTrips(sampleInvocation());
  // Clearing every optional field leaves just the required keys. The expected text below fixes
  // their order, and shows dates written as plain numbers.
  KivoCapabilityInvocation bare = sampleInvocation();
  bare.toolId.reset();
  bare.detail.reset();
  bare.startedAt.reset();
  bare.verificationSummary.reset();
  expectRoundTrips(bare);
  EXPECT_EQ(support::json::encode(bare),
            R"({"id":"inv-1","capabilityId":"terminal.run","category":"terminal","title":"make test",)"
            R"("state":"running","summary":"Running","updatedAt":780000030,"artifactCount":2})");
  EXPECT_NE(bare, sampleInvocation());
}

TEST(KivoCapabilityInvocationCoding, DecodingFailures) {
  // The base text comes from the encoder, so each fragment to be replaced must match its output to
  // the letter; otherwise find returns npos and replace throws std::out_of_range.
  const std::string json = support::json::encode(sampleInvocation());
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = json;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string json;
    DecodingErrorKind kind;
    std::string_view path;
  };
  // The first row removes the comma along with artifactCount to keep the JSON valid, and shows
  // that the key is required although the struct starts it at 0. A number for state is reported as
  // corrupted data, a number for the text field toolId as a type mismatch.
  const Case cases[] = {
      {replaced(R"(,"artifactCount":2)", ""), DecodingErrorKind::keyNotFound, "artifactCount"},
      {replaced(R"("updatedAt":780000030)", R"("updatedAt":null)"), DecodingErrorKind::valueNotFound, "updatedAt"},
      {replaced(R"("state":"running")", R"("state":"Running")"), DecodingErrorKind::dataCorrupted, "state"},
      {replaced(R"("state":"running")", R"("state":4)"), DecodingErrorKind::dataCorrupted, "state"},
      {replaced(R"("artifactCount":2)", R"("artifactCount":"2")"), DecodingErrorKind::typeMismatch, "artifactCount"},
      {replaced(R"("toolId":"shell")", R"("toolId":7)"), DecodingErrorKind::typeMismatch, "toolId"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsAt<KivoCapabilityInvocation>(c.json, c.kind, c.path));
  // Null is accepted for an optional field and leaves it empty, while the same null for updatedAt
  // fails above.
  EXPECT_FALSE(
      support::json::decode<KivoCapabilityInvocation>(replaced(R"("detail":"step 2 of 3")", R"("detail":null)"))
          .detail);
}

TEST(KivoCapabilityArtifactCoding, SourceKeysMatchTheirExactLetterCase) {
  expectRoundTrips(sampleArtifact());
  // Both source keys are deliberately written in the wrong letter case. They are treated as
  // unknown keys, so decoding succeeds and the two fields stay empty. The made-up kind is kept as
  // text.
  const auto artifact = support::json::decode<KivoCapabilityArtifact>(
      R"({"id":"a","kind":"never-seen-kind","title":"t","sourceInvocationID":"inv-1",)"
      R"("sourceReceiptId":"r-1","createdAt":5})");
  EXPECT_EQ(artifact.kind, "never-seen-kind");
  EXPECT_FALSE(artifact.sourceInvocationId);
  EXPECT_FALSE(artifact.sourceReceiptID);
  const std::string encoded = support::json::encode(sampleArtifact());
  EXPECT_NE(encoded.find(R"("sourceInvocationId":"inv-1")"), std::string::npos);
  EXPECT_NE(encoded.find(R"("sourceReceiptID":"rcpt-1")"), std::string::npos);
  EXPECT_TRUE(failsAt<KivoCapabilityArtifact>(R"({"id":"a","kind":"k","title":"t"})", DecodingErrorKind::keyNotFound,
                                              "createdAt"));

  KivoCapabilityArtifact later = sampleArtifact();
  // Changing the creation time alone is enough to make two artifacts unequal.
  later.createdAt = later.createdAt.addingTimeInterval(1);
  EXPECT_NE(later, sampleArtifact());
}

}  // namespace
}  // namespace kivo
