/*
 * Compares escaped texts with their exact expected form, then scans the escape of a text holding
 * every ASCII byte for surviving controls.
 */
#include "Support/text/escaped_peer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace support::text {
namespace {

TEST(EscapedPeerText, ControlLineAndBidiCharactersBecomeVisibleEscapes) {
  struct Row {
    std::string input;
    std::string expected;
  };
  // Ill-formed input is escaped byte by byte: the encoded surrogate ED A0 80 gives three escapes
  // and the cut-short E2 80 gives two.
  const Row rows[] = {
      {"Ada", "Ada"},
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x8B", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x8B"},  // kept
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1B[31mred\x1B[0m", "\\u{001B}[31mred\\u{001B}[0m"},
      {std::string("nul\0x", 5), "nul\\u{0000}x"},
      {"del\x7F nel\xC2\x85 csi\xC2\x9B", "del\\u{007F} nel\\u{0085} csi\\u{009B}"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u{2028}ps\\u{2029}"},
      {"\xE2\x80\xAE"
       "gnp.exe",
       "\\u{202E}gnp.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u{200E}\\u{200F}\\u{061C}"},
      {"back\\slash \\n", "back\\\\slash \\\\n"},  // an escape cannot be forged
      {"bad\xFF\xC0\xAF\xED\xA0\x80\xE2\x80", "bad\\xFF\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(escapedPeerText(row.input), row.expected) << row.input;
}

TEST(EscapedPeerText, NoEscapedTextHoldsALineBreakOrAControl) {
  std::string every;
  for (char32_t c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  // Adds U+0085, U+2028 and U+202E, which take more than one byte in UTF-8, to the single-byte
  // range above.
  every += "\xC2\x85\xE2\x80\xA8\xE2\x80\xAE";
  for (const char c : escapedPeerText(every)) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << static_cast<int>(c);
  }
  EXPECT_TRUE(isEscapedInPeerText(0x202E));
  EXPECT_FALSE(isEscapedInPeerText(U'a'));
  // U+200B is invisible, but it is no control, line separator or bidirectional formatting
  // character, so it stays as it is.
  EXPECT_FALSE(isEscapedInPeerText(0x200B));
}

}  // namespace
}  // namespace support::text
