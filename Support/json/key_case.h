// Key conversions between member names (lower camel case) and snake_case JSON keys, following the
// platform coder's strategies exactly, including where they do not invert each other:
//   toSnakeCase:   requestID -> request_id, myURLProperty -> my_url_property, URLString -> u_rl_string
//   fromSnakeCase: request_id -> requestId (not requestID), _one_two_ -> _oneTwo_, plain -> plain
// So a member such as `requestID` written in snake_case is not found again by a snake_case reader.
#pragma once

#include <string>
#include <string_view>

namespace support::json {

std::string toSnakeCase(std::string_view name);
// Writes the converted key into `out` (reused across calls) and returns a view of it.
std::string_view fromSnakeCase(std::string_view key, std::string& out);
inline std::string fromSnakeCase(std::string_view key) {
  std::string out;
  fromSnakeCase(key, out);
  return out;
}

}  // namespace support::json
