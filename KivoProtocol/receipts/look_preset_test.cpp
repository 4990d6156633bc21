/*
 * Checks the JSON coding, equality and hash of a look preset. The tests start from one sample
 * without motion or voice preference, then change a copy or edit its encoded form.
 */
#include "KivoProtocol/receipts/look_preset.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

KivoLookPreset samplePreset() {
  return {.id = "preset-1",
          .name = "Evening",
          .appThemeID = "dark",
          .roomID = "study",
          .outfitItemIDs = {"hat", "scarf"},
          .isBuiltin = false,
          .isUserSaved = true};
}

TEST(KivoLookPresetCoding, OptionalKeysAndRequiredKeys) {
  expectRoundTrips(samplePreset());
  KivoLookPreset full = samplePreset();
  full.motionPreference = "reduced";
  full.voicePreference = "calm";
  // Pairs an empty outfit list with both optionals set, the reverse of the sample, so both shapes
  // make the round trip.
  full.outfitItemIDs.clear();
  expectRoundTrips(full);
  const Value json = toValue(samplePreset());
  EXPECT_EQ(json.find("motionPreference"), nullptr);
  EXPECT_EQ(json.find("voicePreference"), nullptr);
  // A null preference reads as no preference.
  EXPECT_EQ(fromValue<KivoLookPreset>(replacing(json, {"voicePreference"}, Value())), samplePreset());
  // The two flags are required like the texts. A list may be empty, but its key may not be missing
  // or null.
  for (const char* key : {"id", "name", "appThemeID", "roomID", "outfitItemIDs", "isBuiltin", "isUserSaved"}) {
    EXPECT_TRUE(failsToDecode<KivoLookPreset>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(failsToDecode<KivoLookPreset>(replacing(json, {key}, Value()), DecodingErrorKind::valueNotFound, key));
  }
}

TEST(KivoLookPresetEquality, OrderMattersTextsAreCanonical) {
  KivoLookPreset reordered = samplePreset();
  // Same items in another order make a different preset.
  reordered.outfitItemIDs = {"scarf", "hat"};
  EXPECT_NE(reordered, samplePreset());
  KivoLookPreset composed = samplePreset();
  composed.name = "Soir\u00E9e";
  KivoLookPreset decomposed = samplePreset();
  // Uses e plus U+0301 where the other copy has U+00E9; equality and hash must both ignore that
  // difference.
  decomposed.name = "Soire\u0301e";
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(support::json::CanonicalHash{}(composed), support::json::CanonicalHash{}(decomposed));
}

}  // namespace
}  // namespace kivo
