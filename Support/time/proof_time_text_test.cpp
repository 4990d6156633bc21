/*
 * Checks the text proofTimeText writes, including the switch to exponent form at 1e16, and that it
 * reads back to the same double.
 */
#include "Support/time/proof_time_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace support {
namespace {

TEST(ProofTimeText, ShortestFormWithAFraction) {
  const std::pair<double, const char*> cases[] = {
      {1'733'000'000.0, "1733000000.0"},
      {1'733'000'000.25, "1733000000.25"},
      {1'733'000'000.1, "1733000000.1"},
      {1'700'000'000.0, "1700000000.0"},
      {0.0, "0.0"},
      {-1.5, "-1.5"},
      {1e16, "1e+16"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(proofTimeText(Date::fromTimeIntervalSince1970(seconds)), text) << text;
  }
}

TEST(ProofTimeText, ReadsBackToTheSameInstant) {
  for (const double seconds : {1'733'000'000.123456789, 1e-3, 1'700'000'000.25}) {
    const Date date = Date::fromTimeIntervalSince1970(seconds);
    // The comparison uses the date's own value, not `seconds`: moving 1e-3 to the 2001 reference
    // and back already rounds it.
    EXPECT_EQ(std::stod(proofTimeText(date)), date.timeIntervalSince1970()) << seconds;
  }
}

}  // namespace
}  // namespace support
