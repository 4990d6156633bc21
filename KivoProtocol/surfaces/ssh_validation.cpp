/*
 * Accepts terminal names and model addresses by allow-list, and builds the address of a provider's
 * model list. modelProbeURL first joins base and suffix and then puts the result through
 * isValidModelEndpointURL, so the finished address is checked and not just its parts. No state is
 * kept between calls.
 */
#include "KivoProtocol/surfaces/ssh_validation.h"

#include <array>

#include "Support/text/case_mapping.h"
#include "Support/text/whitespace.h"
#include "Support/url/url_components.h"

namespace kivo {
namespace {

constexpr std::array<std::string_view, 2> allowedSchemes = {"http", "https"};
// Compared exactly with folded input, so entries must be lower case, and ::1 stands without
// brackets.
constexpr std::array<std::string_view, 3> allowedHosts = {"localhost", "127.0.0.1", "::1"};

// Written as ranges rather than isalnum, which depends on the C locale; bytes of non-ASCII
// characters fall outside them.
bool isTerminfoCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& table, std::string_view text) {
  for (std::string_view entry : table) {
    if (entry == text) return true;
  }
  return false;
}

// Case-insensitive containment, folded without any locale.
bool containsFolded(const std::string& foldedText, std::string_view needle) {
  // Folds the needle only; the caller must pass text that is already folded.
  return foldedText.find(support::text::lowercased(needle)) != std::string::npos;
}

// Inner slashes stay, and the result is a view into the caller's text.
std::string_view trimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

bool SSHValidation::isValidTerminfoName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTerminfoCharacter(c)) return false;
  }
  return true;
}

bool SSHValidation::isValidModelEndpointURL(std::string_view text) {
  const std::optional<support::url::URLComponents> url =
      support::url::parseURLComponents(support::text::trimWhitespaceAndNewlines(text));
  if (!url) return false;
  if (!url->scheme || !isOneOf(allowedSchemes, support::text::lowercased(*url->scheme))) return false;
  if (!url->host || !isOneOf(allowedHosts, support::text::lowercased(*url->host))) return false;
  if (url->user || url->password || url->query || url->fragment) return false;
  if (url->port && (*url->port < 1 || *url->port > 65535)) return false;
  return true;
}

std::optional<std::string> SSHValidation::modelProbeURL(const SSHHostProfile::ModelEndpoint& endpoint) {
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(endpoint.baseURL);
  if (trimmed.empty()) return std::nullopt;
  const std::string_view base = trimSlashes(trimmed);
  const std::string provider = support::text::lowercased(support::text::trimWhitespaceAndNewlines(endpoint.providerID));
  // Used for searching only; the probe is built from base, which keeps its letter case.
  const std::string foldedBase = support::text::lowercased(base);

  std::string_view suffix;
  if (provider == "ollama") {
    if (!containsFolded(foldedBase, "/api/tags")) suffix = "/api/tags";
  } else if (!containsFolded(foldedBase, "/v1/models")) {
    // Looks for "/v1" anywhere, not just at the end: a base ending in "/v1beta" becomes
    // "/v1beta/models", and "/v1/x" becomes "/v1/x/models".
    suffix = containsFolded(foldedBase, "/v1") ? "/models" : "/v1/models";
  }
  std::string probe(base);
  probe += suffix;
  if (!isValidModelEndpointURL(probe)) return std::nullopt;
  return std::string(support::text::trimWhitespaceAndNewlines(probe));
}

}  // namespace kivo
