/*
 * Hashes a grant scope from both its text and its kind, so that unordered containers agree with
 * its equality.
 */
#include "Ostrel/service/temporary_grants.h"

std::size_t std::hash<ostrel::KivoAuthorizationTargetScope>::operator()(
    const ostrel::KivoAuthorizationTargetScope& scope) const noexcept {
  const std::size_t text = std::hash<std::string>{}(scope.value);
  const std::size_t kind = static_cast<std::size_t>(scope.kind);
  return text ^ (kind + 0x9e3779b97f4a7c15ULL + (text << 6) + (text >> 2));
}
