#include "Support/json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/error.h"

namespace writer_test {

using support::json::EncoderSettings;
using support::json::EncodingError;
using support::json::Writer;

// The escaping the writer must give, one byte at a time.
std::string expectedString(std::string_view s, bool escapeSlash) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '/': out += escapeSlash ? "\\/" : "/"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string written(std::string_view s, bool escapeSlash = true) {
  std::string out;
  Writer writer(out, EncoderSettings{.escapeSlash = escapeSlash});
  writer.string(s);
  return out;
}

TEST(JsonWriterEscaping, WritesEachSpecialByteInItsOwnForm) {
  struct Case {
    std::string_view in;
    std::string_view out;
    bool escapeSlash = true;
  };
  const Case cases[] = {
      {"", R"("")"},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x7f \x20", "\"\x7f  \""},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"a/b", R"("a\/b")"},
      {"a/b", R"("a/b")", false},
      // Text beyond ASCII is written as it is, line and paragraph separators included.
      {"caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80\""},
      {"0123456789abcdef\xc3\xa9\"0123456789abcdef", "\"0123456789abcdef\xc3\xa9\\\"0123456789abcdef\""},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.in, c.escapeSlash), c.out) << c.in;
}

// Every special byte at every position of strings long enough to fill one, two and part of a
// third block, alone and beside a second one, with and without text beyond ASCII around it. The
// plain bytes around them include the ones just above a special byte (space, '#', '0', ']'),
// which a scan that lets one hit spill into its neighbours would take for special too.
TEST(JsonWriterEscaping, FindsASpecialByteAtEveryPositionOfABlock) {
  const std::string specials = std::string("\"\\/\n\x1f", 5) + std::string(1, '\0');
  for (const bool escapeSlash : {true, false}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const char special : specials) {
          for (const char plain : {'x', ' ', '#', '0', ']'}) {
            std::string s(length, plain);
            s[at] = special;
            EXPECT_EQ(written(s, escapeSlash), expectedString(s, escapeSlash)) << length << " " << at;
            s[length - 1 - at] = '"';
            EXPECT_EQ(written(s, escapeSlash), expectedString(s, escapeSlash)) << length << " " << at;
            s.insert(at / 2, "\xc3\xa9");
            EXPECT_EQ(written(s, escapeSlash), expectedString(s, escapeSlash)) << length << " " << at;
          }
        }
      }
    }
  }
}

TEST(JsonWriterEscaping, RefusesTextThatIsNotUtf8WhereverItIs) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char bad : {'\x80', '\xff', '\xc3'}) {
        std::string s(length, 'x');
        s[at] = bad;
        if (bad == '\xc3' && at + 1 < length) s[at + 1] = '"';  // a lead byte with no continuation
        EXPECT_THROW(written(s), EncodingError) << length << " " << at;
      }
    }
  }
}

TEST(JsonWriterEscaping, KeysAreEscapedAndOrderedAsTheirText) {
  std::string out;
  Writer writer(out, EncoderSettings{.sortedKeys = true});
  writer.beginObject();
  writer.key("b\n0123456789abcdef/");
  writer.int64(1);
  writer.key("a\"");
  writer.int64(2);
  writer.key("a");
  writer.int64(3);
  writer.endObject();
  EXPECT_EQ(out, R"({"a":3,"a\"":2,"b\n0123456789abcdef\/":1})");
}

TEST(JsonWriterEscaping, KeysWrittenInOrderMatchKeysSortedByTheWriter) {
  const std::vector<std::string> keys = {"", "a", "a\"", "b\n0123456789abcdef/", "caf\xc3\xa9", "z"};
  std::string sorted, inOrder;
  Writer sorting(sorted, EncoderSettings{.sortedKeys = true});
  Writer ordered(inOrder, EncoderSettings{.sortedKeys = true});
  sorting.beginObject();
  ordered.beginObject();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sorting.key(keys[keys.size() - 1 - i]);
    sorting.int64(static_cast<std::int64_t>(keys.size() - 1 - i));
    ordered.keyInOrder(keys[i]);
    ordered.int64(static_cast<std::int64_t>(i));
  }
  sorting.endObject();
  ordered.endObject();
  EXPECT_EQ(inOrder, sorted);
  std::string refused;
  Writer refusing(refused, EncoderSettings{.sortedKeys = true});
  refusing.beginObject();
  EXPECT_THROW(refusing.keyInOrder("\xff"), EncodingError);
}

// Doubles are written in their shortest round-trip text however often they come back and
// whatever else was written between (texts are kept for numbers written lately), including those
// whose text is too long to keep.
TEST(JsonWriterNumbers, EachDoubleIsWrittenInItsShortestTextEveryTime) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                819234716.4901872,
                                1e21,
                                1e-7,
                                -2.2250738585072014e-308,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::denorm_min()};
  // More values than texts are kept, so that slots are taken over and given back.
  for (int i = 0; i < 5000; ++i) values.push_back(819234716.0 + i * 0.0001371);
  const auto expected = [](double value) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
  };
  for (int round = 0; round < 3; ++round) {
    for (const double value : values) {
      std::string out;
      Writer writer(out, EncoderSettings{});
      writer.number(value);
      ASSERT_EQ(out, expected(value)) << round;
    }
  }
  std::string out;
  Writer writer(out, EncoderSettings{});
  EXPECT_THROW(writer.number(std::nan("")), EncodingError);
  EXPECT_THROW(writer.number(std::numeric_limits<double>::infinity()), EncodingError);
}

}  // namespace writer_test
