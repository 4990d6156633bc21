/*
 * Checks the fixed raw values, the normal form of requirements, capability lookup that ignores
 * case, and how requirements and routes decode and encode. The decoding tests take one valid JSON
 * object and change a single member, so that the reported error kind and path can be tied to that
 * member. Routes come from decoding `minimalRoute()`, so it must stay decodable: the lookup and
 * provenance tests depend on it as much as the JSON tests do.
 */
#include "KivoProtocol/state/model_route.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using Cap = KivoModelRouteCapability;
using support::json::Value;

// Keeps the given order, which the cases expecting an indexed path such as "capabilities[1]" rely
// on.
Value strings(std::initializer_list<const char*> list) {
  Value::Array array;
  for (const char* s : list) array.emplace_back(s);
  return Value(std::move(array));
}

// Holds exactly the 17 members of a route that are not optional. Adding an optional one here would
// break the round-trip test, which expects absent optionals to stay absent, and the count of 30 it
// reaches by filling them.
Value minimalRoute() {
  return Value(Value::Object{{"id", Value("mac:llama")},
                             {"displayName", Value("Llama")},
                             {"provider", Value("ollama")},
                             {"hostKind", Value("mac_local")},
                             {"hostLabel", Value("This Mac")},
                             {"detail", Value("8B")},
                             {"installState", Value("installed")},
                             {"isActive", Value(true)},
                             {"supportsDownload", Value(false)},
                             {"supportsChat", Value(true)},
                             {"supportsSSH", Value(false)},
                             {"isWarm", Value(false)},
                             {"isRecommended", Value(true)},
                             {"capabilities", strings({"chat"})},
                             {"inputModalities", strings({"text"})},
                             {"outputModalities", strings({"text"})},
                             {"supportedActions", strings({"warm", "doctor"})}});
}

// Replaces the list after decoding, so the strings reach `supports` exactly as the test wrote them
// while the other required members keep valid values.
KivoPlatformModelRoute routeWith(std::vector<std::string> capabilities) {
  auto route = decodeStateCache<KivoPlatformModelRoute>(minimalRoute());
  route.capabilities = std::move(capabilities);
  return route;
}

TEST(ModelRouteVocabulary, RawValues) {
  EXPECT_EQ(support::json::rawValue(KivoPlatformModelHostKind::pcSSH), "pc_ssh");
  EXPECT_EQ(support::json::rawValue(KivoPlatformModelInstallState::notSupported), "not_supported");
  EXPECT_EQ(support::json::rawValue(KivoPlatformModelRuntimeHealth::highMemoryPressure), "high_memory_pressure");
  // The counts fail when an enumerator is added or removed, so a change of vocabulary has to be
  // confirmed here.
  EXPECT_EQ(support::json::allCases<KivoPlatformModelRuntimeHealth>().size(), 11u);
  EXPECT_EQ(support::json::rawValue(KivoPlatformModelAction::useForChat), "use_for_chat");
  EXPECT_EQ(support::json::allCases<KivoPlatformModelAction>().size(), 8u);
  EXPECT_EQ(support::json::rawValue(KivoModelCapabilityProvenance::providerConfirmed), "provider_confirmed");
  // Raw values match by exact case: "usable" is known, "Usable" is not.
  EXPECT_EQ(support::json::fromRawValue<KivoPlatformModelHardwareFit>("Usable"), std::nullopt);
}

TEST(ModelCapabilityRequirement, MakeNormalises) {
  const auto r = KivoModelCapabilityRequirement::make({Cap::verification, Cap::chat, Cap::vision, Cap::chat},
                                                      {"Image", "text", "TEXT", " Text"}, {"B", "a", "\xC3\x89"}, true);
  // The second chat is dropped, and "verification" precedes "vision" because "e" sorts before "i".
  EXPECT_EQ(r.capabilities, (std::vector<Cap>{Cap::chat, Cap::verification, Cap::vision}));
  // Four entries become three: "text" and "TEXT" merge, while " Text" keeps its space and, as a
  // space sorts below the letters, comes first.
  EXPECT_EQ(r.inputModalities, (std::vector<std::string>{" text", "image", "text"}));
  // The bytes C3 89 are a capital E with acute accent, and C3 A9 its lower case. ASCII-only
  // lower-casing would leave it unchanged and fail here. Its first byte lies above ASCII, hence
  // the place after "b".
  EXPECT_EQ(r.outputModalities, (std::vector<std::string>{"a", "b", "\xC3\xA9"}));
  EXPECT_TRUE(r.requiresLocal);
  // All eleven capabilities go in as the exact reverse of the expected order, so none but the
  // middle one can pass by staying where it was.
  const auto all = KivoModelCapabilityRequirement::make(
      {Cap::vision, Cap::videoGeneration, Cap::verification, Cap::toolCalling, Cap::subagent, Cap::structuredOutput,
       Cap::planning, Cap::imageGeneration, Cap::codeReview, Cap::codeGeneration, Cap::chat},
      {}, {}, false);
  std::vector<std::string> raws;
  for (Cap c : all.capabilities) raws.emplace_back(support::json::rawValue(c));
  EXPECT_EQ(raws, (std::vector<std::string>{"chat", "code_generation", "code_review", "image_generation", "planning",
                                            "structured_output", "subagent", "tool_calling", "verification",
                                            "video_generation", "vision"}));
}

TEST(ModelCapabilityRequirement, DecodingKeepsOrderAndNeedsEveryKey) {
  const Value object(Value::Object{{"capabilities", strings({"vision", "chat"})},
                                   {"inputModalities", strings({"text"})},
                                   {"outputModalities", strings({"text"})},
                                   {"requiresLocal", Value(false)}});
  const auto decoded = decodeStateCache<KivoModelCapabilityRequirement>(object);
  EXPECT_EQ(decoded.capabilities, (std::vector<Cap>{Cap::vision, Cap::chat}));
  // `make` yields {chat, vision} while the decoded value holds {vision, chat}. The inequality
  // shows both that decoding does not sort and that equality respects order.
  EXPECT_FALSE(decoded == KivoModelCapabilityRequirement::make({Cap::vision, Cap::chat}, {"text"}, {"text"}, false));
  expectRoundTrips(decoded);
  EXPECT_TRUE(failsToDecodeAt<KivoModelCapabilityRequirement>(withoutKey(object, "requiresLocal"), Kind::keyNotFound,
                                                              "requiresLocal"));
  // A key that is present but null is told apart from a missing one: valueNotFound here,
  // keyNotFound above.
  EXPECT_TRUE(failsToDecodeAt<KivoModelCapabilityRequirement>(withMember(object, "inputModalities", Value()),
                                                              Kind::valueNotFound, "inputModalities"));
  // A requirement's capabilities are a closed vocabulary, so one unknown word fails the whole
  // decode, and the path gives its zero-based index. A route accepts the same "embedding", because
  // its list holds plain strings.
  EXPECT_TRUE(failsToDecodeAt<KivoModelCapabilityRequirement>(
      withMember(object, "capabilities", strings({"chat", "embedding"})), Kind::dataCorrupted, "capabilities[1]"));
}

TEST(ModelRoute, Supports) {
  struct Case {
    std::vector<std::string> capabilities;
    Cap asked;
    bool supported;
  };
  // The misses pin down whole-text matching: " chat" is not trimmed, "chatting" only begins with
  // the word, and "cha" is only a part of it. An empty list supports nothing.
  const Case cases[] = {
      {{"Tool_Calling"}, Cap::toolCalling, true},
      {{"embedding", "CHAT"}, Cap::chat, true},
      {{" chat"}, Cap::chat, false},
      {{"chatting"}, Cap::chat, false},
      {{"cha"}, Cap::chat, false},
      {{}, Cap::chat, false},
      {{"embedding"}, Cap::vision, false},
      {{"\xC5\xBF"
        "ubagent"},
       Cap::subagent,
       true},  // the long s folds to s
  };
  for (const Case& c : cases) EXPECT_EQ(routeWith(c.capabilities).supports(c.asked), c.supported);
}

TEST(ModelRoute, ResolvedCapabilityProvenance) {
  auto route = routeWith({});
  EXPECT_EQ(route.resolvedCapabilityProvenance(), KivoModelCapabilityProvenance::catalogInferred);
  // A reported `unavailable` must come through as it is; only an absent provenance falls back to
  // `catalogInferred`.
  route.capabilityProvenance = KivoModelCapabilityProvenance::unavailable;
  EXPECT_EQ(route.resolvedCapabilityProvenance(), KivoModelCapabilityProvenance::unavailable);
}

TEST(ModelRoute, MinimalObjectRoundTripsAndKeepsUnknownCapabilityNames) {
  const auto route = decodeStateCache<KivoPlatformModelRoute>(
      withMember(withMember(minimalRoute(), "capabilities", strings({"embedding"})), "sizeLabel", Value()));
  EXPECT_EQ(route.sizeLabel, std::nullopt);
  EXPECT_EQ(route.capabilities, std::vector<std::string>{"embedding"});
  // The null `sizeLabel` was read as absent, and encoding omits absent optionals, so the expected
  // object has no such key at all.
  EXPECT_EQ(jsonObjectOf(route), withMember(minimalRoute(), "capabilities", strings({"embedding"})));
  // From here each of the 13 optional members gets a value; with the 17 required ones that makes
  // the 30 keys counted below. A new member of the route changes that number.
  auto full = route;
  full.sizeLabel = "4.7 GB";
  full.memoryLabel = "8 GB";
  full.progress = 0.25;
  full.actionLabel = "Warm";
  full.error = "none";
  full.privacyClass = KivoPlatformModelPrivacyClass::local;
  full.hardwareFit = KivoPlatformModelHardwareFit::notRecommended;
  full.runtimeHealth = KivoPlatformModelRuntimeHealth::staleMetadata;
  full.source = "catalog";
  full.capabilityProvenance = KivoModelCapabilityProvenance::providerConfirmed;
  full.recommendedMemoryBytes = 17179869184;
  // 4294967297 does not fit in 32 bits: cut down to them it would become 1, and a single-precision
  // float could not hold the final 1. The decode at the end checks that it survives exactly.
  full.minimumMemoryBytes = (std::int64_t{1} << 32) + 1;
  full.contextWindowTokens = 131072;
  EXPECT_EQ(jsonObjectOf(full).asObject()->size(), 30u);
  expectRoundTrips(full);
  EXPECT_EQ(decodeStateCache<KivoPlatformModelRoute>(jsonObjectOf(full)).minimumMemoryBytes,
            (std::int64_t{1} << 32) + 1);
}

TEST(ModelRoute, DecodingFailures) {
  struct Case {
    Value object;
    Kind kind;
    const char* path;
  };
  // Optional members may be absent but not wrong: "busy" fails the decode instead of leaving
  // `runtimeHealth` empty. A string outside an enum's words is dataCorrupted, even when only its
  // case differs as in "Installed", whereas a string in place of a number is typeMismatch.
  const Case cases[] = {
      {withoutKey(minimalRoute(), "supportedActions"), Kind::keyNotFound, "supportedActions"},
      {withoutKey(minimalRoute(), "isWarm"), Kind::keyNotFound, "isWarm"},
      {withMember(minimalRoute(), "detail", Value()), Kind::valueNotFound, "detail"},
      {withMember(minimalRoute(), "installState", Value("Installed")), Kind::dataCorrupted, "installState"},
      {withMember(minimalRoute(), "runtimeHealth", Value("busy")), Kind::dataCorrupted, "runtimeHealth"},
      {withMember(minimalRoute(), "hostKind", Value("pc")), Kind::dataCorrupted, "hostKind"},
      {withMember(minimalRoute(), "supportedActions", strings({"warm", "delete"})), Kind::dataCorrupted,
       "supportedActions[1]"},
      {withMember(minimalRoute(), "progress", Value("half")), Kind::typeMismatch, "progress"},
  };
  // The path is printed on failure because the loop would otherwise not show which case broke.
  for (const Case& c : cases) EXPECT_TRUE(failsToDecodeAt<KivoPlatformModelRoute>(c.object, c.kind, c.path)) << c.path;
}

}  // namespace
}  // namespace kivo
