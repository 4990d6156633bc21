/*
 * Checks the words of the context vocabulary and the JSON coding, equality and hash of a context
 * stack item. One sample item without optional texts is the base; the tests change a copy, or edit
 * its encoded form key by key, and compare the result with a new sample.
 */
#include "KivoProtocol/receipts/context_stack.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Leaves subtitle and evidenceSummary unset, which the checks for absent keys depend on.
KivoContextStackItem sampleItem() {
  return {.id = "ctx-1",
          .kind = KivoContextStackItemKind::repo,
          .title = "kivo",
          .status = KivoContextStackStatus::needsAccess,
          .scopeSummary = "read only",
          .isSensitive = true};
}

TEST(KivoContextStackVocabulary, RawValuesInTableOrder) {
  expectRawValues<KivoPrimarySurface>({"work", "receipts", "kivo", "control"});
  expectRawValues<KivoControlSection>(
      {"overview", "access_safety", "models_brains", "actions_skills", "appearance_kivo", "privacy_support"});
  expectRawValues<KivoExecutionMode>({"chat", "guided", "smart", "strict"});
  expectRawValues<KivoContextStackItemKind>(
      {"screen", "app", "file", "folder", "browser", "repo", "receipt", "model", "permission", "memory"});
  expectRawValues<KivoContextStackStatus>({"ready", "limited", "needs_access", "blocked", "off"});
  // The enumerator's own spelling must not pass for the JSON word "needs_access".
  EXPECT_FALSE(support::json::fromRawValue<KivoContextStackStatus>("needsAccess"));
  EXPECT_FALSE(support::json::fromRawValue<KivoControlSection>("appearanceKivo"));
}

TEST(KivoContextStackItemCoding, OptionalKeysAndRequiredKeys) {
  expectRoundTrips(sampleItem());
  KivoContextStackItem full = sampleItem();
  full.subtitle = "main";
  full.evidenceSummary = "3 files";
  expectRoundTrips(full);
  const Value json = toValue(sampleItem());
  // An unset optional leaves no key behind, not even one holding null.
  EXPECT_EQ(json.find("subtitle"), nullptr);
  EXPECT_EQ(json.find("evidenceSummary"), nullptr);
  // Null for an optional key decodes to the same item as no key at all.
  EXPECT_EQ(fromValue<KivoContextStackItem>(replacing(json, {"subtitle"}, Value())), sampleItem());
  // A required key fails in two distinct ways: keyNotFound when it is missing, valueNotFound when
  // it is there but null.
  for (const char* key : {"id", "kind", "title", "status", "scopeSummary", "isSensitive"}) {
    EXPECT_TRUE(failsToDecode<KivoContextStackItem>(without(json, {key}), DecodingErrorKind::keyNotFound, key));
    EXPECT_TRUE(
        failsToDecode<KivoContextStackItem>(replacing(json, {key}, Value()), DecodingErrorKind::valueNotFound, key));
  }
  // The value is a string, so the type fits and the unlisted word is reported as dataCorrupted.
  EXPECT_TRUE(failsToDecode<KivoContextStackItem>(replacing(json, {"status"}, Value("needsAccess")),
                                                  DecodingErrorKind::dataCorrupted, "status"));
}

TEST(KivoContextStackItemEquality, CanonicalTextsHashEqually) {
  KivoContextStackItem composed = sampleItem();
  // U+00C5 and U+00F6 are single code points here; the other copy spells them as a base letter
  // plus U+030A or U+0308.
  composed.subtitle = "\u00C5ngstr\u00F6m";
  KivoContextStackItem decomposed = sampleItem();
  decomposed.subtitle = "A\u030Angstro\u0308m";
  EXPECT_EQ(composed, decomposed);
  // Equal items must hash equally or hashed containers would hold both spellings as separate
  // entries.
  EXPECT_EQ(support::json::CanonicalHash{}(composed), support::json::CanonicalHash{}(decomposed));
  KivoContextStackItem other = sampleItem();
  other.isSensitive = false;
  EXPECT_NE(other, sampleItem());
}

}  // namespace
}  // namespace kivo
