/*
 * Checks the subagent vocabulary, the rules that turn a stored report into display text, and the
 * JSON form of handoff notes, model routes and subagent cards. Tables drive the role and card
 * rules, while the coding test writes a record to a Value, changes one key and reads it back. All
 * fixtures use one fixed time, so records built separately still compare equal. The tests share no
 * mutable state and can run in any order.
 */
#include "KivoProtocol/autonomy/subagents.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using Role = KivoAutonomySubagentRole;
using Capability = KivoModelRouteCapability;

const Date kAt = Date::fromTimeIntervalSince1970(1'738'000'000);

// Leaves jobId, taskId and replayRunID unset, and keeps observations present but empty, so the
// coding test can tell an empty list from a missing one.
KivoAutonomyHandoffArtifact note() {
  return {.id = "h1",
          .title = "Build fixed",
          .whatHappened = "Fixed the parser",
          .observations = {},
          .actionsTaken = {"edited parser.cpp"},
          .outcome = "green",
          .nextStep = "ship",
          .createdAt = kAt};
}

// Only the activity flag and the report vary, because the retention and label rules are tested
// through these two.
KivoAutonomySubagentSummary card(bool active, std::optional<std::string> report) {
  return {.id = "sa1",
          .role = Role::coderKivo,
          .displayName = "Coder",
          .boundary = "workspace only",
          .inputContract = "a plan step",
          .outputContract = "a diff",
          .isActive = active,
          .lastReport = std::move(report),
          .lastUpdatedAt = kAt};
}

// The rows have to stand in the order allCases gives, because the loop pairs row i with case i. A
// capability does not settle tool use: planning goes with tools for schedulerKivo but without them
// for kivoPrime.
TEST(KivoAutonomySubagentRole, CapabilityAndToolTable) {
  struct Row {
    Role role;
    const char* raw;
    Capability capability;
    const char* capabilityRaw;
    bool tools;
  };
  const Row rows[] = {
      {Role::kivoPrime, "kivo_prime", Capability::planning, "planning", false},
      {Role::coderKivo, "coder_kivo", Capability::codeReview, "code_review", true},
      {Role::researchKivo, "research_kivo", Capability::verification, "verification", true},
      {Role::schedulerKivo, "scheduler_kivo", Capability::planning, "planning", true},
      {Role::generalKivo, "general_kivo", Capability::chat, "chat", false},
      {Role::reviewerKivo, "reviewer_kivo", Capability::chat, "chat", false},
  };
  std::size_t i = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(support::json::allCases<Role>()[i++], row.role) << row.raw;
    EXPECT_EQ(support::json::fromRawValue<Role>(row.raw), row.role);
    EXPECT_EQ(requiredCapability(row.role), row.capability) << row.raw;
    EXPECT_EQ(support::json::rawValue(requiredCapability(row.role)), row.capabilityRaw) << row.raw;
    EXPECT_EQ(permitsToolCalls(row.role), row.tools) << row.raw;
  }
  expectRawValues<Role>(
      {"kivo_prime", "coder_kivo", "research_kivo", "scheduler_kivo", "general_kivo", "reviewer_kivo"});
  expectRawValues<Capability>({"chat", "planning", "structured_output", "tool_calling", "code_generation",
                               "code_review", "vision", "image_generation", "video_generation", "subagent",
                               "verification"});
}

// The result is that of trimming first and then comparing with "idle" without regard to case, so "
// Idle\n" is dropped. The whole trimmed text has to match, which is why "Idle." and "Idle for now"
// are kept.
TEST(KivoAutonomySubagentSummary, RetainedReport) {
  struct Case {
    std::optional<std::string> report;
    std::optional<std::string> retained;
  };
  // The blanks include U+2028, U+00A0, U+3000 and U+0085, which an ASCII-only trim would leave in
  // place.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"  Fixed 3 tests\n", "Fixed 3 tests"},
      {" \t\n\r\u2028\u00A0", std::nullopt},
      {"", std::nullopt},
      {" Idle\n", std::nullopt},
      {"IDLE", std::nullopt},
      {"iDlE", std::nullopt},
      {"\u3000idle\u0085", std::nullopt},
      {"Idle for now", "Idle for now"},
      {"Idle.", "Idle."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(card(false, c.report).retainedReport(), c.retained) << c.report.value_or("<absent>");
  }
}

// A card that is not live reads "Saved status" whatever else it holds, and a live, active one
// reads "Running" even with a report. Otherwise the retention rule decides: "idle" or blanks give
// "Standing by", "done" gives "Result available".
TEST(KivoAutonomySubagentSummary, ActivityLabel) {
  struct Case {
    bool isLive;
    bool active;
    std::optional<std::string> report;
    std::string_view label;
  };
  const Case cases[] = {
      {false, true, "done", "Saved status"},      {false, false, std::nullopt, "Saved status"},
      {true, true, std::nullopt, "Running"},      {true, true, "done", "Running"},
      {true, false, std::nullopt, "Standing by"}, {true, false, "  \n", "Standing by"},
      {true, false, "idle", "Standing by"},       {true, false, "done", "Result available"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(card(c.active, c.report).activityLabel(c.isLive), c.label) << c.isLive << c.active;
  }
}

TEST(KivoAutonomySubagentCoding, HandoffNotesRoutesAndCards) {
  expectRoundTrips(note());
  // Unset optionals are left out rather than written as null, so the three missing ids do not add
  // to the eight members.
  EXPECT_EQ(toValue(note()).asObject()->size(), 8u);
  KivoAutonomyHandoffArtifact linked = note();
  linked.jobId = "j1";
  linked.taskId = "t1";
  linked.replayRunID = "run-1";
  expectRoundTrips(linked);
  const Value noteJSON = toValue(note());
  // A null under an optional key reads as absent, so the result equals the note that never had a
  // jobId.
  EXPECT_EQ(fromValue<KivoAutonomyHandoffArtifact>(replacing(noteJSON, {"jobId"}, Value())), note());
  EXPECT_TRUE(failsToDecode<KivoAutonomyHandoffArtifact>(without(noteJSON, {"observations"}),
                                                         DecodingErrorKind::keyNotFound, "observations"));

  const KivoAutonomySubagentRoute route{.role = Role::researchKivo,
                                        .route = KivoAutonomyModelSelection{.role = "research", .model = "m1"},
                                        .updatedAt = kAt};
  EXPECT_EQ(route.id(), "research_kivo");
  expectRoundTrips(route);
  const Value routeJSON = toValue(route);
  // The id is derived from the role's raw text, so writing it as well would store the same fact
  // twice.
  EXPECT_EQ(routeJSON.find("id"), nullptr);
  EXPECT_TRUE(failsToDecode<KivoAutonomySubagentRoute>(replacing(routeJSON, {"role"}, Value("Research_kivo")),
                                                       DecodingErrorKind::dataCorrupted, "role"));
  // This removes the role inside the nested selection and keeps the outer one; the error path
  // joins both steps with a dot.
  EXPECT_TRUE(failsToDecode<KivoAutonomySubagentRoute>(without(routeJSON, {"route", "role"}),
                                                       DecodingErrorKind::keyNotFound, "route.role"));

  KivoAutonomySubagentSummary full = card(true, "done");
  full.currentFocus = "parser";
  full.selectedModelRoute = KivoAutonomyModelSelection{.role = "coder"};
  full.lastAssignmentRoute = KivoAutonomyModelSelection{.role = "coder", .provider = "local"};
  expectRoundTrips(full);
  expectRoundTrips(card(false, std::nullopt));
  const Value cardJSON = toValue(full);
  // "coder" is accepted as the role of a model selection above, but the card's own role needs an
  // exact raw value such as "coder_kivo".
  EXPECT_TRUE(failsToDecode<KivoAutonomySubagentSummary>(replacing(cardJSON, {"role"}, Value("coder")),
                                                         DecodingErrorKind::dataCorrupted, "role"));
  EXPECT_TRUE(failsToDecode<KivoAutonomySubagentSummary>(without(cardJSON, {"isActive"}),
                                                         DecodingErrorKind::keyNotFound, "isActive"));
}

}  // namespace
}  // namespace kivo
