/*
 * Checks the two full Unicode mappings and the ASCII-only one against fixed tables. The rows reach
 * both the ASCII shortcut and the ICU path, and include texts that change length and bytes that
 * are ill-formed.
 */
#include "Support/text/case_mapping.h"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

struct CaseCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(CaseMapping, LowerCasesWithFullMappings) {
  const CaseCase cases[] = {
      {"ascii", "HeLLo .KIVO-Data", "hello .kivo-data"},
      {"latin accents", "\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
      {"dotted capital I is not Turkish", "\u0130", "i\u0307"},
      {"plain I is not Turkish", "I", "i"},
      {"capital sigma maps on its own", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
      {"sigma inside a word", "\u03A3\u0391\u03A3\u0391", "\u03C3\u03B1\u03C3\u03B1"},
      {"titlecase digraph", "\u01C5", "\u01C6"},
      {"supplementary plane", "\U00010400", "\U00010428"},
      {"ill-formed byte becomes U+FFFD", "A\xFF", "a\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercased(c.input), c.expected) << c.what;
  }
}

TEST(CaseMapping, UpperCasesWithFullMappings) {
  // Upper-casing can add scalars: U+FB01 becomes the two letters F and I, and U+0149 becomes
  // U+02BC followed by N.
  const CaseCase cases[] = {
      {"ascii", "hello World", "HELLO WORLD"},
      {"sharp s becomes SS", "stra\u00DFe", "STRASSE"},
      {"ligature expands", "\uFB01x", "FIX"},
      {"n preceded by apostrophe", "\u0149", "\u02BCN"},
      {"dotless i is not Turkish", "i\u0131", "II"},
      {"greek final sigma", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},
      {"supplementary plane", "\U00010428", "\U00010400"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uppercased(c.input), c.expected) << c.what;
  }
}

TEST(CaseMapping, AsciiLowercasingFoldsOnlyAsciiLetters) {
  EXPECT_EQ(asciiLowercased("ABCdef09-Z"), "abcdef09-z");
  // Both bytes of É, C3 and 89, lie outside "A" to "Z", so only the T between the two letters
  // changes.
  EXPECT_EQ(asciiLowercased("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "ÉTé": É stays
  EXPECT_EQ(asciiLowercased(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace support::text
