#include "Support/url/url_components.h"

#include <uriparser/Uri.h>

#include <charconv>
#include <functional>

namespace support::url {
namespace {

bool isSet(const UriTextRangeA& range) { return range.first != nullptr; }

std::string_view textOf(const UriTextRangeA& range) {
  if (range.first == nullptr) return {};
  return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// Frees the parser's members however the reading ends.
class ParsedURI {
public:
  ParsedURI() = default;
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
  const UriUriA& uri = parsed.uri();

  URLComponents components;
  const char* pathStart = text.data();
  if (isSet(uri.scheme)) {
    components.scheme = std::string(textOf(uri.scheme));
    pathStart = uri.scheme.afterLast + 1;  // past ":"
  }
  if (isSet(uri.hostText)) {
    if (isSet(uri.userInfo)) {  // set, maybe empty, whenever "@" is written
      const std::string_view info = textOf(uri.userInfo);
      const std::size_t colon = info.find(':');
      components.user = std::string(info.substr(0, colon));
      if (colon != std::string_view::npos) components.password = std::string(info.substr(colon + 1));
    }
    components.host = std::string(textOf(uri.hostText));
    const bool bracketed = uri.hostData.ip6 != nullptr || isSet(uri.hostData.ipFuture);
    // An empty authority ("http://", "///a") leaves the host range on a constant outside the
    // text; the path then starts right after the "//".
    const std::less<const char*> before;
    const bool hostInText =
        !before(uri.hostText.first, text.data()) && !before(text.data() + text.size(), uri.hostText.afterLast);
    pathStart = hostInText ? uri.hostText.afterLast + (bracketed ? 1 : 0) : pathStart + 2;
    if (hostInText && pathStart < text.data() + text.size() && *pathStart == ':') {
      ++pathStart;
      const std::string_view digits = textOf(uri.portText);
      if (!digits.empty()) {
        std::int64_t port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        components.port = port;
      }
      pathStart += digits.size();
    }
  }
  const char* pathEnd = text.data() + text.size();
  if (isSet(uri.query)) {
    components.query = std::string(textOf(uri.query));
    pathEnd = uri.query.first - 1;  // before "?"
  } else if (isSet(uri.fragment)) {
    pathEnd = uri.fragment.first - 1;  // before "#"
  }
  if (isSet(uri.fragment)) components.fragment = std::string(textOf(uri.fragment));
  if (pathStart < pathEnd) components.path.assign(pathStart, pathEnd);
  return components;
}

}  // namespace support::url
