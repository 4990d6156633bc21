// For tests only: checks that a string enumeration has exactly the given raw values in table
// order, that each round-trips through JSON, and that near misses and non-strings are refused;
// and that a record comes back equal through both the plain and the wire coder.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"
#include "Support/json/enum.h"
#include "Support/json/error.h"

namespace kivo::testing {

// JSON text of one string.
inline std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <class E>
::testing::AssertionResult decodeFailsWith(std::string_view json, support::json::DecodingErrorKind kind) {
  try {
    (void)support::json::decode<E>(json);
  } catch (const support::json::DecodingError& error) {
    if (error.kind() == kind) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << json << " failed differently: " << error.what();
  }
  return ::testing::AssertionFailure() << json << " decoded";
}

template <class E>
void expectRawValues(std::initializer_list<std::string_view> expected) {
  const auto cases = support::json::allCases<E>();
  ASSERT_EQ(cases.size(), expected.size()) << support::json::enumName<E>();
  std::size_t i = 0;
  for (const std::string_view raw : expected) {
    const E value = cases[i++];
    EXPECT_EQ(support::json::rawValue(value), raw);
    EXPECT_EQ(support::json::fromRawValue<E>(raw), value) << raw;
    EXPECT_EQ(support::json::encode(value), quoted(raw));
    EXPECT_EQ(support::json::decode<E>(quoted(raw)), value) << raw;
    // Near misses of every raw value give nothing.
    std::string upper(raw);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_FALSE(support::json::fromRawValue<E>(upper)) << upper;
    EXPECT_FALSE(support::json::fromRawValue<E>(" " + std::string(raw))) << raw;
    EXPECT_FALSE(support::json::fromRawValue<E>(std::string(raw) + " ")) << raw;
  }
  EXPECT_FALSE(support::json::fromRawValue<E>(""));
  EXPECT_TRUE(decodeFailsWith<E>("1", support::json::DecodingErrorKind::typeMismatch));
  EXPECT_TRUE(decodeFailsWith<E>("\"not a case\"", support::json::DecodingErrorKind::dataCorrupted));
}

// The record survives the plain coder (dates as seconds since 2001) and the wire coder (ISO-8601
// whole seconds, sorted keys); keep the sample's dates on whole seconds.
template <class T>
void expectRoundTrips(const T& record) {
  EXPECT_EQ(support::json::decode<T>(support::json::encode(record)), record) << support::json::encode(record);
  EXPECT_EQ(decodeWire<T>(encodeWire(record)), record) << encodeWire(record);
}

}  // namespace kivo::testing
