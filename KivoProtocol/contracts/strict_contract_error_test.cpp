/*
 * Checks the error's two promises: the exact description text of each case, and equality that
 * looks at the case together with its version or payload.
 */
#include "KivoProtocol/contracts/strict_contract_error.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;

TEST(StrictContractError, DescriptionsAreFixedTexts) {
  EXPECT_STREQ(Error::unsupportedSchemaVersion(2).what(), "unsupported execution checkpoint schema version 2");
  // A negative version is printed with its sign; the factory does not judge the number.
  EXPECT_STREQ(Error::unsupportedSchemaVersion(-7).what(), "unsupported execution checkpoint schema version -7");
  EXPECT_STREQ(Error::unknownKey("extra").what(), "unknown execution checkpoint key extra");
  EXPECT_STREQ(Error::invalidField("cancellationHandle.id").what(),
               "invalid execution checkpoint field cancellationHandle.id");
  EXPECT_STREQ(Error::invalidCombination("ambient secrets are not allowed").what(), "ambient secrets are not allowed");
}

TEST(StrictContractError, EqualityIsByCaseAndPayload) {
  EXPECT_EQ(Error::invalidField("id"), Error::invalidField("id"));
  EXPECT_NE(Error::invalidField("id"), Error::invalidField("uri"));
  // Both hold payload "x" and version 0, so the case alone tells them apart.
  EXPECT_NE(Error::invalidField("x"), Error::invalidCombination("x"));
  EXPECT_NE(Error::invalidField("x"), Error::unknownKey("x"));
  // Payloads are empty on both sides here, so the version decides.
  EXPECT_NE(Error::unsupportedSchemaVersion(0), Error::unsupportedSchemaVersion(2));
}

}  // namespace
}  // namespace kivo
