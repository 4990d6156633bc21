/*
 * Tests how descriptors and highlights are decoded, defaulted, encoded and compared. Most
 * descriptor cases start from one minimal JSON object, to which a member is added or in which a
 * fragment is replaced, so that each outcome can be traced to a single change. The surface list
 * gets the closest attention because its default depends on another field, the category, and must
 * come out the same whichever of the two keys is read first.
 */
#include "KivoProtocol/operator/capability_descriptor.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Surface = KivoCapabilitySurfaceAvailability;
using Surfaces = std::vector<Surface>;

// The thirteen keys a descriptor cannot do without; `extra` goes first or last.
std::string requiredOnly(std::string_view category, std::string_view extra = "", bool extraFirst = false) {
  // The core has no trailing comma, so the joining below decides where one goes. For example,
  // category "system" with an extra surface list and extraFirst set gives
  // {"surfaceAvailability":[],"id":"c",...}, which puts the list ahead of the category.
  const std::string core = std::string(R"("id":"c","displayName":"C","category":")") + std::string(category) +
                           R"(","description":"d","permissionsRequired":[],"riskLevel":"safe",)"
                           R"("availability":"ready","inputSchema":[],"outputSchema":[],"executionModes":["action"],)"
                           R"("verificationStrategy":"none","artifactKinds":[],"owner":"o")";
  // Without an extra member no comma may be added, since a trailing or leading one would make the
  // object invalid JSON.
  if (extra.empty()) return "{" + core + "}";
  return extraFirst ? "{" + std::string(extra) + "," + core + "}" : "{" + core + "," + std::string(extra) + "}";
}

TEST(KivoCapabilityDescriptorCoding, RequiredKeysAloneGiveEveryDefault) {
  const auto descriptor = support::json::decode<KivoCapabilityDescriptor>(requiredOnly("terminal"));
  EXPECT_FALSE(descriptor.availabilityDetail);
  EXPECT_FALSE(descriptor.guardianPolicy);
  EXPECT_FALSE(descriptor.pluginId);
  // The lists share one type, so pointers to them let a single loop check each without copying.
  for (const auto* list :
       {&descriptor.intentHints, &descriptor.evidenceKinds, &descriptor.hookParticipation, &descriptor.workerRoles,
        &descriptor.examples, &descriptor.repairHints, &descriptor.taskProfiles}) {
    EXPECT_TRUE(list->empty());
  }
  EXPECT_EQ(descriptor.approvalPolicy, KivoCapabilityApprovalPolicy::ask);
  EXPECT_FALSE(descriptor.dryRunSupported);
  EXPECT_EQ(descriptor.restrictedModeBehavior, KivoCapabilityRestrictedModeBehavior::allow);
  EXPECT_EQ(descriptor.surfaceAvailability,
            (Surfaces{Surface::work, Surface::rarova, Surface::control, Surface::kivoHub, Surface::cli}));

  // Defaults filled in while decoding are written out like given values, so a reader of the
  // encoded form need not know them. The surface is spelled "kivo_hub" in JSON, unlike the
  // enumerator kivoHub.
  const auto json = support::json::parse(support::json::encode(descriptor));
  EXPECT_EQ(*json.find("approvalPolicy")->asString(), "ask");
  EXPECT_EQ(support::json::serialize(*json.find("surfaceAvailability")),
            R"(["work","rarova","control","kivo_hub","cli"])");
  EXPECT_EQ(*json.find("dryRunSupported")->asBool(), false);
  EXPECT_EQ(*json.find("restrictedModeBehavior")->asString(), "allow");
  // An optional without a value leaves its key out entirely, while an empty list such as
  // taskProfiles still writes its key.
  EXPECT_EQ(json.find("availabilityDetail"), nullptr);
  EXPECT_EQ(json.find("pluginId"), nullptr);
  EXPECT_NE(json.find("taskProfiles"), nullptr);
}

TEST(KivoCapabilityDescriptorCoding, SurfaceDefaultFollowsTheDecodedCategory) {
  struct Case {
    std::string_view category;
    std::string_view surfaces;  // the member as written, or empty for none
    bool surfacesFirst;
    Surfaces expected;
  };
  // Shared by "terminal" and "build_test", which fall into the same group of the category switch.
  const Surfaces work = {Surface::work, Surface::rarova, Surface::control, Surface::kivoHub, Surface::cli};
  // Missing, null and empty lists must all give the category's default, in either key order. The
  // "system" row with the list first is the telling one: a default chosen as soon as the list was
  // read would still see the initial category, files, and give five surfaces instead of three. The
  // last two rows show that a non-empty list is kept whole, with its order and its duplicates.
  const Case cases[] = {
      {"terminal", R"("surfaceAvailability":[])", false, work},
      {"terminal", R"("surfaceAvailability":null)", false, work},
      {"terminal", R"("surfaceAvailability":[])", true, work},
      {"build_test", "", false, work},
      {"system", R"("surfaceAvailability":[])", true, {Surface::work, Surface::control, Surface::kivoHub}},
      {"system", R"("surfaceAvailability":null)", false, {Surface::work, Surface::control, Surface::kivoHub}},
      {"browser", "", false, {Surface::work, Surface::control, Surface::kivo, Surface::kivoHub}},
      {"replay_artifact",
       R"("surfaceAvailability":null)",
       true,
       {Surface::work, Surface::receipts, Surface::control, Surface::kivoHub, Surface::cli}},
      {"browser", R"("surfaceAvailability":["cli"])", true, {Surface::cli}},
      {"files",
       R"("surfaceAvailability":["cli","cli","internal_qa"])",
       false,
       {Surface::cli, Surface::cli, Surface::internalQA}},
  };
  for (const Case& c : cases) {
    const std::string json = requiredOnly(c.category, c.surfaces, c.surfacesFirst);
    // Streaming the JSON into the assertion identifies the failing row, as the loop shares one
    // source line.
    EXPECT_EQ(support::json::decode<KivoCapabilityDescriptor>(json).surfaceAvailability, c.expected) << json;
  }
}

TEST(KivoCapabilityDescriptorCoding, DefaultSurfacesOfEveryCategory) {
  // Walking the enumeration itself brings a newly added category under these checks with no edit
  // here. Three is the length of the shortest default, the one for system.
  for (const auto category : support::json::allCases<KivoCapabilityCategory>()) {
    const Surfaces surfaces = defaultSurfaceAvailability(category);
    EXPECT_GE(surfaces.size(), 3u);
    EXPECT_EQ(surfaces.front(), Surface::work);
    // The internalQA surface is in no default list, so a descriptor has it only by naming it.
    EXPECT_EQ(std::count(surfaces.begin(), surfaces.end(), Surface::internalQA), 0);
  }
  EXPECT_EQ(defaultSurfaceAvailability(KivoCapabilityCategory::notifications),
            (Surfaces{Surface::work, Surface::control, Surface::kivo, Surface::kivoHub}));
  EXPECT_EQ(defaultSurfaceAvailability(KivoCapabilityCategory::xcode),
            (Surfaces{Surface::work, Surface::rarova, Surface::control, Surface::kivoHub, Surface::cli}));
}

TEST(KivoCapabilityDescriptorCoding, MakeFillsAnEmptySurfaceListOnly) {
  // Default-constructed fields have an empty surface list and the category files. Changing the
  // category before calling make shows that the default follows the value passed in.
  KivoCapabilityDescriptor fields;
  fields.category = KivoCapabilityCategory::replayArtifact;
  const auto replay = KivoCapabilityDescriptor::make(fields);
  EXPECT_EQ(replay.surfaceAvailability,
            (Surfaces{Surface::work, Surface::receipts, Surface::control, Surface::kivoHub, Surface::cli}));
  // The fixture carries its own two surfaces, which must not be merged with or replaced by a
  // category default.
  EXPECT_EQ(sampleDescriptor().surfaceAvailability, (Surfaces{Surface::cli, Surface::internalQA}));
  KivoCapabilityDescriptor assigned = sampleDescriptor();
  assigned.surfaceAvailability.clear();  // a later assignment is stored as it is
  EXPECT_TRUE(assigned.surfaceAvailability.empty());
}

TEST(KivoCapabilityDescriptorCoding, RoundTripsUnderBothCoders) {
  expectRoundTrips(sampleDescriptor());
  // Decoding has already put the five default surfaces for "git" into this value, so the round
  // trip starts from a filled list, not an empty one.
  KivoCapabilityDescriptor bare = support::json::decode<KivoCapabilityDescriptor>(requiredOnly("git"));
  expectRoundTrips(bare);
}

TEST(KivoCapabilityDescriptorCoding, DecodingFailures) {
  struct Case {
    std::string json;
    DecodingErrorKind kind;
    std::string_view path;
  };
  const std::string base = requiredOnly("files");
  // Swaps the first occurrence of a fragment in a copy of the base object. The fragment must match
  // the base text exactly: when find returns npos, replace throws std::out_of_range, so a stale
  // fragment cannot pass unnoticed.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A missing core key, a null core value, an unknown enumeration word and a wrong type are told
  // apart by kind. A number for riskLevel counts as corrupted data, whereas a number inside
  // executionModes is a type mismatch. Paths into lists carry the index of the bad element. The
  // surface "kivoHub" fails because only the JSON spelling "kivo_hub" is known, and tail fields
  // fail on a bad value even though they may be absent.
  const Case cases[] = {
      {replaced(R"("inputSchema":[],)", ""), DecodingErrorKind::keyNotFound, "inputSchema"},
      {replaced(R"("owner":"o")", R"("owner":null)"), DecodingErrorKind::valueNotFound, "owner"},
      {replaced(R"("riskLevel":"safe")", R"("riskLevel":"Safe")"), DecodingErrorKind::dataCorrupted, "riskLevel"},
      {replaced(R"("riskLevel":"safe")", R"("riskLevel":2)"), DecodingErrorKind::dataCorrupted, "riskLevel"},
      {replaced(R"("category":"files")", R"("category":"studio")"), DecodingErrorKind::dataCorrupted, "category"},
      {replaced(R"("executionModes":["action"])", R"("executionModes":["act"])"), DecodingErrorKind::dataCorrupted,
       "executionModes[0]"},
      {replaced(R"("executionModes":["action"])", R"("executionModes":[1])"), DecodingErrorKind::typeMismatch,
       "executionModes[0]"},
      {requiredOnly("files", R"("approvalPolicy":"allow")"), DecodingErrorKind::dataCorrupted, "approvalPolicy"},
      {requiredOnly("files", R"("intentHints":3)"), DecodingErrorKind::typeMismatch, "intentHints"},
      {requiredOnly("files", R"("surfaceAvailability":["kivoHub"])"), DecodingErrorKind::dataCorrupted,
       "surfaceAvailability[0]"},
      {requiredOnly("files", R"("dryRunSupported":"yes")"), DecodingErrorKind::typeMismatch, "dryRunSupported"},
      {requiredOnly("files", R"("availabilityDetail":4)"), DecodingErrorKind::typeMismatch, "availabilityDetail"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsAt<KivoCapabilityDescriptor>(c.json, c.kind, c.path));
}

TEST(KivoCapabilityDescriptorCoding, NullTailKeysTakeTheirDefaults) {
  // Null stands for absence in these tail keys, and an unknown key is skipped even when its value
  // is a nested object.
  const auto descriptor = support::json::decode<KivoCapabilityDescriptor>(requiredOnly(
      "files", R"("approvalPolicy":null,"dryRunSupported":null,"examples":null,"restrictedModeBehavior":null,)"
               R"("pluginId":null,"unknownKey":{"x":1})"));
  EXPECT_EQ(descriptor.approvalPolicy, KivoCapabilityApprovalPolicy::ask);
  EXPECT_FALSE(descriptor.dryRunSupported);
  EXPECT_TRUE(descriptor.examples.empty());
  EXPECT_EQ(descriptor.restrictedModeBehavior, KivoCapabilityRestrictedModeBehavior::allow);
  EXPECT_FALSE(descriptor.pluginId);
}

TEST(KivoCapabilityHighlightCoding, DetailIsOptionalAndTheRestRequired) {
  const KivoCapabilityHighlight highlight{.id = "h",
                                          .title = "Browser",
                                          .detail = std::nullopt,
                                          .availability = KivoCapabilityAvailabilityState::limited,
                                          .tone = KivoCapabilityTone::warning};
  // Comparing the whole text fixes the key order as well as the absence of "detail".
  EXPECT_EQ(support::json::encode(highlight),
            R"({"id":"h","title":"Browser","availability":"limited","tone":"warning"})");
  expectRoundTrips(highlight);
  // An explicit null for detail decodes to the same value as a missing key.
  EXPECT_EQ(support::json::decode<KivoCapabilityHighlight>(
                R"({"id":"h","title":"Browser","detail":null,"availability":"limited","tone":"warning"})"),
            highlight);
  // The struct gives tone an initial value of neutral, but that does not make the key optional
  // when decoding.
  EXPECT_TRUE(failsAt<KivoCapabilityHighlight>(R"({"id":"h","title":"B","availability":"limited"})",
                                               DecodingErrorKind::keyNotFound, "tone"));
  EXPECT_TRUE(failsAt<KivoCapabilityHighlight>(R"({"id":"h","title":"B","availability":"limited","tone":"loud"})",
                                               DecodingErrorKind::dataCorrupted, "tone"));
}

TEST(KivoCapabilityDescriptorEquality, ComparesListsInOrderAndTextsByBytes) {
  KivoCapabilityDescriptor reordered = sampleDescriptor();
  // Order counts in the comparison: the same modes in another sequence make a different
  // descriptor. This relies on the fixture's first two modes being different.
  std::swap(reordered.executionModes[0], reordered.executionModes[1]);
  EXPECT_NE(reordered, sampleDescriptor());
  KivoCapabilityDescriptor composed = sampleDescriptor();
  // Both names display alike, but in UTF-8 the composed letter is the bytes C3 A9 and the
  // decomposed one is 65 CC 81. The strings are therefore 5 and 6 bytes long and compare unequal,
  // as no Unicode normalization takes place.
  composed.displayName = "Caf\u00e9";
  KivoCapabilityDescriptor decomposed = sampleDescriptor();
  decomposed.displayName = "Cafe\u0301";
  EXPECT_NE(composed, decomposed);
}

}  // namespace
}  // namespace kivo
