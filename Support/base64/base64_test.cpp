#include "Support/base64/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/base64/base64_into.h"

namespace support {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
    const auto back = base64Decode(encoded);
    ASSERT_TRUE(back.has_value()) << encoded;
    EXPECT_EQ(back->view(), plain);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v\n", " Zm9v", "Zm9v====", "Zh==", "Zm9=", "Zm-v",
                          "Zm_v", "Zm=v", "Z=9v", "Zg==Zg=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Base64, RefusesStrayBitsBeforePadding) {
  // The last character before "=" or "==" may only carry bits that land in a whole byte.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t value = 0; value < alphabet.size(); ++value) {
    const char c = alphabet[value];
    const auto two = base64Decode(std::string("Zm9vZ") + c + "==");
    ASSERT_EQ(two.has_value(), value % 16 == 0) << c;
    if (two) {
      EXPECT_EQ(two->view(), std::string("foo") + char(0x64 | (value >> 4)));
    }
    const auto one = base64Decode(std::string("Zm") + c + "=");
    ASSERT_EQ(one.has_value(), value % 4 == 0) << c;
    if (one) {
      EXPECT_EQ(one->view(), std::string("f") + char(0x60 | (value >> 2)));
    }
  }
}

TEST(Base64, RefusesABadCharacterAnywhere) {
  // A long text so that any block-wise reading is covered, with the fault moved through every
  // position of the main part and of the padded tail.
  std::string plain;
  for (int i = 0; i < 199; ++i) plain.push_back(static_cast<char>(i * 7));
  const std::string good = base64Encode(plain);
  ASSERT_EQ(good.substr(good.size() - 2), "==");
  ASSERT_EQ(base64Decode(good)->view(), plain);
  const std::string bad = std::string("-_=. \n\x7f\x80\xff", 9) + std::string(1, '\0');
  for (std::size_t i = 0; i + 2 < good.size(); ++i) {
    for (const char r : bad) {
      std::string text = good;
      text[i] = r;
      EXPECT_FALSE(base64Decode(text).has_value()) << i << " " << int(r);
    }
  }
  for (std::size_t n = 1; n <= 3; ++n) {
    EXPECT_FALSE(base64Decode(good.substr(0, good.size() - n)).has_value()) << n;
    EXPECT_FALSE(base64Decode(good + std::string(n, 'A')).has_value()) << n;
  }
  EXPECT_FALSE(base64Decode(good + good).has_value());  // padding in the middle
  EXPECT_EQ(base64Decode(good.substr(0, good.size() - 4) + "AAAA")->size(), plain.size() + 2);
  EXPECT_EQ(base64Decode("")->size(), 0u);
}

TEST(Base64, RoundTripsEveryByte) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(base64Decode(base64Encode(part)), part);
  }
}

// Every path the processor runs, the scalar one first.
std::vector<base64_paths::Path> runnablePaths() {
  std::vector<base64_paths::Path> paths{base64_paths::Path::scalar};
  if (base64_paths::available(base64_paths::Path::avx2)) paths.push_back(base64_paths::Path::avx2);
  return paths;
}

std::string escapedSlash(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

TEST(Base64, EveryPathGivesTheSameTextAndBytes) {
  // Lengths around every block size of the vectorised paths and the escaping encoder's pieces,
  // with bytes that make every character (and runs of "/") appear.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 130; ++n) lengths.push_back(n);
  for (const std::size_t n : {3071, 3072, 3073, 6144, 6145, 100000}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
      bytes[i] = (i / 300) % 3 == 1 ? 0xFF : static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    }
    std::string reference;
    base64_paths::encodeAppend(base64_paths::Path::scalar, bytes, reference);
    std::string escapedReference = "prefix";
    base64_paths::encodeAppendEscapingSlash(base64_paths::Path::scalar, bytes, escapedReference);
    ASSERT_EQ(escapedReference, "prefix" + escapedSlash(reference)) << n;
    for (const auto path : runnablePaths()) {
      SCOPED_TRACE(static_cast<int>(path));
      std::string text = "x";
      base64_paths::encodeAppend(path, bytes, text);
      EXPECT_EQ(text, "x" + reference) << n;
      std::string escaped = "prefix";
      base64_paths::encodeAppendEscapingSlash(path, bytes, escaped);
      EXPECT_EQ(escaped, escapedReference) << n;
      EXPECT_EQ(base64_paths::decode(path, reference), bytes) << n;
      EXPECT_EQ(base64_paths::decodeEscapedSlash(path, escapedReference.substr(6)), bytes) << n;
      EXPECT_EQ(base64_paths::decodeEscapedSlash(path, reference), bytes) << n;
    }
  }
}

TEST(Base64, EveryPathRefusesTheSameTexts) {
  std::string plain;
  for (int i = 0; i < 301; ++i) plain.push_back(static_cast<char>(i * 13));
  const std::string good = base64Encode(plain);
  const std::string bad = std::string("-_=. \n\x7f\x80\xff\\\"", 11) + std::string(1, '\0');
  for (const auto path : runnablePaths()) {
    SCOPED_TRACE(static_cast<int>(path));
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (const char r : bad) {
        std::string text = good;
        text[i] = r;
        EXPECT_EQ(base64_paths::decode(path, text), base64_paths::decode(base64_paths::Path::scalar, text)) << i;
        EXPECT_EQ(base64_paths::decodeEscapedSlash(path, escapedSlash(text)),
                  base64_paths::decode(base64_paths::Path::scalar, text))
            << i;
      }
    }
    // A backslash other than before "/" is refused wherever it stands, the last place included.
    for (const std::string& text :
         std::vector<std::string>{"\\AAA", "AA\\A", "AAA\\", "\\\\", "AQ\\u0049D", good + "\\"}) {
      EXPECT_FALSE(base64_paths::decodeEscapedSlash(path, text).has_value()) << text;
    }
    EXPECT_EQ(base64_paths::decodeEscapedSlash(path, "\\/\\/8="), (Bytes{0xFF, 0xFF}));
    // Every byte value, alphabet or not, in each place of the first vector block and the tail:
    // a vectorised reader classifies characters by tables, which a wrong entry would betray.
    for (std::size_t i = 0; i < good.size(); i = i == 40 ? good.size() - 8 : i + 1) {
      for (int value = 0; value < 256; ++value) {
        std::string text = good;
        text[i] = static_cast<char>(value);
        EXPECT_EQ(base64_paths::decode(path, text), base64_paths::decode(base64_paths::Path::scalar, text))
            << i << " " << value;
      }
    }
  }
}

// What decoding an escaped text must give: a backslash only before "/", then the plain decoding.
std::optional<Bytes> unescapedThenDecoded(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size() || text[i + 1] != '/') return std::nullopt;
      ++i;
    }
    plain += text[i];
  }
  return base64_paths::decode(base64_paths::Path::scalar, plain);
}

TEST(Base64, EscapesInAnyPlacesOfABlockDecodeAlike) {
  // The vectorised reader copies blocks without escapes whole and narrows the others group by
  // group: every set of one to three "/" among the first 40 characters (across the first block's
  // end) must decode as the plain text does.
  const std::string base = base64Encode(Bytes(72, 0x00));  // 96 'A'
  std::vector<std::vector<std::size_t>> placeSets;
  for (std::size_t i = 0; i < 40; ++i) {
    placeSets.push_back({i});
    for (std::size_t j = i + 1; j < 40; ++j) {
      placeSets.push_back({i, j});
      for (std::size_t k = j + 1; k < 40; k += 5) placeSets.push_back({i, j, k});
    }
  }
  for (const auto path : runnablePaths()) {
    SCOPED_TRACE(static_cast<int>(path));
    for (const auto& places : placeSets) {
      std::string plain = base;
      for (const std::size_t at : places) plain[at] = '/';
      EXPECT_EQ(base64_paths::decodeEscapedSlash(path, escapedSlash(plain)),
                base64_paths::decode(base64_paths::Path::scalar, plain))
          << places.size() << " from " << places.front();
    }
  }
}

TEST(Base64, EscapedTextsDecodeAlikeWhereverTheirPiecesEnd) {
  // Long texts are read a piece at a time: escapes, faults and group ends are moved across
  // every place near the piece boundaries, and one kept buffer receives every result.
  const std::string plainText = base64Encode(Bytes(3 * 4096, 0x41));
  struct Change {
    const char* name;
    std::string text;
  };
  std::vector<Change> changes;
  for (std::size_t at = 4088; at < 4104; ++at) {
    std::string escapedAt = plainText;
    escapedAt.replace(at, 1, "\\/");
    changes.push_back({"an escape", escapedAt});
    std::string twoEscapes = escapedAt;
    twoEscapes.replace(at + 4096, 1, "\\/");
    changes.push_back({"an escape in each of two pieces", twoEscapes});
    std::string stray = plainText;
    stray[at] = '\\';
    changes.push_back({"a stray backslash", stray});
    std::string doubled = escapedAt;
    doubled.insert(at, "\\");
    changes.push_back({"an escaped backslash", doubled});
    std::string badCharacter = escapedAt;
    badCharacter[at + 2] = '=';
    changes.push_back({"padding inside", badCharacter});
    changes.push_back({"a character short", escapedAt.substr(0, escapedAt.size() - 1)});
    changes.push_back({"cut after the escape", escapedAt.substr(0, at + 2)});
    changes.push_back({"cut inside the escape", escapedAt.substr(0, at + 1)});
  }
  changes.push_back({"escaped padded tail", escapedSlash(base64Encode(Bytes(4097, 0xFF)))});
  changes.push_back({"empty", ""});
  for (const auto path : runnablePaths()) {
    SCOPED_TRACE(static_cast<int>(path));
    Bytes kept(50000, 0xEE);
    for (const Change& change : changes) {
      SCOPED_TRACE(change.name);
      const std::optional<Bytes> expected = unescapedThenDecoded(change.text);
      EXPECT_EQ(base64_paths::decodeEscapedSlash(path, change.text), expected);
      EXPECT_EQ(base64_paths::decodeEscapedSlash(path, change.text, kept), expected.has_value());
      EXPECT_EQ(kept, expected.value_or(Bytes{}));
    }
  }
}

}  // namespace
}  // namespace support
