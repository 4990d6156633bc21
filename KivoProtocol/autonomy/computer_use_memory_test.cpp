/*
 * Checks how the memory records decode, mostly from small JSON documents that hold just the
 * required keys. The first test follows the one tolerant field, the dry-run plan's `targetPath`,
 * through missing, null and filled-in forms. The second decodes a minimal document for each of the
 * other records, then runs a table of spoiled documents. Each table entry changes a valid base in
 * one place, so the expected error kind and path can come only from that change.
 */
#include "KivoProtocol/autonomy/computer_use_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Holds the seven required keys and no others. `targetPath` is left out on purpose, as the first
// test depends on its absence. The two adjacent literals join into one string.
constexpr const char* kPlan =
    R"({"id":"d","title":"Dry run","risk":"low","expectedResult":"r","stopPath":"s","requiresApproval":false,)"
    R"("createdAt":760000000})";

TEST(KivoAutonomyComputerUseDryRunPlanCoding, AMissingOrNullTargetPathIsEmptyAndAlwaysWritten) {
  const Value plan = support::json::parse(kPlan);
  // The first pass has no `targetPath` key and the second has it as null; both must end in the
  // same empty list.
  for (const Value& json : {plan, replacing(plan, {"targetPath"}, Value())}) {
    const auto decoded = fromValue<KivoAutonomyComputerUseDryRunPlan>(json);
    EXPECT_TRUE(decoded.targetPath.empty());
    // The text is searched because an empty list in memory does not show that the key was written.
    EXPECT_NE(support::json::encode(decoded).find(R"("targetPath":[])"), std::string::npos);
  }
  const auto vision = fromValue<KivoAutonomyComputerUseDryRunPlan>(replacing(plan, {"targetSource"}, Value("vision")));
  EXPECT_EQ(vision.targetSource, KivoOperatorTargetSource::vision);
  // Naming a source must not bring a confidence with it: the unset optional stays out of the text.
  EXPECT_EQ(support::json::encode(vision).find("targetConfidence"), std::string::npos);
  // Starts from the plan with a source and fills in the path and confidence, so the round trip
  // covers all three target fields together. 0.25 is exact in binary, so no rounding is involved.
  KivoAutonomyComputerUseDryRunPlan full = vision;
  full.targetPath = {"window", "button"};
  full.targetConfidence = 0.25;
  EXPECT_EQ(support::json::decode<KivoAutonomyComputerUseDryRunPlan>(support::json::encode(full)), full);
}

TEST(KivoAutonomyComputerUseMemoryCoding, ReportsEachFailureAtItsPath) {
  const Value plan = support::json::parse(kPlan);
  // A confidence of 2 is deliberate: it decodes without error, which shows that no range is
  // enforced.
  const Value memory =
      support::json::parse(R"({"frontmostApp":"Xcode","permissionSummary":"ok","confidence":2,"updatedAt":760000000})");
  const Value frame = support::json::parse(R"({"id":"f","title":"t","status":"succeeded","createdAt":1})");
  const Value proof = support::json::parse(R"({"id":"p","title":"t","detail":"d","status":"failed","createdAt":1})");
  const Value handoff = support::json::parse(
      R"({"id":"h","title":"t","detail":"d","actionLabel":"Allow","denyLabel":"Deny","askWhyLabel":"",)"
      R"("targetDevice":"iPhone","createdAt":1})");
  const auto m = fromValue<KivoAutonomyComputerUseMacMemory>(memory);
  EXPECT_FALSE(m.windowTitle || m.visibleContext || m.cursorPoint || m.preferredEditor);
  EXPECT_FALSE(fromValue<KivoAutonomyComputerUseReplayFrame>(frame).detail);
  const auto h = fromValue<KivoAutonomyComputerUseRemoteApprovalHandoff>(handoff);
  // The base has an empty ask-why label, and it must be written as "" rather than dropped.
  EXPECT_NE(support::json::encode(h).find(R"("askWhyLabel":"")"), std::string::npos);
  EXPECT_EQ(fromValue<KivoAutonomyComputerUseProofItem>(proof).status, KivoAutonomyComputerUseCheckpointStatus::failed);

  // `failsToDecode` takes the record type as a template argument, so cases for different records
  // are wrapped in std::function to share one table. The lambdas capture the base documents by
  // reference, which works because they run before this test returns.
  const struct {
    std::function<bool()> fails;
    const char* name;
  } cases[] = {
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseDryRunPlan>(without(plan, {"stopPath"}),
                                                                 DecodingErrorKind::keyNotFound, "stopPath");
       },
       "no stop path"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseDryRunPlan>(without(plan, {"expectedResult"}),
                                                                 DecodingErrorKind::keyNotFound, "expectedResult");
       },
       "no expected result"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseDryRunPlan>(without(plan, {"createdAt"}),
                                                                 DecodingErrorKind::keyNotFound, "createdAt");
       },
       "no creation time"},
      {[&] {
         // Tolerance ends at missing or null. A single text is not taken as a list of one.
         return failsToDecode<KivoAutonomyComputerUseDryRunPlan>(replacing(plan, {"targetPath"}, Value("a")),
                                                                 DecodingErrorKind::typeMismatch, "targetPath");
       },
       "target path as text"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseMacMemory>(without(memory, {"permissionSummary"}),
                                                                DecodingErrorKind::keyNotFound, "permissionSummary");
       },
       "no permission summary"},
      {[&] {
         // The new point lacks `x`, so the path must lead into the nested record and not stop at
         // cursorPoint.
         return failsToDecode<KivoAutonomyComputerUseMacMemory>(
             replacing(memory, {"cursorPoint"}, support::json::parse(R"({"y":1})")), DecodingErrorKind::keyNotFound,
             "cursorPoint.x");
       },
       "bad cursor point"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseReplayFrame>(replacing(frame, {"status"}, Value("SUCCEEDED")),
                                                                  DecodingErrorKind::dataCorrupted, "status");
       },
       "status in capitals"},
      {[&] {
         // A near miss of "succeeded" is refused as well; there are no aliases for it.
         return failsToDecode<KivoAutonomyComputerUseReplayFrame>(replacing(frame, {"status"}, Value("success")),
                                                                  DecodingErrorKind::dataCorrupted, "status");
       },
       "status success"},
      {[&] {
         return failsToDecode<KivoAutonomyComputerUseProofItem>(without(proof, {"detail"}),
                                                                DecodingErrorKind::keyNotFound, "detail");
       },
       "proof without detail"},
      {[&] {
         // The counterpart of the empty label above: "" is a value, but no key at all is an error.
         return failsToDecode<KivoAutonomyComputerUseRemoteApprovalHandoff>(
             without(handoff, {"askWhyLabel"}), DecodingErrorKind::keyNotFound, "askWhyLabel");
       },
       "no ask-why label"},
  };
  // The name is printed on failure, since the condition alone would not tell which case broke.
  for (const auto& c : cases) EXPECT_TRUE(c.fails()) << c.name;
}

}  // namespace
}  // namespace kivo
