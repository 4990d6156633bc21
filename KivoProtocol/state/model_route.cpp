/*
 * Puts model requirements into normal form, looks up one typed capability among a route's
 * free-form names, and supplies the JSON definitions of both types. Normalising happens in `make`
 * alone: decoding bypasses it, so two requirements with the same contents in a different order
 * compare unequal. Routes keep their names as given, and `supports` folds case anew at each query.
 */
#include "KivoProtocol/state/model_route.h"

#include <algorithm>

#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoModelCapabilityRequirement);
SUPPORT_JSON_DEFINE(KivoPlatformModelRoute);

namespace {

// Lower-casing comes first so that spellings differing only in case become equal; sorting then
// makes them adjacent, which `std::unique` needs. {"text", "TEXT", " Text"} becomes {" text",
// "text"}.
std::vector<std::string> normalizedModalities(std::vector<std::string> modalities) {
  for (std::string& modality : modalities) modality = support::text::lowercased(modality);
  // std::string orders by bytes, which for UTF-8 is code-point order.
  std::sort(modalities.begin(), modalities.end());
  modalities.erase(std::unique(modalities.begin(), modalities.end()), modalities.end());
  return modalities;
}

}  // namespace

KivoModelCapabilityRequirement KivoModelCapabilityRequirement::make(std::vector<KivoModelRouteCapability> capabilities,
                                                                    std::vector<std::string> inputModalities,
                                                                    std::vector<std::string> outputModalities,
                                                                    bool requiresLocal) {
  // Orders by raw text, not by declaration: vision is declared before verification, yet sorts
  // after it.
  std::sort(capabilities.begin(), capabilities.end(), [](KivoModelRouteCapability a, KivoModelRouteCapability b) {
    return support::json::rawValue(a) < support::json::rawValue(b);
  });
  capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
  return {std::move(capabilities), normalizedModalities(std::move(inputModalities)),
          normalizedModalities(std::move(outputModalities)), requiresLocal};
}

bool KivoPlatformModelRoute::supports(KivoModelRouteCapability capability) const {
  const std::string_view raw = support::json::rawValue(capability);
  for (const std::string& entry : capabilities) {
    // Upper- then lower-casing folds the letters whose lower case alone would not meet the raw
    // value (the long s, the Kelvin sign).
    if (support::text::lowercased(support::text::uppercased(entry)) == raw) return true;
  }
  return false;
}

SUPPORT_RECORD_MEMBERS_DEFINE(KivoPlatformModelRoute);
bool operator==(const KivoPlatformModelRoute& a, const KivoPlatformModelRoute& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
