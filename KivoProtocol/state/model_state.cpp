/*
 * Writes a chat model choice as a route identifier and reads it back, and supplies the JSON
 * definitions of the model state types. `parse` checks length, then characters, then structure,
 * and copies text only once everything has passed. It undoes `routeID` only for values that meet
 * its rules, which include a provider without a colon.
 */
#include "KivoProtocol/state/model_state.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPlatformModelLibrarySnapshot);
SUPPORT_JSON_DEFINE(KivoPlatformModelState);
SUPPORT_JSON_DEFINE(KivoPlatformModelActionRequest);

namespace {

// False for ill-formed UTF-8 too: such bytes cannot name a route.
bool isFreeOfControlAndFormatCharacters(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with 32-bit integers; the cast loses nothing because `parse` has already limited
  // the text to 2048 bytes.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    // U8_NEXT reports an ill-formed sequence as a negative value, which must be caught before the
    // category lookup.
    if (scalar < 0) return false;
    if ((U_GET_GC_MASK(scalar) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0) return false;
  }
  return true;
}

bool isTrimmed(std::string_view piece) { return support::text::trimWhitespaceAndNewlines(piece) == piece; }

}  // namespace

std::string KivoPlatformChatModelSelection::routeID() const {
  std::string id = "chat:";
  id += support::json::rawValue(source);
  id += ':';
  id += providerID;
  id += ':';
  id += modelID;
  return id;
}

std::optional<KivoPlatformChatModelSelection> KivoPlatformChatModelSelection::parse(std::string_view routeID) {
  if (routeID.size() > maximumRouteIDBytes) return std::nullopt;
  if (!isFreeOfControlAndFormatCharacters(routeID)) return std::nullopt;
  std::string_view pieces[4];
  std::string_view rest = routeID;
  // Splits at the first three colons only: "chat:api:p:m:7b" gives the model "m:7b".
  for (int i = 0; i < 3; ++i) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    pieces[i] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  pieces[3] = rest;
  if (pieces[0] != "chat") return std::nullopt;
  std::optional<Source> source;
  if (pieces[1] == "account") source = Source::account;
  if (pieces[1] == "api") source = Source::api;
  if (!source) return std::nullopt;
  // Emptiness needs its own test, since an empty piece equals its trimmed self and would pass
  // `isTrimmed`.
  if (pieces[2].empty() || pieces[3].empty()) return std::nullopt;
  if (!isTrimmed(pieces[2]) || !isTrimmed(pieces[3])) return std::nullopt;
  return KivoPlatformChatModelSelection{*source, std::string(pieces[2]), std::string(pieces[3])};
}

bool operator==(const KivoPlatformModelState& a, const KivoPlatformModelState& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
