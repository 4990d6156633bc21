// A look preset: a named set of appearance choices (theme, room, outfit items, optional motion
// and voice) applied in one step, referring to them only by identifier. Plain keyed JSON with no
// defaults (a missing `isUserSaved` is an error, not false); texts compare under canonical
// equivalence; hash with support::json::CanonicalHash.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

struct KivoLookPreset {
  std::string id;
  std::string name;
  std::string appThemeID;
  std::string roomID;
  std::vector<std::string> outfitItemIDs;  // in order; order matters for equality
  std::optional<std::string> motionPreference = std::nullopt;
  std::optional<std::string> voicePreference = std::nullopt;
  bool isBuiltin = false;
  bool isUserSaved = false;

  friend bool operator==(const KivoLookPreset& a, const KivoLookPreset& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoLookPreset, (),
                      (id, name, appThemeID, roomID, outfitItemIDs, motionPreference, voicePreference, isBuiltin,
                       isUserSaved))
SUPPORT_JSON_DECLARE(KivoLookPreset);

}  // namespace kivo
