/*
 * Checks the JSON form of the proof: one sample is turned into a Value, changed key by key and
 * decoded again, with an unknown key added, a key removed or a key set to null.
 */
#include "KivoProtocol/contracts/execution_authorization_proof.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// The epoch is negative and issuedAt has a half second, so a round trip that lost the sign or the
// fraction would not compare equal.
KivoExecutionAuthorizationProof sampleProof() {
  return {.planID = uuid("0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8"),
          .issuedAt = support::Date::fromTimeIntervalSinceReferenceDate(754'000'000.5),
          .expiresAt = support::Date::fromTimeIntervalSinceReferenceDate(754'000'600),
          .nonce = uuid("33333333-4444-4555-8666-777777777777"),
          .sessionEpoch = -3,
          .signature = "c2ln"};
}

TEST(KivoExecutionAuthorizationProofCoding, RoundTripsWithExactlySixKeys) {
  const Value json = toValue(sampleProof());
  EXPECT_EQ(json.asObject()->size(), 6u);
  // A date on a whole second reads back as an integer.
  EXPECT_EQ(*json.find("expiresAt")->asInt64(), 754'000'600);
  EXPECT_EQ(fromValue<KivoExecutionAuthorizationProof>(replacing(json, {"extra"}, Value(1))), sampleProof());
}

TEST(KivoExecutionAuthorizationProofCoding, EveryKeyIsRequired) {
  const Value json = toValue(sampleProof());
  for (std::string_view key : {"planID", "issuedAt", "expiresAt", "nonce", "sessionEpoch", "signature"}) {
    EXPECT_TRUE(
        failsToDecode<KivoExecutionAuthorizationProof>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    // Value() is a JSON null, which is reported apart from an absent key.
    EXPECT_TRUE(failsToDecode<KivoExecutionAuthorizationProof>(replacing(json, {key}, Value()),
                                                               DecodingErrorKind::valueNotFound, key));
  }
}

}  // namespace
}  // namespace kivo
