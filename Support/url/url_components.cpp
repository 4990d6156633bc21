/*
 * Lets uriparser decide whether the text is a URI reference at all and whether it has a scheme,
 * then cuts the text itself from left to right. A running position moves past the scheme and then
 * past the authority, and what follows is split into path, query and fragment. The authority is
 * narrowed in turn: user information off the front, then host, then port. A refusal by the parser
 * or an unreadable port gives no result, never a partial one.
 */
#include "Support/url/url_components.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <charconv>

namespace support::url {
namespace {

bool isSet(const UriTextRangeA& range) { return range.first != nullptr; }

// Frees the parser's members however the reading ends.
class ParsedURI {
 public:
  ParsedURI() = default;
  // A copy would hold the same parser-owned pointers, and both destructors would free them.
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  bool parse(std::string_view text) {
    const char* errorPosition = nullptr;
    parsed_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
    return parsed_;
  }
  const UriUriA& uri() const { return uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

}  // namespace

std::optional<URLComponents> parseURLComponents(std::string_view text) {
  // uriparser reads an empty range from a null pointer; give it a real one.
  static constexpr char empty[] = "";
  if (text.empty()) text = std::string_view(empty, 0);
  ParsedURI parsed;
  if (!parsed.parse(text)) return std::nullopt;

  // The text is a valid reference, so its parts split at fixed characters; the parser's own
  // ranges are not used, since an empty part's range need not point into the text.
  URLComponents components;
  std::size_t position = 0;
  // A colon alone does not prove a scheme: "//h:8/p" has one before its port.
  if (isSet(parsed.uri().scheme)) {
    const std::size_t colon = text.find(':');
    components.scheme = std::string(text.substr(0, colon));
    position = colon + 1;
  }
  if (text.substr(position, 2) == "//") {
    const std::size_t start = position + 2;
    const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
    std::string_view authority = text.substr(start, end - start);
    position = end;
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
      const std::string_view info = authority.substr(0, at);
      const std::size_t colon = info.find(':');
      components.user = std::string(info.substr(0, colon));
      if (colon != std::string_view::npos) components.password = std::string(info.substr(colon + 1));
      authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    // Brackets come first because an IP literal holds colons itself. In "[::1]:11434" the bracket
    // closes at 4, so the host is the three characters from 1 and the port starts at 6.
    if (!authority.empty() && authority.front() == '[') {
      const std::size_t close = authority.find(']');
      components.host = std::string(authority.substr(1, close - 1));
      hasPort = close + 1 < authority.size();
      if (hasPort) portText = authority.substr(close + 2);
    } else {
      const std::size_t colon = authority.find(':');
      components.host = std::string(authority.substr(0, colon));
      hasPort = colon != std::string_view::npos;
      if (hasPort) portText = authority.substr(colon + 1);
    }
    if (hasPort && !portText.empty()) {
      std::int64_t port = 0;
      const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      // Conversion stops at the first non-digit and reports overflow, so both are checked. No port
      // range is applied: 70000 comes through as written.
      if (error != std::errc() || end != portText.data() + portText.size()) return std::nullopt;
      components.port = port;
    }
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", position), text.size());
  components.path = std::string(text.substr(position, pathEnd - position));
  // A "?" after the "#" belongs to the fragment: "a#b?c" has path "a", no query and fragment
  // "b?c".
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    const std::size_t hash = std::min(text.find('#', pathEnd), text.size());
    components.query = std::string(text.substr(pathEnd + 1, hash - pathEnd - 1));
  }
  if (const std::size_t hash = text.find('#', position); hash != std::string_view::npos) {
    components.fragment = std::string(text.substr(hash + 1));
  }
  return components;
}

}  // namespace support::url
