// Coder settings: how keys, dates and slashes take form in the JSON text.
// The defaults are those of a plain JSON coder (keys as declared, dates as seconds since
// 2001-01-01T00:00:00Z, "/" escaped, keys in declaration order); each protocol picks its own.
#pragma once

#include <cstdint>

namespace support {
class Clock;
}  // namespace support

namespace support::json {

enum class KeyForm : std::uint8_t {
  asDeclared,  // the member name, unchanged
  snakeCase,   // writing: requestID -> request_id; reading: request_id -> requestId (see key_case.h)
};

enum class DateForm : std::uint8_t {
  secondsSince2001,     // JSON number of seconds since 2001-01-01T00:00:00Z, fractions allowed
  iso8601,              // "2025-01-02T03:04:05Z", sub-second part cut; read without a fraction
  iso8601Milliseconds,  // "2025-01-02T03:04:05.678Z"; read with or without a fraction
};

struct EncoderSettings {
  KeyForm keys = KeyForm::asDeclared;
  DateForm dates = DateForm::secondsSince2001;
  bool sortedKeys = false;  // ascending byte (code point) order at every level
  bool escapeSlash = true;  // "/" written as "\/"
};

struct DecoderSettings {
  KeyForm keys = KeyForm::asDeclared;
  DateForm dates = DateForm::secondsSince2001;
  // The clock read by decoders that stamp the time of decoding into a missing value; none means
  // the system clock. Each such default reads it once, when it is taken (see decodingTime).
  const Clock* clock = nullptr;
};

}  // namespace support::json
