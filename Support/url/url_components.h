// One strict URL reader for every address the system checks before it hands it on (model probe,
// browser and handoff addresses): RFC 3986 as uriparser applies it, split into components.
// A text that is not an RFC 3986 URI or relative reference, with nothing before or after it,
// does not parse; nothing is decoded, normalised or resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::url {

struct URLComponents {
  std::optional<std::string> scheme{};    // as written, "HTTP" stays "HTTP"
  std::optional<std::string> user{};      // present (maybe empty) whenever the authority holds "@"
  std::optional<std::string> password{};  // the user information after its first ":"
  std::optional<std::string> host{};      // as written, percent escapes kept; an IP literal without brackets
  std::optional<std::int64_t> port{};     // absent when not written or written empty
  std::string path{};
  std::optional<std::string> query{};     // present (maybe empty) whenever "?" is written
  std::optional<std::string> fragment{};  // present (maybe empty) whenever "#" is written

  friend bool operator==(const URLComponents&, const URLComponents&) = default;
};

// The components of `text`, or nothing when it does not parse (or its port does not fit 64 bits).
std::optional<URLComponents> parseURLComponents(std::string_view text);

}  // namespace support::url
