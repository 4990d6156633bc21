/*
 * Checks that codes, names and sentences correspond one to one and that the exception carries both
 * its code and its sentence.
 */
#include "Platform/crypto/crypto_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform::crypto {
namespace {

TEST(CryptoError, EveryCodeHasItsOwnNameAndSentence) {
  // Listed by hand, so a new code is covered only once it is added here.
  const CryptoErrorCode codes[] = {
      CryptoErrorCode::incorrectKeySize,      CryptoErrorCode::incorrectParameterSize,
      CryptoErrorCode::authenticationFailure, CryptoErrorCode::keyAgreementFailure,
      CryptoErrorCode::randomUnavailable,     CryptoErrorCode::libraryFailure,
  };
  std::set<std::string_view> names;
  std::set<std::string_view> messages;
  for (CryptoErrorCode code : codes) {
    names.insert(cryptoErrorName(code));
    messages.insert(cryptoErrorMessage(code));
    const CryptoError error(code);
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(std::string(error.what()), cryptoErrorMessage(code));
  }
  // A set drops duplicates, so six entries for six codes means that no two share a name; the next
  // line does the same for sentences.
  EXPECT_EQ(names.size(), std::size(codes));
  EXPECT_EQ(messages.size(), std::size(codes));
  EXPECT_EQ(cryptoErrorName(CryptoErrorCode::authenticationFailure), "authentication_failure");
  EXPECT_EQ(cryptoErrorMessage(CryptoErrorCode::incorrectKeySize), "The key has the wrong size.");
}

}  // namespace
}  // namespace platform::crypto
