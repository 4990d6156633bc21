#include "Support/url/url_components.h"

#include <uriparser/Uri.h>

namespace support::url {
namespace {

std::optional<std::string> rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr) return std::nullopt;
  return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isReserved(char c) {
  static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=";
  return reserved.find(c) != std::string_view::npos;
}

void appendEscape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

class ParsedUri {
public:
  explicit ParsedUri(std::string_view text) {
    const char* errorPos = nullptr;
    ok_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
  }
  ~ParsedUri() {
    if (ok_) uriFreeUriMembersA(&uri_);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  bool ok() const { return ok_; }
  const UriUriA& uri() const { return uri_; }

private:
  UriUriA uri_{};
  bool ok_ = false;
};

}  // namespace

std::optional<UrlComponents> parseReference(std::string_view text) {
  // uriparser reads a null pointer as "no text"; give the empty reference a real one.
  static constexpr char empty[] = "";
  if (text.data() == nullptr) text = std::string_view(empty, 0);
  const ParsedUri parsed(text);
  if (!parsed.ok()) return std::nullopt;
  const UriUriA& uri = parsed.uri();

  UrlComponents out;
  out.text = std::string(text);
  out.scheme = rangeText(uri.scheme);
  out.userInfo = rangeText(uri.userInfo);
  out.host = rangeText(uri.hostText);
  out.hostIsIPLiteral = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
  out.port = rangeText(uri.portText);
  out.query = rangeText(uri.query);
  out.fragment = rangeText(uri.fragment);

  // The path is what lies between the scheme and authority and the query or fragment. The text
  // parsed, so the generic split by the first ":", "//", "/?#" and "?#" holds.
  std::string_view rest = text;
  if (out.scheme) rest.remove_prefix(out.scheme->size() + 1);
  if (rest.starts_with("//")) {
    const std::size_t end = rest.find_first_of("/?#", 2);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  out.path = std::string(rest.substr(0, rest.find_first_of("?#")));
  return out;
}

std::optional<UrlComponents> parseReferenceEncodingInvalidCharacters(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isUnreserved(c) || isReserved(c)) {
      encoded += c;
    } else if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
      encoded += c;
    } else {
      appendEscape(encoded, static_cast<unsigned char>(c));
    }
  }
  return parseReference(encoded);
}

std::string percentEncodeUnreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace support::url
