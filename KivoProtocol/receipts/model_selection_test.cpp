/*
 * Checks the JSON coding, equality and identity of a model selection. A selection with all five
 * fields set is the base, and the tests clear, replace or respell one field at a time. Round trips
 * go through both the plain JSON coder and the wire coder.
 */
#include "KivoProtocol/receipts/model_selection.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

KivoAutonomyModelSelection fullSelection() {
  return {.role = "planner", .provider = "local", .model = "m-1", .reasoningEffort = "high", .route = "fast"};
}

TEST(KivoAutonomyModelSelectionCoding, RoundTripsUnderBothCoders) {
  // Covers both extremes, all fields set and the role alone. The braced list lives until the loop
  // ends, so the reference stays valid.
  for (const KivoAutonomyModelSelection& selection : {fullSelection(), KivoAutonomyModelSelection{.role = "r"}}) {
    EXPECT_EQ(support::json::decode<KivoAutonomyModelSelection>(support::json::encode(selection)), selection);
    EXPECT_EQ(decodeWire<KivoAutonomyModelSelection>(encodeWire(selection)), selection);
  }
}

TEST(KivoAutonomyModelSelectionCoding, RoleAloneIsEnoughAndWritesOneKey) {
  const auto selection = support::json::decode<KivoAutonomyModelSelection>(R"({"role":"coder"})");
  EXPECT_EQ(selection, KivoAutonomyModelSelection{.role = "coder"});
  // The four unset fields leave no trace in the text, not even as null.
  EXPECT_EQ(support::json::encode(selection), R"({"role":"coder"})");

  const Value json = toValue(fullSelection());
  KivoAutonomyModelSelection noModel = fullSelection();
  // Clearing the field in code gives the value that a null "model" must decode to.
  noModel.model.reset();
  EXPECT_EQ(fromValue<KivoAutonomyModelSelection>(replacing(json, {"model"}, Value())), noModel);
  EXPECT_TRUE(
      failsToDecode<KivoAutonomyModelSelection>(without(json, {"role"}), DecodingErrorKind::keyNotFound, "role"));
  // A null role is reported as valueNotFound, a missing one as keyNotFound.
  EXPECT_TRUE(failsToDecode<KivoAutonomyModelSelection>(replacing(json, {"role"}, Value()),
                                                        DecodingErrorKind::valueNotFound, "role"));
  // A number is not turned into text, even for an optional field.
  EXPECT_TRUE(failsToDecode<KivoAutonomyModelSelection>(replacing(json, {"route"}, Value(std::int64_t{1})),
                                                        DecodingErrorKind::typeMismatch, "route"));
}

TEST(KivoAutonomyModelSelectionEquality, IdentityIsTheRoleAlone) {
  KivoAutonomyModelSelection other = fullSelection();
  // The provider changes equality but not the identity, so matching ids do not mean equal
  // selections.
  other.provider = "remote";
  EXPECT_NE(other, fullSelection());
  EXPECT_EQ(other.id(), fullSelection().id());

  KivoAutonomyModelSelection decomposed = fullSelection();
  // Spelled with e plus U+0301, against U+00E9 below; the two count as the same model name.
  decomposed.model = "cafe\u0301";
  KivoAutonomyModelSelection precomposed = fullSelection();
  precomposed.model = "caf\u00E9";
  EXPECT_EQ(decomposed, precomposed);
  KivoAutonomyModelSelection emptyRoute = fullSelection();
  // An empty route is a value of its own and differs from having no route.
  emptyRoute.route = "";
  KivoAutonomyModelSelection noRoute = fullSelection();
  noRoute.route.reset();
  EXPECT_NE(emptyRoute, noRoute);
}

}  // namespace
}  // namespace kivo
