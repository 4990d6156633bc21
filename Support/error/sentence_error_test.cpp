/*
 * Checks that the tag alone keeps two error types apart, at compile time and in catch clauses,
 * while the sentence passes through unchanged.
 */
#include "Support/error/sentence_error.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace support {
namespace {

using FirstError = SentenceError<struct FirstTag>;
using SecondError = SentenceError<struct SecondTag>;

TEST(SentenceError, CarriesItsSentenceAndStaysApartFromOtherTags) {
  static_assert(!std::is_same_v<FirstError, SecondError>);
  const FirstError error = FirstError::invalid("The worker cannot be reused.");
  EXPECT_EQ(error.description(), "The worker cannot be reused.");
  EXPECT_STREQ(error.what(), "The worker cannot be reused.");
  EXPECT_EQ(error, FirstError::invalid("The worker cannot be reused."));
  EXPECT_FALSE(error == FirstError::invalid("Another sentence."));
  // Handlers are tried in order, so the wrong type stands first: if both tags named one class, it
  // would take the throw and fail the test.
  try {
    throw SecondError::invalid("second");
  } catch (const FirstError&) {
    ADD_FAILURE() << "caught as the other type";
  } catch (const SecondError& caught) {
    EXPECT_EQ(caught.description(), "second");
  }
}

}  // namespace
}  // namespace support
