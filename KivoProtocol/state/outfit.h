// The companion's wardrobe: four slots, the fixed catalog of 52 items and 24 complete presets
// with exact-match lookups, the outfit change a companion asks for (one key naming the case:
// {"setItem":{...}}, {"applyPreset":{...}}, {"randomize":{}}, {"clear":{}}), and the unlock status
// of one item. The catalog is library data; applying a change is the host's work.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/json/union.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoOutfitSlot, (hat, "hat"), (shirt, "shirt"), (pants, "pants"), (shoes, "shoes"));

// One catalog item; its identity is its asset name. Not encoded.
struct KivoOutfitItem {
  KivoOutfitSlot slot = KivoOutfitSlot::hat;
  std::string_view assetName;
  std::string_view title;

  std::string_view id() const { return assetName; }
  friend bool operator==(const KivoOutfitItem&, const KivoOutfitItem&) = default;
};

// One named outfit; a slot may be left empty. Not encoded.
struct KivoOutfitPreset {
  std::string_view id;
  std::string_view title;
  std::optional<std::string_view> hat;
  std::optional<std::string_view> shirt;
  std::optional<std::string_view> pants;
  std::optional<std::string_view> shoes;

  std::optional<std::string_view> assetName(KivoOutfitSlot slot) const;
  // The present asset names in slot order hat, shirt, pants, shoes.
  std::vector<std::string_view> assetNames() const;
  friend bool operator==(const KivoOutfitPreset&, const KivoOutfitPreset&) = default;
};

struct KivoOutfitCatalog {
  KivoOutfitCatalog() = delete;

  // 14 hats, 18 shirts, 10 pants, 10 shoes, in catalog order.
  static std::span<const KivoOutfitItem> items();
  static std::span<const KivoOutfitPreset> presets();
  // Every item of the slot, in catalog order.
  static std::vector<KivoOutfitItem> items(KivoOutfitSlot slot);
  // Exact, case-sensitive matches without trimming.
  static std::optional<KivoOutfitItem> item(std::string_view assetName);
  static std::optional<KivoOutfitPreset> preset(std::string_view id);
};

struct KivoOutfitSetItem {
  KivoOutfitSlot slot = KivoOutfitSlot::hat;
  std::optional<std::string> assetName = std::nullopt;  // absent: leave the slot empty

  friend bool operator==(const KivoOutfitSetItem& a, const KivoOutfitSetItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoOutfitSetItem, (), (slot, assetName))
SUPPORT_JSON_DECLARE(KivoOutfitSetItem);

struct KivoOutfitApplyPreset {
  std::string id;

  friend bool operator==(const KivoOutfitApplyPreset& a, const KivoOutfitApplyPreset& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoOutfitApplyPreset, (), (id))
SUPPORT_JSON_DECLARE(KivoOutfitApplyPreset);

// The two payload-free cases; their objects' contents are ignored on reading.
struct KivoOutfitRandomize {
  friend bool operator==(const KivoOutfitRandomize&, const KivoOutfitRandomize&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOutfitRandomize, (), ())
SUPPORT_JSON_DECLARE(KivoOutfitRandomize);

struct KivoOutfitClear {
  friend bool operator==(const KivoOutfitClear&, const KivoOutfitClear&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOutfitClear, (), ())
SUPPORT_JSON_DECLARE(KivoOutfitClear);

// Each payload declares its own coding functions: a payload converts to the change, and would
// otherwise be written by the change's.
// Reading counts only the four case keys: none or several is a typeMismatch,
// "Invalid number of keys found, expected one.".
using KivoOutfitChange = std::variant<KivoOutfitSetItem, KivoOutfitApplyPreset, KivoOutfitRandomize, KivoOutfitClear>;
constexpr auto jsonUnion(const KivoOutfitChange*) {
  return support::json::oneKeyUnionTable("KivoOutfitChange", {{"setItem"}, {"applyPreset"}, {"randomize"}, {"clear"}});
}
SUPPORT_JSON_DECLARE(KivoOutfitChange);

struct KivoOutfitUnlockStatus {
  std::string assetName;
  bool unlocked = false;
  std::string progress;

  friend bool operator==(const KivoOutfitUnlockStatus& a, const KivoOutfitUnlockStatus& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoOutfitUnlockStatus, (), (assetName, unlocked, progress))
SUPPORT_JSON_DECLARE(KivoOutfitUnlockStatus);

}  // namespace kivo
