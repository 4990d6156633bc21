/*
 * Checks normalization against literal texts whose composed and decomposed spellings look alike
 * but differ in bytes. The cases cover composition, reordering of marks, ill-formed input and the
 * byte order of normalized texts.
 */
#include "Support/text/normalization.h"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

struct NfcCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(Normalization, ComposesToNFC) {
  // The two marks on "q" have no composed form with it, so only their order changes: U+0323 has
  // the lower combining class and moves ahead of U+0307.
  const NfcCase cases[] = {
      {"ascii unchanged", "plain/path.txt", "plain/path.txt"},
      {"decomposed e acute", "cafe\u0301", "caf\u00E9"},
      {"precomposed stays", "caf\u00E9", "caf\u00E9"},
      {"angstrom sign singleton", "\u212B", "\u00C5"},
      {"conjoining jamo", "\u1112\u1161\u11AB", "\uD55C"},
      {"marks reordered canonically", "q\u0307\u0323", "q\u0323\u0307"},
      {"compatibility forms are kept", "\uFB01", "\uFB01"},
      {"ill-formed byte becomes U+FFFD", "a\xFF", "a\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nfc(c.input), c.expected) << c.what;
  }
}

TEST(Normalization, DetectsNFC) {
  EXPECT_TRUE(isNFC(""));
  EXPECT_TRUE(isNFC("docs/readme.md"));
  EXPECT_TRUE(isNFC("caf\u00E9"));
  EXPECT_FALSE(isNFC("cafe\u0301"));
  EXPECT_FALSE(isNFC("\u212B"));
  // 0xC3 opens a two-byte sequence that never ends, so the text fails for being ill-formed, not
  // for being decomposed.
  EXPECT_FALSE(isNFC("caf\xC3"));
}

TEST(Normalization, CanonicalEquivalenceIsTextEquality) {
  EXPECT_TRUE(canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_TRUE(canonicallyEqual("\u00C5", "\u212B"));
  EXPECT_TRUE(canonicallyEqual("A\u030A", "\u212B"));
  EXPECT_TRUE(canonicallyEqual("q\u0307\u0323", "q\u0323\u0307"));
  EXPECT_TRUE(canonicallyEqual("", ""));
  EXPECT_FALSE(canonicallyEqual("e", "\u00E9"));
  EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));  // compatibility, not canonical
  EXPECT_FALSE(canonicallyEqual("cafe", "Cafe"));
}

TEST(Normalization, NFCBytesOrderByScalarValue) {
  // U+00E9 sorts after "z" as a scalar; its decomposed form would sort before.
  EXPECT_GT(nfc("e\u0301"), nfc("z"));
  // UTF-8 gives EF BF BD against F0 9F 98 80, which keeps scalar order. UTF-16 units would reverse
  // it, as the surrogate D83D is below FFFD.
  EXPECT_LT(nfc("\uFFFD"), nfc("\U0001F600"));
}

}  // namespace
}  // namespace support::text
