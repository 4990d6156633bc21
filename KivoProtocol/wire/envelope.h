// The message wrapper of the companion protocol: protocol version, message kind and the generic
// envelope, plus the coder settings of the wire form (keys sorted at every level and as declared,
// dates as ISO-8601 whole seconds, "/" escaped, absent optionals left out).
// Receivers never compare the version; keys outside the six envelope keys are ignored.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/codec.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct ProtocolVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  static const ProtocolVersion current;

  // The three numbers joined by ".": "1.3.0" for the current version.
  std::string stringValue() const;

  friend bool operator==(const ProtocolVersion&, const ProtocolVersion&) = default;
};
BOOST_DESCRIBE_STRUCT(ProtocolVersion, (), (major, minor, patch))

inline constexpr ProtocolVersion ProtocolVersion::current{1, 3, 0};

SUPPORT_JSON_STRING_ENUM(EnvelopeKind, (intent, "intent"), (event, "event"), (state, "state"));

template <class Payload>
struct Envelope {
  support::Uuid id;
  std::optional<support::Uuid> correlationId;
  support::Date ts;
  ProtocolVersion version;
  EnvelopeKind kind = EnvelopeKind::intent;
  Payload payload{};

  friend bool operator==(const Envelope&, const Envelope&) = default;

  BOOST_DESCRIBE_CLASS(Envelope, (), (id, correlationId, ts, version, kind, payload), (), ())
};

// The settings the peer transport writes and reads wire messages with.
inline constexpr support::json::EncoderSettings wireEncoderSettings{
    support::json::KeyForm::asDeclared, support::json::DateForm::iso8601, /*sortedKeys=*/true,
    /*escapeSlash=*/true};
inline constexpr support::json::DecoderSettings wireDecoderSettings{support::json::KeyForm::asDeclared,
                                                                    support::json::DateForm::iso8601};

// One compact wire message; throws support::json::EncodingError (a NaN in a payload, say).
template <class T>
std::string encodeWire(const T& message) {
  return support::json::encode(message, wireEncoderSettings);
}

// Throws support::json::DecodingError.
template <class T>
T decodeWire(std::string_view json) {
  return support::json::decode<T>(json, wireDecoderSettings);
}

}  // namespace kivo

template <>
struct std::hash<kivo::ProtocolVersion> {
  std::size_t operator()(const kivo::ProtocolVersion& v) const noexcept {
    std::size_t h = 0;
    for (std::int64_t part : {v.major, v.minor, v.patch}) {
      h = h * 1000003u ^ std::hash<std::int64_t>{}(part);
    }
    return h;
  }
};
