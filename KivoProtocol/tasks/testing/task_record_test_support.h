// Coders and JSON editing helpers shared by the tests of the task records (plain keyed form).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "KivoProtocol/wire/envelope.h"
#include "KivoProtocol/wire/kivo_codable.h"
#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace kivo::testing {

struct TaskCoder {
  const char* name;
  support::json::EncoderSettings encoder;
  support::json::DecoderSettings decoder;
};

// The peer transport's wire form and the host's state cache; both keep keys as declared.
inline const TaskCoder kTaskCoders[] = {
    {"wire", wireEncoderSettings, wireDecoderSettings},
    {"state cache", KivoCodable::makeStateCacheEncoder(), KivoCodable::makeStateCacheDecoder()},
};

template <class T>
void expectRoundTrips(const T& value) {
  for (const TaskCoder& coder : kTaskCoders) {
    const std::string json = support::json::encode(value, coder.encoder);
    EXPECT_TRUE(support::json::decode<T>(json, coder.decoder) == value) << coder.name << ": " << json;
  }
}

// The record's JSON object as the state cache writes it.
template <class T>
support::json::Value jsonObjectOf(const T& value) {
  return support::json::parse(support::json::encode(value, KivoCodable::makeStateCacheEncoder()));
}

inline bool hasKey(const support::json::Value& object, std::string_view key) { return object.find(key) != nullptr; }

inline support::json::Value withoutKey(const support::json::Value& object, std::string_view key) {
  support::json::Value::Object members;
  for (const auto& member : *object.asObject()) {
    if (member.first != key) members.push_back(member);
  }
  return support::json::Value(std::move(members));
}

inline support::json::Value withMember(support::json::Value object, std::string key, support::json::Value value) {
  object.set(std::move(key), std::move(value));
  return object;
}

template <class T>
T decodeStateCache(const support::json::Value& object) {
  return support::json::decode<T>(support::json::serialize(object), KivoCodable::makeStateCacheDecoder());
}

// Decoding `object` as T fails with `kind` at `codingPath`.
template <class T>
::testing::AssertionResult failsToDecodeAt(const support::json::Value& object, support::json::DecodingErrorKind kind,
                                           std::string_view codingPath) {
  try {
    (void)decodeStateCache<T>(object);
  } catch (const support::json::DecodingError& error) {
    if (error.kind() == kind && error.codingPath() == codingPath) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed differently: " << error.what();
  }
  return ::testing::AssertionFailure() << "decoded";
}

}  // namespace kivo::testing
