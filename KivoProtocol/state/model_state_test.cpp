/*
 * Checks the JSON form of the model state and the model action request, and the text form of a
 * chat model selection. The state tests start from a valid object, alter it and decode it. A
 * successful decode must survive a round trip, and a failed one must report both the error kind
 * and the path of the offending member.
 */
#include "KivoProtocol/state/model_state.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using Selection = KivoPlatformChatModelSelection;
using support::json::Value;

// Has no library key, so the same object serves as the expected output for a state without a
// library.
Value minimalModelState() {
  return Value(Value::Object{{"routeLabel", Value("On this Mac")},
                             {"privacySummary", Value("Stays local")},
                             {"chatRoute", Value("chat:api:prov1:m1")},
                             {"phoneLocalSupported", Value(false)},
                             {"macLocalSupported", Value(true)},
                             {"pcSSHSupported", Value(false)},
                             {"routes", Value(Value::Array{})},
                             {"updatedAt", Value("2025-05-01T10:00:00Z")}});
}

Value library(std::int64_t schemaVersion, std::int64_t totalCount) {
  return Value(Value::Object{{"schemaVersion", Value(schemaVersion)},
                             {"isStale", Value(true)},
                             {"sourceSummary", Value("catalog")},
                             {"lastRefreshedAt", Value("2025-05-01T09:00:00Z")},
                             {"totalCount", Value(totalCount)},
                             {"installedCount", Value(1)},
                             {"downloadableCount", Value(2)},
                             {"recommendedCount", Value(3)},
                             {"activeCount", Value(4)},
                             {"localCount", Value(5)},
                             {"cloudCount", Value(6)},
                             {"routes", Value(Value::Array{})}});
}

TEST(ChatModelSelection, RouteIDRoundTrip) {
  const Selection selection{Selection::Source::api, "prov1", "m1"};
  EXPECT_EQ(selection.routeID(), "chat:api:prov1:m1");
  // Parsing returns an optional, so an unexpected refusal fails this comparison too and needs no
  // separate check.
  EXPECT_EQ(Selection::parse(selection.routeID()), selection);
  EXPECT_EQ(KivoPlatformModelContract::providerSelectionPlaceholder, "select-from-provider");
}

TEST(ChatModelSelection, Parse) {
  // The prefix chat:api:p: has 11 characters, so 2048 - 11 = 2037 letters bring the ID to exactly
  // 2048, the longest length accepted. One more letter makes 2049 and is refused.
  const std::string atLimit = "chat:api:p:" + std::string(2048 - 11, 'm');
  struct Case {
    std::string text;
    std::optional<Selection> expected;
  };
  // The first three colons separate the fields, so family:variant stays whole as the model. Spaces
  // inside a name are accepted, but a leading one in the provider or a trailing one in the model
  // is not. Two literals are split before del because a hex escape would otherwise take d and e as
  // further hex digits.
  const Case cases[] = {
      {"chat:account:prov:family:variant", Selection{Selection::Source::account, "prov", "family:variant"}},
      {"chat:api:my prov:my model", Selection{Selection::Source::api, "my prov", "my model"}},
      {atLimit, Selection{Selection::Source::api, "p", atLimit.substr(11)}},
      {atLimit + "m", std::nullopt},
      {"chat:api::model", std::nullopt},
      {"chat:api:prov:", std::nullopt},
      {"chat:api:prov", std::nullopt},
      {"CHAT:api:prov:model", std::nullopt},
      {"chat:API:prov:model", std::nullopt},
      {"chat:web:prov:model", std::nullopt},
      {"chat:api:prov:model ", std::nullopt},
      {"chat:api: prov:model", std::nullopt},
      {"chat:api:prov:model\xC2\xA0", std::nullopt},  // no-break space is white space
      {"chat:api:prov:mo\tdel", std::nullopt},
      {"chat:api:prov:mo\ndel", std::nullopt},
      {"chat:api:prov:mo\xE2\x80\x8B"
       "del",
       std::nullopt},  // zero-width space is a format character
      {"chat:api:prov:mo\xFF"
       "del",
       std::nullopt},  // not UTF-8
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Selection::parse(c.text), c.expected) << c.text;
}

TEST(ChatModelSelection, ColonInProviderDoesNotSurviveTheRoundTrip) {
  const Selection selection{Selection::Source::account, "a:b", "m"};
  // The text is chat:account:a:b:m, where the third colon ends the provider. The result is a valid
  // but different selection, not a parse error.
  const auto parsed = Selection::parse(selection.routeID());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->providerID, "a");
  EXPECT_EQ(parsed->modelID, "b:m");
}

TEST(ModelState, MinimalObjectRoundTrips) {
  // A null library reads like a missing one, and encoding omits the key instead of writing null.
  const auto state = decodeStateCache<KivoPlatformModelState>(withMember(minimalModelState(), "library", Value()));
  EXPECT_EQ(state.library, std::nullopt);
  EXPECT_EQ(jsonObjectOf(state), minimalModelState());
  expectRoundTrips(state);
}

TEST(ModelState, LibraryCountsAreCarriedAsGiven) {
  // Decoding does not compare the counts with the routes: a total of 40 beside an empty array is
  // accepted.
  const auto state =
      decodeStateCache<KivoPlatformModelState>(withMember(minimalModelState(), "library", library(99, 40)));
  ASSERT_TRUE(state.library);
  EXPECT_EQ(state.library->schemaVersion, 99);
  EXPECT_EQ(state.library->totalCount, 40);
  EXPECT_TRUE(state.library->routes.empty());
  expectRoundTrips(state);
}

TEST(ModelState, DecodingFailures) {
  // The route has an id but no displayName, which is the first key reported missing. The path
  // gives its array index, and a library prefix when nested.
  const Value badRoute(Value::Array{Value(Value::Object{{"id", Value("x")}})});
  struct Case {
    Value object;
    Kind kind;
    const char* path;
  };
  // A required member that is missing gives keyNotFound, while one that is present but null gives
  // valueNotFound.
  const Case cases[] = {
      {withoutKey(minimalModelState(), "updatedAt"), Kind::keyNotFound, "updatedAt"},
      {withoutKey(minimalModelState(), "chatRoute"), Kind::keyNotFound, "chatRoute"},
      {withMember(minimalModelState(), "pcSSHSupported", Value()), Kind::valueNotFound, "pcSSHSupported"},
      {withMember(minimalModelState(), "routes", badRoute), Kind::keyNotFound, "routes[0].displayName"},
      {withMember(minimalModelState(), "library", withoutKey(library(1, 0), "cloudCount")), Kind::keyNotFound,
       "library.cloudCount"},
      {withMember(minimalModelState(), "library", withMember(library(1, 0), "routes", badRoute)), Kind::keyNotFound,
       "library.routes[0].displayName"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsToDecodeAt<KivoPlatformModelState>(c.object, c.kind, c.path)) << c.path;
}

TEST(ModelActionRequest, WireForm) {
  const Value object(Value::Object{
      {"action", Value("download")}, {"modelID", Value("llama")}, {"activateAfterDownload", Value(true)}});
  const auto request = decodeStateCache<KivoPlatformModelActionRequest>(object);
  EXPECT_EQ(request.action, KivoPlatformModelAction::download);
  EXPECT_EQ(request.routeID, std::nullopt);
  EXPECT_EQ(request.hostID, std::nullopt);
  // The two optional IDs were absent from the input and must not come back as null.
  EXPECT_EQ(jsonObjectOf(request), object);
  expectRoundTrips(KivoPlatformModelActionRequest{KivoPlatformModelAction::cancelDownload, "m", "r", "h", false});
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformModelActionRequest>(withoutKey(object, "activateAfterDownload"),
                                                              Kind::keyNotFound, "activateAfterDownload"));
  // The value is a string, as required, but names no known action, so the kind is dataCorrupted.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformModelActionRequest>(withMember(object, "action", Value("delete")),
                                                              Kind::dataCorrupted, "action"));
}

}  // namespace
}  // namespace kivo
