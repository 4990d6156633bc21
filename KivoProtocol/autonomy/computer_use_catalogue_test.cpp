/*
 * Pins the JSON form of the catalogue records by encoding them, decoding them and comparing the
 * results. The first test sends one sample of each record in both directions. The second covers
 * what may be absent, null or unknown. The third starts from valid documents, spoils one key at a
 * time and checks both the kind of error and the path it is reported at. `replacing` and `without`
 * hand back a changed document and leave the base alone, so one base serves several cases.
 */
#include "KivoProtocol/autonomy/computer_use_catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoAutonomyComputerUseCatalogueCoding, RoundTripsEachRecord) {
  const KivoAutonomyComputerUseActionSummary action{"a", "Click", "tool.click", true, false};
  const KivoAutonomyComputerUseHookSummary hook{"h", "Hook", "pre", "allow", "ok", false, "mac", "E1", "later"};
  const KivoAutonomyComputerUseAppPack pack{"p", "Pack", "Tools", {}, "Try this", "ask first"};
  const KivoAutonomyComputerUseUseCase useCase{
      "u", "Use", "d", "prompt", {"t1", "t2"}, {"screenshot"}, KivoAutonomyRiskLevel::medium, true, "a", "r"};
  // The fifth value is an app name that is present but empty, so the round trip also shows that ""
  // does not come back as no app name.
  const KivoAutonomyComputerUseRecipe recipe{"r", "Recipe", "d", "prompt", "", {"t"}, {}, false};
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseActionSummary>(support::json::encode(action)), action);
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseHookSummary>(support::json::encode(hook)), hook);
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseAppPack>(support::json::encode(pack)), pack);
  // Equality after a round trip would not show how an empty list is written, so the text itself is
  // searched: the key stays, with [] as its value.
  EXPECT_NE(support::json::encode(pack).find(R"("tools":[])"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseUseCase>(support::json::encode(useCase)), useCase);
  EXPECT_NE(support::json::encode(useCase).find(R"("risk":"medium")"), std::string::npos);
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseRecipe>(support::json::encode(recipe)), recipe);
}

TEST(KivoAutonomyComputerUseCatalogueCoding, OptionalsAreAbsentWhenMissingOrNull) {
  const auto hook = support::json::decode<KivoAutonomyComputerUseHookSummary>(
      R"({"id":"h","title":"t","event":"e","decision":"d","detail":"x","requiresApproval":false})");
  // Each optional is tested for presence, not content, so an empty string in one of them would
  // fail here.
  EXPECT_FALSE(hook.source || hook.failureCode || hook.retryHint);
  // Comparing the whole text shows that the three absent optionals are left out rather than
  // written as null, and that the keys keep this order.
  EXPECT_EQ(support::json::encode(hook),
            R"({"id":"h","title":"t","event":"e","decision":"d","detail":"x","requiresApproval":false})");
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseHookSummary>(
                R"({"id":"h","title":"t","event":"e","decision":"d","detail":"x","requiresApproval":false,)"
                R"("retryHint":null})"),
            hook);
  // An empty app name is a value; no app name is none.
  KivoAutonomyComputerUseRecipe noApp{"r", "t", "d", "p", std::nullopt, {}, {}, false};
  KivoAutonomyComputerUseRecipe emptyApp = noApp;
  emptyApp.appName = "";
  EXPECT_NE(noApp, emptyApp);
  EXPECT_NE(support::json::encode(emptyApp).find(R"("appName":"")"), std::string::npos);
  // Unknown keys are ignored and not written back.
  const auto action = support::json::decode<KivoAutonomyComputerUseActionSummary>(
      R"({"id":"a","title":"t","toolId":"x","requiresApproval":true,"enabled":true,"version":2})");
  EXPECT_EQ(support::json::encode(action).find("version"), std::string::npos);
}

TEST(KivoAutonomyComputerUseCatalogueCoding, ReportsEachFailureAtItsKey) {
  const Value useCase = toValue(
      KivoAutonomyComputerUseUseCase{"u", "Use", "d", "p", {}, {}, KivoAutonomyRiskLevel::low, false, "a", "r"});
  const Value action = toValue(KivoAutonomyComputerUseActionSummary{"a", "t", "x", false, true});
  EXPECT_TRUE(failsToDecode<KivoAutonomyComputerUseActionSummary>(without(action, {"enabled"}),
                                                                  DecodingErrorKind::keyNotFound, "enabled"));
  // A key that is there but null is a different error from a missing key: valueNotFound here,
  // keyNotFound above.
  EXPECT_TRUE(failsToDecode<KivoAutonomyComputerUseActionSummary>(replacing(action, {"enabled"}, Value()),
                                                                  DecodingErrorKind::valueNotFound, "enabled"));
  // "MEDIUM" differs from the accepted "medium" only in case, so names match exactly; "severe" is
  // no known level at all.
  for (const char* risk : {"MEDIUM", "severe"}) {
    EXPECT_TRUE(failsToDecode<KivoAutonomyComputerUseUseCase>(replacing(useCase, {"risk"}, Value(risk)),
                                                              DecodingErrorKind::dataCorrupted, "risk"))
        << risk;
  }
  // The number sits inside the list, so the path carries its index: toolIds[0], not toolIds.
  EXPECT_TRUE(failsToDecode<KivoAutonomyComputerUseUseCase>(
      replacing(useCase, {"toolIds"}, Value(Value::Array{Value(1)})), DecodingErrorKind::typeMismatch, "toolIds[0]"));
  // Lists compare in order.
  KivoAutonomyComputerUseUseCase a = fromValue<KivoAutonomyComputerUseUseCase>(useCase);
  KivoAutonomyComputerUseUseCase b = a;
  // Both lists hold the same two ids, so only their order can make the records differ.
  a.toolIds = {"x", "y"};
  b.toolIds = {"y", "x"};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kivo
