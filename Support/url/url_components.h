// Strict RFC 3986 parsing of URI references into their components, over uriparser.
// A text either parses exactly as written (no repair of characters a URI may not hold) and yields
// its parts as substrings of it, or it does not parse; nothing here resolves, normalises or
// looks anything up. A bracketed host (an IP literal) is reported without its brackets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support::url {

struct UrlComponents {
  std::string text;                      // the whole reference, as parsed
  std::optional<std::string> scheme;     // as written (compare it case-insensitively)
  std::optional<std::string> userInfo;   // present, possibly empty, when "@" ends an authority's user part
  std::optional<std::string> host;       // present exactly when there is an authority; may be empty
  bool hostIsIPLiteral = false;          // the host was written in brackets
  std::optional<std::string> port;       // present, possibly empty, when ":" follows the host
  std::string path;                      // possibly empty
  std::optional<std::string> query;      // without the "?"
  std::optional<std::string> fragment;   // without the "#"

  friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

// The text as an RFC 3986 URI reference (absolute or relative), or nullopt when any character
// is out of place: a space, a stray "%", a bracket outside an IP literal, a second "#".
std::optional<UrlComponents> parseReference(std::string_view text);

// As parseReference after percent-encoding every byte a URI may not hold unencoded (a space,
// a control, a non-ASCII byte, a "%" that starts no escape), the way a typed address is read.
std::optional<UrlComponents> parseReferenceEncodingInvalidCharacters(std::string_view text);

// Every byte except ALPHA, DIGIT and "-._~" as %XX (upper-case hex): safe as a query value.
std::string percentEncodeUnreserved(std::string_view text);

}  // namespace support::url
