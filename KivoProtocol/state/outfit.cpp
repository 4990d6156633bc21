/*
 * Holds the wardrobe as two constant tables and answers lookups by scanning them. Presets refer to
 * items by asset name, so a caller goes from a preset ID to its asset names and from each name to
 * the item with its slot and title. Nothing here changes after start-up, so the lookups share no
 * mutable state and need no order of calls. The JSON definitions for outfit changes and unlock
 * status are also placed here and do not consult the tables.
 */
#include "KivoProtocol/state/outfit.h"

#include "Support/json/codec.h"

namespace kivo {

// Each definition pairs with a SUPPORT_JSON_DECLARE in the header. Catalog items and presets have
// none because they are not encoded.
SUPPORT_JSON_DEFINE(KivoOutfitSetItem);
SUPPORT_JSON_DEFINE(KivoOutfitApplyPreset);
SUPPORT_JSON_DEFINE(KivoOutfitRandomize);
SUPPORT_JSON_DEFINE(KivoOutfitClear);
SUPPORT_JSON_DEFINE(KivoOutfitChange);
SUPPORT_JSON_DEFINE(KivoOutfitUnlockStatus);

namespace {

// Row order is visible to callers, since the lookups and the per-slot lists keep it. Asset names
// must be unique, because a search stops at the first match and a repeated name would hide the
// later row. Each name starts with its slot's raw value and an underscore, as in hat_cap. The
// tests check these rules, the total and the count for each slot, so adding a row means updating
// them too.
constexpr KivoOutfitItem kItems[] = {
    {KivoOutfitSlot::hat, "hat_cap", "Cap"},
    {KivoOutfitSlot::hat, "hat_beanie", "Beanie"},
    {KivoOutfitSlot::hat, "hat_wizard", "Wizard"},
    {KivoOutfitSlot::hat, "hat_headset", "Headset"},
    {KivoOutfitSlot::hat, "hat_crown", "Crown"},
    {KivoOutfitSlot::hat, "hat_field_visor", "Field Visor"},
    {KivoOutfitSlot::hat, "hat_navigator_cap", "Navigator Cap"},
    {KivoOutfitSlot::hat, "hat_support_mic", "Support Mic"},
    {KivoOutfitSlot::hat, "hat_night_cap", "Night Cap"},
    {KivoOutfitSlot::hat, "hat_builder_helmet", "Builder Helmet"},
    {KivoOutfitSlot::hat, "hat_research_goggles", "Research Goggles"},
    {KivoOutfitSlot::hat, "hat_beret", "Beret"},
    {KivoOutfitSlot::hat, "hat_harbor_cap", "Harbor Cap"},
    {KivoOutfitSlot::hat, "hat_sunrise_beanie", "Sunrise Beanie"},
    {KivoOutfitSlot::shirt, "shirt_tee", "Tee"},
    {KivoOutfitSlot::shirt, "shirt_hoodie", "Hoodie"},
    {KivoOutfitSlot::shirt, "shirt_tuxedo", "Tuxedo"},
    {KivoOutfitSlot::shirt, "shirt_cardigan", "Cardigan"},
    {KivoOutfitSlot::shirt, "shirt_sweater", "Sweater"},
    {KivoOutfitSlot::shirt, "shirt_bomber", "Bomber"},
    {KivoOutfitSlot::shirt, "shirt_labcoat", "Lab Coat"},
    {KivoOutfitSlot::shirt, "shirt_raincoat", "Raincoat"},
    {KivoOutfitSlot::shirt, "shirt_apron", "Apron"},
    {KivoOutfitSlot::shirt, "shirt_utility_vest", "Utility Vest"},
    {KivoOutfitSlot::shirt, "shirt_navigator_jacket", "Navigator Jacket"},
    {KivoOutfitSlot::shirt, "shirt_support_polo", "Support Polo"},
    {KivoOutfitSlot::shirt, "shirt_night_hoodie", "Night Hoodie"},
    {KivoOutfitSlot::shirt, "shirt_builder_vest", "Builder Vest"},
    {KivoOutfitSlot::shirt, "shirt_research_coat", "Research Coat"},
    {KivoOutfitSlot::shirt, "shirt_overshirt", "Overshirt"},
    {KivoOutfitSlot::shirt, "shirt_harbor_cardigan", "Harbor Cardigan"},
    {KivoOutfitSlot::shirt, "shirt_rain_shell", "Rain Shell"},
    {KivoOutfitSlot::pants, "pants_jeans", "Jeans"},
    {KivoOutfitSlot::pants, "pants_camo", "Camo"},
    {KivoOutfitSlot::pants, "pants_shorts", "Shorts"},
    {KivoOutfitSlot::pants, "pants_chinos", "Chinos"},
    {KivoOutfitSlot::pants, "pants_slacks", "Slacks"},
    {KivoOutfitSlot::pants, "pants_techwear", "Techwear"},
    {KivoOutfitSlot::pants, "pants_joggers", "Joggers"},
    {KivoOutfitSlot::pants, "pants_cargo", "Cargo"},
    {KivoOutfitSlot::pants, "pants_cuffed", "Cuffed Chinos"},
    {KivoOutfitSlot::pants, "pants_utility_trousers", "Utility Trousers"},
    {KivoOutfitSlot::shoes, "shoes_sneakers", "Sneakers"},
    {KivoOutfitSlot::shoes, "shoes_boots", "Boots"},
    {KivoOutfitSlot::shoes, "shoes_sandals", "Sandals"},
    {KivoOutfitSlot::shoes, "shoes_loafers", "Loafers"},
    {KivoOutfitSlot::shoes, "shoes_runners", "Runners"},
    {KivoOutfitSlot::shoes, "shoes_slippers", "Slippers"},
    {KivoOutfitSlot::shoes, "shoes_work", "Work Shoes"},
    {KivoOutfitSlot::shoes, "shoes_high_tops", "High Tops"},
    {KivoOutfitSlot::shoes, "shoes_canvas_high_tops", "Canvas High Tops"},
    {KivoOutfitSlot::shoes, "shoes_harbor_boots", "Harbor Boots"},
};

// The columns are id, title, hat, shirt, pants and shoes. The compiler does not check that a name
// exists in the item table or sits in the right column: swapping two names still builds, and only
// the tests notice. An empty slot is written as std::nullopt, as for the hat of formal, because an
// empty string would count as a present name. The tests also expect every item to be worn by at
// least one preset, so a new item needs a preset that uses it.
constexpr KivoOutfitPreset kPresets[] = {
    {"casual", "Casual", "hat_cap", "shirt_hoodie", "pants_jeans", "shoes_sneakers"},
    {"atelier", "Atelier", "hat_beret", "shirt_overshirt", "pants_chinos", "shoes_high_tops"},
    {"harbor", "Harbor", "hat_harbor_cap", "shirt_harbor_cardigan", "pants_cuffed", "shoes_canvas_high_tops"},
    {"dawn-harbor", "Dawn Harbor", "hat_sunrise_beanie", "shirt_rain_shell", "pants_utility_trousers",
     "shoes_harbor_boots"},
    {"wizard", "Wizard", "hat_wizard", "shirt_tuxedo", "pants_camo", "shoes_boots"},
    {"weekend", "Weekend", "hat_beanie", "shirt_tee", "pants_shorts", "shoes_sandals"},
    {"devmode", "Dev Mode", "hat_cap", "shirt_hoodie", "pants_camo", "shoes_sneakers"},
    {"formal", "Formal", std::nullopt, "shirt_tuxedo", "pants_jeans", "shoes_boots"},
    {"beach", "Beach", "hat_beanie", "shirt_tee", "pants_shorts", "shoes_sandals"},
    {"royalty", "Royalty", "hat_crown", "shirt_tuxedo", "pants_camo", "shoes_boots"},
    {"lab", "Lab", "hat_research_goggles", "shirt_labcoat", "pants_slacks", "shoes_loafers"},
    {"rarova", "Rarova", "hat_headset", "shirt_cardigan", "pants_chinos", "shoes_loafers"},
    {"afterhours", "After Hours", "hat_beanie", "shirt_sweater", "pants_jeans", "shoes_loafers"},
    {"operator", "Operator", "hat_headset", "shirt_bomber", "pants_techwear", "shoes_runners"},
    {"analyst", "Analyst", "hat_headset", "shirt_labcoat", "pants_slacks", "shoes_loafers"},
    {"storm", "Storm", "hat_headset", "shirt_raincoat", "pants_techwear", "shoes_boots"},
    {"regent", "Regent", "hat_crown", "shirt_tuxedo", "pants_slacks", "shoes_loafers"},
    {"maker", "Maker", "hat_headset", "shirt_apron", "pants_joggers", "shoes_slippers"},
    {"fieldkit", "Field Kit", "hat_field_visor", "shirt_utility_vest", "pants_cargo", "shoes_work"},
    {"navigator", "Navigator", "hat_navigator_cap", "shirt_navigator_jacket", "pants_chinos", "shoes_runners"},
    {"supportdesk", "Support Desk", "hat_support_mic", "shirt_support_polo", "pants_slacks", "shoes_loafers"},
    {"nightshift", "Night Shift", "hat_night_cap", "shirt_night_hoodie", "pants_techwear", "shoes_boots"},
    {"builder", "Builder", "hat_builder_helmet", "shirt_builder_vest", "pants_cargo", "shoes_work"},
    {"research", "Research", "hat_research_goggles", "shirt_research_coat", "pants_slacks", "shoes_runners"},
};

}  // namespace

std::optional<std::string_view> KivoOutfitPreset::assetName(KivoOutfitSlot slot) const {
  // Without a default label, compilers that warn about unhandled enumerators can point here when a
  // slot is added. The return after the switch covers values outside the enumeration and looks the
  // same to callers as an empty slot.
  switch (slot) {
    case KivoOutfitSlot::hat: return hat;
    case KivoOutfitSlot::shirt: return shirt;
    case KivoOutfitSlot::pants: return pants;
    case KivoOutfitSlot::shoes: return shoes;
  }
  return std::nullopt;
}

std::vector<std::string_view> KivoOutfitPreset::assetNames() const {
  std::vector<std::string_view> names;
  for (KivoOutfitSlot slot : support::json::allCases<KivoOutfitSlot>()) {
    // Empty slots are skipped, so a position in the result does not identify a slot: for formal,
    // index 0 is shirt_tuxedo, not a hat.
    if (const auto name = assetName(slot)) names.push_back(*name);
  }
  return names;
}

// The span refers to the static table itself, so it stays valid for the whole run and copies
// nothing.
std::span<const KivoOutfitItem> KivoOutfitCatalog::items() { return kItems; }

std::span<const KivoOutfitPreset> KivoOutfitCatalog::presets() { return kPresets; }

// Builds a new vector on each call. The copied items still view string literals, so they remain
// usable after the vector is gone.
std::vector<KivoOutfitItem> KivoOutfitCatalog::items(KivoOutfitSlot slot) {
  std::vector<KivoOutfitItem> found;
  for (const KivoOutfitItem& item : kItems) {
    if (item.slot == slot) found.push_back(item);
  }
  return found;
}

// Compares length and bytes, so the argument need not be null-terminated. The returned copy views
// the table's text, not the caller's buffer, which may be released afterwards.
std::optional<KivoOutfitItem> KivoOutfitCatalog::item(std::string_view assetName) {
  for (const KivoOutfitItem& item : kItems) {
    if (item.assetName == assetName) return item;
  }
  return std::nullopt;
}

// Matches the id and not the title: dawn-harbor is found, Dawn Harbor is not.
std::optional<KivoOutfitPreset> KivoOutfitCatalog::preset(std::string_view id) {
  for (const KivoOutfitPreset& preset : kPresets) {
    if (preset.id == id) return preset;
  }
  return std::nullopt;
}

}  // namespace kivo
