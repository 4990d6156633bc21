/*
 * Checks the JSON form of an assignment, once with its five optional fields empty and once with
 * them filled. Both must survive a round trip. Single edits to the JSON of the first must then
 * decode to the same record or fail with the expected error kind and key path.
 */
#include "KivoProtocol/tasks/specialist_assignment.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

// Sets role, `readOnly` and state to values other than their defaults, so a key lost in the round
// trip would show.
KivoSpecialistAssignment assignment() {
  KivoSpecialistAssignment a;
  a.id = "as-1";
  a.parentTaskID = "task-1";
  a.role = KivoSpecialistRole::windowsParity;
  a.objective = "check the Windows build";
  a.allowedPaths = {"win/"};
  a.readOnly = true;
  a.state = KivoSpecialistAssignmentState::awaitingApproval;
  a.createdAt = support::Date::fromTimeIntervalSince1970(1700000000);
  a.updatedAt = a.createdAt.addingTimeInterval(10);
  return a;
}

TEST(SpecialistAssignment, JSONForm) {
  KivoSpecialistAssignment full = assignment();
  full.rootTaskID = "task-0";
  full.childTaskID = "task-2";
  full.depth = 2;
  full.modelRoute = KivoAutonomyModelSelection{"specialist", std::nullopt, "model-b", std::nullopt, std::nullopt};
  full.contribution = "found two issues";
  expectRoundTrips(assignment());
  expectRoundTrips(full);

  const Value object = jsonObjectOf(assignment());
  EXPECT_EQ(*object.find("role")->asString(), "windows_parity");
  EXPECT_EQ(*object.find("state")->asString(), "awaiting_approval");
  for (const char* absent : {"rootTaskID", "childTaskID", "depth", "modelRoute", "contribution"}) {
    EXPECT_FALSE(hasKey(object, absent)) << absent;
    // An unset optional is not written, and putting it back as null must give the same record.
    EXPECT_EQ(decodeStateCache<KivoSpecialistAssignment>(withMember(object, absent, Value())), assignment()) << absent;
  }
  // "windows" is only the start of the stored text "windows_parity"; a partial match is refused.
  EXPECT_TRUE(failsToDecodeAt<KivoSpecialistAssignment>(withMember(object, "role", Value("windows")),
                                                        Kind::dataCorrupted, "role"));
  EXPECT_TRUE(failsToDecodeAt<KivoSpecialistAssignment>(withoutKey(object, "readOnly"), Kind::keyNotFound, "readOnly"));
  // The role is missing inside the nested object, so the path joins the outer and inner keys.
  EXPECT_TRUE(failsToDecodeAt<KivoSpecialistAssignment>(
      withMember(object, "modelRoute", Value(Value::Object{{"model", Value("m")}})), Kind::keyNotFound,
      "modelRoute.role"));
  EXPECT_EQ(support::json::allCases<KivoSpecialistRole>().size(), 10u);
}

}  // namespace
}  // namespace kivo
