/*
 * Runs a table of raw byte strings through decodeUTF8Replacing and compares each result byte for
 * byte with the expected text, covering well-formed input, stray bytes, truncated and overlong
 * sequences, a surrogate and an embedded NUL.
 */
#include "KivoProtocol/runner_host/utf8_replacement.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kivo::runner_host {
namespace {

std::string decode(std::string_view raw) {
  return decodeUTF8Replacing(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

TEST(Utf8Replacement, ReplacesEachMaximalIllFormedSubpart) {
  // Some literals are split because a hex escape takes every hex digit that follows: in one piece,
  // \xFF and b would read as a single escape.
  const struct {
    std::string_view raw;
    std::string_view text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: two subparts
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated: one subpart
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {std::string_view("\0x", 2), std::string_view("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.raw), c.text);
}

}  // namespace
}  // namespace kivo::runner_host
