/*
 * Checks that a domain error gives back its domain, code and sentence unchanged, and that the form
 * without a description composes the generic sentence.
 */
#include "Support/error/domain_error.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(DomainError, CarriesDomainCodeAndSentence) {
  const DomainError error("KivoTransport", 40, "Remote peer is not connected");
  EXPECT_EQ(error.domain(), "KivoTransport");
  EXPECT_EQ(error.code(), 40);
  EXPECT_EQ(error.sentence(), "Remote peer is not connected");
  EXPECT_STREQ(error.what(), "Remote peer is not connected");
  // Equality needs domain, code and sentence all to match; the two checks after this one change
  // the code, then the domain.
  EXPECT_EQ(error, DomainError("KivoTransport", 40, "Remote peer is not connected"));
  EXPECT_FALSE(error == DomainError("KivoTransport", 41, "Remote peer is not connected"));
  EXPECT_FALSE(error == DomainError("Other", 40, "Remote peer is not connected"));
}

TEST(DomainError, WithoutDescriptionReadsAsTheGenericSentence) {
  const DomainError error = DomainError::withoutDescription("KivoTransport", 52);
  EXPECT_EQ(error.code(), 52);
  // The apostrophe is U+2019, so an ASCII one in the sentence would fail here.
  EXPECT_EQ(error.sentence(), "The operation couldn\u2019t be completed. (KivoTransport error 52.)");
}

}  // namespace
}  // namespace support
