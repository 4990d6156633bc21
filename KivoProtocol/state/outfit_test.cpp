/*
 * Checks the outfit catalog and the JSON forms of outfit changes and unlock status. The catalog
 * tests cross-check the item and preset tables, which are linked by asset name alone, and then the
 * lookups over them. The change tests compare exact JSON text, the input that reading tolerates,
 * and the kind and path of each failure.
 */
#include "KivoProtocol/state/outfit.h"

#include <gtest/gtest.h>

#include <set>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;

// Uses insert(...).second to detect repeats, since it is false when the set already holds the key.
TEST(OutfitCatalog, TablesHoldTogether) {
  const auto items = KivoOutfitCatalog::items();
  ASSERT_EQ(items.size(), 52u);
  std::set<std::string_view> names;
  for (const KivoOutfitItem& item : items) {
    EXPECT_TRUE(names.insert(item.assetName).second) << item.assetName;
    // Ties the slot column to the name: a row in slot hat must start with hat_, so a row filed
    // under the wrong slot fails here.
    const std::string prefix = std::string(support::json::rawValue(item.slot)) + "_";
    EXPECT_EQ(item.assetName.substr(0, prefix.size()), prefix) << item.assetName;
    EXPECT_FALSE(item.title.empty());
  }
  const auto presets = KivoOutfitCatalog::presets();
  ASSERT_EQ(presets.size(), 24u);
  std::set<std::string_view> ids, worn;
  for (const KivoOutfitPreset& preset : presets) {
    EXPECT_TRUE(ids.insert(preset.id).second) << preset.id;
    for (KivoOutfitSlot slot : support::json::allCases<KivoOutfitSlot>()) {
      const auto name = preset.assetName(slot);
      if (!name) continue;
      const auto item = KivoOutfitCatalog::item(*name);
      // Must be fatal, because the next line dereferences the item.
      ASSERT_TRUE(item) << preset.id << " " << *name;
      EXPECT_EQ(item->slot, slot) << preset.id << " " << *name;
      worn.insert(*name);
    }
  }
  EXPECT_EQ(worn, names);  // every item is in some preset
  // The two presets differ in id and title but wear the same items, so their asset names are
  // compared and not the whole presets.
  const auto weekend = KivoOutfitCatalog::preset("weekend"), beach = KivoOutfitCatalog::preset("beach");
  EXPECT_EQ(weekend->assetNames(), beach->assetNames());
}

TEST(OutfitCatalog, ItemsForEachSlotInCatalogOrder) {
  // The counts add up to the full table: 14 + 18 + 10 + 10 = 52.
  const std::pair<KivoOutfitSlot, std::pair<std::size_t, const char*>> counts[] = {
      {KivoOutfitSlot::hat, {14, "hat_cap"}},
      {KivoOutfitSlot::shirt, {18, "shirt_tee"}},
      {KivoOutfitSlot::pants, {10, "pants_jeans"}},
      {KivoOutfitSlot::shoes, {10, "shoes_sneakers"}},
  };
  for (const auto& [slot, expected] : counts) {
    const auto items = KivoOutfitCatalog::items(slot);
    // Stops the test on a wrong size, so front() is not called on an empty vector.
    ASSERT_EQ(items.size(), expected.first);
    EXPECT_EQ(items.front().assetName, expected.second);
  }
  EXPECT_EQ(KivoOutfitCatalog::items(KivoOutfitSlot::shoes).back().assetName, "shoes_harbor_boots");
}

TEST(OutfitCatalog, LookupsAreExact) {
  EXPECT_EQ(KivoOutfitCatalog::item("hat_cap")->title, "Cap");
  EXPECT_EQ(KivoOutfitCatalog::item("HAT_CAP"), std::nullopt);
  EXPECT_EQ(KivoOutfitCatalog::item("hat_cap "), std::nullopt);
  EXPECT_EQ(KivoOutfitCatalog::item("shirt_labcoat")->title, "Lab Coat");
  EXPECT_EQ(KivoOutfitCatalog::preset("dawn-harbor")->title, "Dawn Harbor");
  EXPECT_EQ(KivoOutfitCatalog::preset("Dawn Harbor"), std::nullopt);
  const auto formal = KivoOutfitCatalog::preset("formal");
  EXPECT_EQ(formal->assetName(KivoOutfitSlot::hat), std::nullopt);
  // Three names for four slots: the missing hat leaves no gap or placeholder.
  EXPECT_EQ(formal->assetNames(), (std::vector<std::string_view>{"shirt_tuxedo", "pants_jeans", "shoes_boots"}));
  EXPECT_EQ(support::json::fromRawValue<KivoOutfitSlot>("Hat"), std::nullopt);
}

TEST(OutfitChange, WireForms) {
  // The text is compared exactly, so member order matters and an absent assetName must be omitted.
  // The unknown preset ID passes because coding does not look it up in the catalog.
  const std::pair<KivoOutfitChange, const char*> cases[] = {
      {KivoOutfitSetItem{KivoOutfitSlot::hat, "hat_cap"}, R"({"setItem":{"slot":"hat","assetName":"hat_cap"}})"},
      {KivoOutfitSetItem{KivoOutfitSlot::shoes, std::nullopt}, R"({"setItem":{"slot":"shoes"}})"},
      {KivoOutfitApplyPreset{"casual"}, R"({"applyPreset":{"id":"casual"}})"},
      {KivoOutfitApplyPreset{"no-such-preset"}, R"({"applyPreset":{"id":"no-such-preset"}})"},
      {KivoOutfitRandomize{}, R"({"randomize":{}})"},
      {KivoOutfitClear{}, R"({"clear":{}})"},
  };
  for (const auto& [change, json] : cases) {
    EXPECT_EQ(support::json::encode(change), json);
    EXPECT_EQ(support::json::decode<KivoOutfitChange>(json), change) << json;
    expectRoundTrips(change);
  }
  // Neither payload has members, so the two changes differ only in which alternative the variant
  // holds.
  EXPECT_NE(KivoOutfitChange(KivoOutfitRandomize{}), KivoOutfitChange(KivoOutfitClear{}));
  // An absent name empties the slot, so it must stay distinct from a name that is present but
  // empty.
  EXPECT_NE(KivoOutfitChange(KivoOutfitSetItem{KivoOutfitSlot::hat, std::nullopt}),
            KivoOutfitChange(KivoOutfitSetItem{KivoOutfitSlot::hat, ""}));
}

TEST(OutfitChange, ReadingIgnoresOtherKeysAndContents) {
  // Unknown keys are ignored beside the case key and inside its object, and a null assetName reads
  // as absent.
  const std::pair<const char*, KivoOutfitChange> cases[] = {
      {R"({"clear":{},"note":1})", KivoOutfitClear{}},
      {R"({"randomize":{"seed":4}})", KivoOutfitRandomize{}},
      {R"({"setItem":{"slot":"pants","assetName":null,"x":1}})",
       KivoOutfitSetItem{KivoOutfitSlot::pants, std::nullopt}},
      {R"({"applyPreset":{"id":"lab","title":"Lab"}})", KivoOutfitApplyPreset{"lab"}},
  };
  for (const auto& [json, change] : cases) EXPECT_EQ(support::json::decode<KivoOutfitChange>(json), change) << json;
}

TEST(OutfitChange, DecodingFailures) {
  struct Case {
    const char* json;
    Kind kind;
    const char* path;
    const char* description;  // empty: not checked
  };
  const char* count = "Invalid number of keys found, expected one.";
  // An object with only note counts as having no case key and fails like the empty object. The
  // payload of clear must still be an object although its contents are ignored, so true is a
  // typeMismatch, while null gives valueNotFound. An empty path means the error is at the top
  // level.
  const Case cases[] = {
      {"{}", Kind::typeMismatch, "", count},
      {R"({"clear":{},"randomize":{}})", Kind::typeMismatch, "", count},
      {R"({"note":{}})", Kind::typeMismatch, "", count},
      {R"({"clear":true})", Kind::typeMismatch, "clear", ""},
      {R"({"randomize":null})", Kind::valueNotFound, "randomize", ""},
      {R"({"setItem":{"slot":"cape"}})", Kind::dataCorrupted, "setItem.slot", ""},
      {R"({"setItem":{"assetName":"hat_cap"}})", Kind::keyNotFound, "setItem.slot", ""},
      {R"({"applyPreset":{"id":3}})", Kind::typeMismatch, "applyPreset.id", ""},
      {R"({"applyPreset":{}})", Kind::keyNotFound, "applyPreset.id", ""},
      {"[]", Kind::typeMismatch, "", ""},
  };
  for (const Case& c : cases) {
    try {
      (void)support::json::decode<KivoOutfitChange>(c.json);
      // Reached only if decoding did not throw. It records a failure without ending the test, so
      // the remaining cases still run.
      ADD_FAILURE() << c.json << " decoded";
    } catch (const support::json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
      EXPECT_EQ(e.codingPath(), c.path) << c.json;
      if (*c.description) {
        EXPECT_EQ(e.debugDescription(), c.description) << c.json;
      }
    }
  }
}

TEST(OutfitUnlockStatus, WireForm) {
  const KivoOutfitUnlockStatus status{"hat_crown", false, "3 of 5"};
  EXPECT_EQ(support::json::encode(status), R"({"assetName":"hat_crown","unlocked":false,"progress":"3 of 5"})");
  expectRoundTrips(status);
  EXPECT_TRUE(failsToDecodeAt<KivoOutfitUnlockStatus>(withoutKey(jsonObjectOf(status), "progress"), Kind::keyNotFound,
                                                      "progress"));
  // The text no is not converted to a boolean.
  EXPECT_TRUE(failsToDecodeAt<KivoOutfitUnlockStatus>(
      withMember(jsonObjectOf(status), "unlocked", support::json::Value("no")), Kind::typeMismatch, "unlocked"));
}

}  // namespace
}  // namespace kivo
