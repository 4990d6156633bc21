#include "KivoProtocol/wire/browser_requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstddef>

#include "KivoProtocol/wire/remote_input.h"
#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"
#include "Support/json/text_equality.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo {
namespace {

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) { return asciiLowercased(a) == b; }

bool namesThisMachineOrLink(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local");
}

bool ipv6TextLooksPrivate(std::string_view host) {
  static constexpr std::array<std::string_view, 9> prefixes = {
      "fe8", "fe9", "fea", "feb", "fc", "fd", "::ffff:10.", "::ffff:127.", "::ffff:192.168."};
  if (host == "::1" || host == "::") return true;
  for (std::string_view prefix : prefixes) {
    if (host.starts_with(prefix)) return true;
  }
  return false;
}

// Loopback, "this network", private, shared, link-local, benchmarking, multicast and reserved
// ranges, judged on the first two bytes of an IPv4 address.
bool ipv4IsPrivate(unsigned a, unsigned b) {
  return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && (b == 0 || b == 168)) || (a == 198 && (b == 18 || b == 19)) ||
         a >= 224;
}

// A piece of dotted decimal text as a number from 0 to 255: an optional sign, then decimal
// digits (leading zeros included); anything else, or a value out of range, gives nothing.
std::optional<unsigned> decimalByte(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;  // also past any 64-bit overflow: the answer is no
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

// Four dotted decimal pieces (empty pieces dropped) judged by their first two numbers.
bool dottedDecimalIsPrivate(std::string_view host) {
  std::array<unsigned, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view piece = host.substr(start, end - start);
    if (!piece.empty()) {
      if (count == parts.size()) return false;
      const std::optional<unsigned> value = decimalByte(piece);
      if (!value) return false;
      parts[count++] = *value;
    }
    start = end + 1;
  }
  return count == parts.size() && ipv4IsPrivate(parts[0], parts[1]);
}

// The rules read the host as plain text: local names, IPv6 text by prefix, four decimal parts.
bool judgedPrivateAsText(std::string_view host) {
  if (namesThisMachineOrLink(host)) return true;
  if (host.find(':') != std::string_view::npos) return ipv6TextLooksPrivate(host);
  return dottedDecimalIsPrivate(host);
}

// The IPv4 forms the C library (and so resolvers and browsers) accept: one to four parts,
// octal with a leading 0, hexadecimal with 0x.
bool numericIPv4IsPrivate(const std::string& host) {
  in_addr address{};
  if (inet_aton(host.c_str(), &address) == 0) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return ipv4IsPrivate(bytes[0], bytes[1]);
}

bool allZero(const unsigned char* bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Where an IPv6 address carries an IPv4 address that a relay, a translator or the stack itself
// delivers to: the index of its first byte, or nothing.
std::optional<std::size_t> embeddedIPv4Offset(const unsigned char* b) {
  const bool zeroEight = allZero(b, 0, 8);
  if (zeroEight && allZero(b, 8, 12)) return 12;                                   // ::a.b.c.d (compatible)
  if (allZero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return 12;              // ::ffff:a.b.c.d (mapped)
  if (zeroEight && b[8] == 0xff && b[9] == 0xff && allZero(b, 10, 12)) return 12;  // ::ffff:0:a.b.c.d (translated)
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && allZero(b, 4, 12)) return 12;  // 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return 2;                                                        // 2002::/16 (6to4)
  return std::nullopt;
}

bool numericIPv6IsPrivate(const std::string& host) {
  in6_addr address{};
  if (inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
  const unsigned char* b = address.s6_addr;
  if (allZero(b, 0, 15) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;            // fe80::/10
  if ((b[0] & 0xfe) == 0xfc) return true;                            // fc00::/7
  // The local-use translation prefix 64:ff9b:1::/48 leads only into a site's own networks.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01) return true;
  const std::optional<std::size_t> offset = embeddedIPv4Offset(b);
  return offset && ipv4IsPrivate(b[*offset], b[*offset + 1]);
}

// A host the text rules let pass, read the way browsers and resolvers reach it.
bool reachesPrivateAddress(std::string_view host) {
  // Percent-encoding hides any of the forms below; bytes no URL host holds make the C library
  // read only a prefix of the text.
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || byte <= 0x20 || byte >= 0x7f) return true;
  }
  std::string_view withoutDot = host;
  if (withoutDot.ends_with('.')) withoutDot.remove_suffix(1);
  if (namesThisMachineOrLink(withoutDot)) return true;
  const std::string text(host);
  const std::string textWithoutDot(withoutDot);
  return numericIPv4IsPrivate(text) || numericIPv4IsPrivate(textWithoutDot) || numericIPv6IsPrivate(text);
}

std::optional<KivoBrowserURL> readURL(std::string text) {
  std::optional<support::url::URLComponents> components = support::url::parseURLComponents(text);
  if (!components) return std::nullopt;
  return KivoBrowserURL{std::move(text), std::move(*components)};
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendEscape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// Typed text read as an address: every byte a URI may not hold unencoded (a space, a control, a
// non-ASCII byte, a "%" that starts no escape) is percent-encoded first, then the text must parse.
std::optional<KivoBrowserURL> readTypedURL(std::string_view text) {
  static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=";
  std::string encoded;
  encoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escapeStart = c == '%' && i + 2 < text.size() && support::hex::isHexDigit(text[i + 1]) && support::hex::isHexDigit(text[i + 2]);
    if (isUnreserved(c) || reserved.find(c) != std::string_view::npos || escapeStart) {
      encoded += c;
    } else {
      appendEscape(encoded, static_cast<unsigned char>(c));
    }
  }
  return readURL(std::move(encoded));
}

// Every byte but ALPHA, DIGIT and "-._~" escaped, so the whole text arrives as one query value.
std::string queryValue(std::string_view text) {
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

double clampedDeltaY(double value) {
  if (value <= -KivoBrowserScrollRequest::maximumDeltaY) return -KivoBrowserScrollRequest::maximumDeltaY;
  if (value > KivoBrowserScrollRequest::maximumDeltaY) return KivoBrowserScrollRequest::maximumDeltaY;
  return value;
}

bool isWebSearchEndpoint(const support::url::URLComponents& endpoint) {
  return endpoint.scheme && equalsIgnoringASCIICase(*endpoint.scheme, "https") && endpoint.host &&
         !endpoint.host->empty() && !endpoint.user && !endpoint.password && endpoint.path == "/" && !endpoint.query &&
         !endpoint.fragment;
}

}  // namespace

std::string_view title(KivoBrowserAction action) {
  switch (action) {
    case KivoBrowserAction::scrollUp: return "Scroll up";
    case KivoBrowserAction::scrollDown: return "Scroll down";
    case KivoBrowserAction::back: return "Go back";
    case KivoBrowserAction::forward: return "Go forward";
    case KivoBrowserAction::reload: return "Reload page";
  }
  return {};
}

bool operator==(const KivoBrowserActionRequest& a, const KivoBrowserActionRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoBrowserActionRequest);

bool operator==(const KivoBrowserSpotlightDecisionRequest& a, const KivoBrowserSpotlightDecisionRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoBrowserSpotlightDecisionRequest);

bool KivoBrowserOpenRequest::isFresh(support::Date now) const {
  const double age = now.timeIntervalSince(requestedAt);
  return age >= -maximumFutureSkew && age <= maximumAge;
}

std::optional<KivoBrowserURL> KivoBrowserOpenRequest::validatedURL() const {
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(url);
  // Every character is at least one byte, so a short text needs no counting.
  if (trimmed.size() > maximumURLLength && support::text::characterCount(trimmed) > maximumURLLength) {
    return std::nullopt;
  }
  std::optional<KivoBrowserURL> parsed = readURL(std::string(trimmed));
  if (!parsed) return std::nullopt;
  const support::url::URLComponents& parts = parsed->components;
  if (!parts.scheme) return std::nullopt;
  const std::string scheme = asciiLowercased(*parts.scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!parts.host || parts.host->empty()) return std::nullopt;
  if (parts.user || parts.password) return std::nullopt;
  return parsed;
}

bool KivoBrowserOpenRequest::isSafeForRemoteHandoff() const {
  const std::optional<KivoBrowserURL> address = validatedURL();
  return address && !isPrivateNetworkDestination(address->components);
}

bool KivoBrowserOpenRequest::isPrivateNetworkDestination(const support::url::URLComponents& url) {
  if (!url.host) return true;
  std::string host = asciiLowercased(*url.host);
  if (host.empty()) return true;
  const std::size_t first = host.find_first_not_of("[]");
  if (first == std::string::npos) return true;
  host = host.substr(first, host.find_last_not_of("[]") - first + 1);
  return judgedPrivateAsText(host) || reachesPrivateAddress(host);
}

bool operator==(const KivoBrowserOpenRequest& a, const KivoBrowserOpenRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoBrowserOpenRequest);

std::optional<KivoBrowserURL> KivoBrowserAddress::url(std::string_view text, std::string_view webSearchEndpoint) {
  std::optional<KivoBrowserURL> parsed = readTypedURL(text);
  if (parsed && parsed->components.scheme) return parsed;
  if (text.find('.') != std::string_view::npos && text.find(' ') == std::string_view::npos) {
    parsed = readTypedURL("https://" + std::string(text));
    if (parsed) return parsed;
  }
  const std::optional<support::url::URLComponents> endpoint = support::url::parseURLComponents(webSearchEndpoint);
  if (!endpoint || !isWebSearchEndpoint(*endpoint)) return std::nullopt;
  return readURL(std::string(webSearchEndpoint) + "?q=" + queryValue(text));
}

KivoBrowserTapRequest::KivoBrowserTapRequest(std::string sessionID, std::string tabID, double x, double y)
    : sessionID(std::move(sessionID)), tabID(std::move(tabID)), x(clampedUnitFraction(x)), y(clampedUnitFraction(y)) {}

bool operator==(const KivoBrowserTapRequest& a, const KivoBrowserTapRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoBrowserTapRequest);

bool operator==(const KivoBrowserTypeRequest& a, const KivoBrowserTypeRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoBrowserTypeRequest);

KivoBrowserScrollRequest::KivoBrowserScrollRequest(std::string sessionID, std::string tabID, double deltaY)
    : sessionID(std::move(sessionID)), tabID(std::move(tabID)), deltaY(clampedDeltaY(deltaY)) {}

bool operator==(const KivoBrowserScrollRequest& a, const KivoBrowserScrollRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(KivoBrowserScrollRequest);

}  // namespace kivo
