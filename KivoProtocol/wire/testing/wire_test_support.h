// For tests only: round trips and decoding-failure checks of payload records under the wire
// coder settings, and the set of keys a record writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace kivo::testing {

// The keys of the JSON object a record writes on the wire, in written (sorted) order.
template <class T>
std::vector<std::string> wireKeys(const T& record) {
  std::vector<std::string> keys;
  const support::json::Value value = support::json::parse(encodeWire(record));
  if (const auto* object = value.asObject()) {
    for (const auto& member : *object) keys.push_back(member.first);
  }
  return keys;
}

template <class T>
T wireRoundTrip(const T& record) {
  return decodeWire<T>(encodeWire(record));
}

// Decodes `json` with `settings` and checks that it fails with `kind` at `codingPath`.
template <class T>
::testing::AssertionResult failsToDecodeWith(std::string_view json, support::json::DecodingErrorKind kind,
                                             std::string_view codingPath,
                                             const support::json::DecoderSettings& settings = wireDecoderSettings) {
  try {
    (void)support::json::decode<T>(json, settings);
  } catch (const support::json::DecodingError& error) {
    if (error.kind() == kind && error.codingPath() == codingPath) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed differently: " << error.what();
  }
  return ::testing::AssertionFailure() << "decoded";
}

// One row of a decoding table: a document, the kind of failure and its coding path.
struct DecodingFailure {
  std::string json;
  support::json::DecodingErrorKind kind;
  std::string codingPath;
};

template <class T>
void expectDecodingFailures(const std::vector<DecodingFailure>& rows) {
  for (const DecodingFailure& row : rows) {
    EXPECT_TRUE(failsToDecodeWith<T>(row.json, row.kind, row.codingPath)) << row.json;
  }
}

}  // namespace kivo::testing
