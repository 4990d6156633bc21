/*
 * Checks how platform and autonomy approvals are merged, converted and attributed to an owner.
 * Small builders make rows that differ mainly in ID and creation time, the two values that decide
 * what is kept. The merge table compares only the resulting IDs, in order, so separate checks
 * cover the contents of the rows.
 */
#include "KivoProtocol/state/pending_approval_projection.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

support::Date at(double seconds) { return support::Date::fromTimeIntervalSince1970(seconds); }

// The low risk and the final rev value set these rows apart from converted ones, which have high
// and no value there.
KivoPlatformApprovalSummary platformRow(std::string id, double created, std::string title = "p") {
  return {std::move(id), std::move(title), "act",        "low",       "pending", std::nullopt,
          std::nullopt,  std::nullopt,     std::nullopt, at(created), "rev"};
}

// Leaves ifDenied unset, so the converted row has no value for it either.
KivoAutonomyApprovalSummary autonomyApproval(std::string id, double created) {
  KivoAutonomyApprovalSummary a;
  a.id = std::move(id);
  a.taskId = "task";
  a.title = "Deploy";
  a.reason = "needs sign-off";
  a.expectedEffect = "site goes live";
  a.safeScope = "staging";
  a.createdAt = at(created);
  a.actionID = "action";
  return a;
}

std::vector<std::string> ids(const std::vector<KivoPlatformApprovalSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(PendingApprovalProjection, Merged) {
  struct Case {
    const char* name;
    std::vector<KivoPlatformApprovalSummary> platform;
    std::vector<KivoAutonomyApprovalSummary> autonomy;
    Ids expected;
  };
  // In the mirror case, x at 1 matches the instant of a and is dropped, but its ID stays taken. So
  // x at 9 is dropped as a repeat, and only y at 10 is added.
  const Case cases[] = {
      {"empty", {}, {}, {}},
      {"first of a repeated platform id",
       {platformRow("a", 1, "first"), platformRow("b", 2), platformRow("a", 3)},
       {},
       {"a", "b"}},
      {"platform rows of one instant", {platformRow("a", 1), platformRow("b", 1)}, {}, {"a", "b"}},
      {"autonomy id held by platform", {platformRow("a", 1)}, {autonomyApproval("a", 5)}, {"a"}},
      {"autonomy at a platform instant, and its id later",
       {platformRow("a", 1)},
       {autonomyApproval("x", 1), autonomyApproval("x", 9), autonomyApproval("y", 10)},
       {"a", "y"}},
      {"autonomy approvals of one instant are both kept",
       {platformRow("a", 1)},
       {autonomyApproval("x", 7), autonomyApproval("y", 7)},
       {"a", "x", "y"}},
      {"repeated autonomy id", {}, {autonomyApproval("x", 7), autonomyApproval("x", 8)}, {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(KivoPendingApprovalProjection::merged(c.platform, c.autonomy)), c.expected) << c.name;
    EXPECT_EQ(KivoPendingApprovalProjection::effective(c.platform, c.autonomy).count(), c.expected.size()) << c.name;
  }
  // Both rows have the ID a, so the title is needed to tell which one was kept.
  const auto kept = KivoPendingApprovalProjection::merged({platformRow("a", 1, "first"), platformRow("a", 3)}, {});
  EXPECT_EQ(kept.front().title, "first");
}

TEST(PendingApprovalProjection, ConvertedRow) {
  const auto merged = KivoPendingApprovalProjection::merged({}, {autonomyApproval("x", 7)});
  ASSERT_EQ(merged.size(), 1u);
  // The expected effect appears twice because the conversion copies it into two fields of the row.
  const KivoPlatformApprovalSummary expected{
      "x",          "Deploy", "site goes live", "high", "pending", "needs sign-off", "site goes live", "staging",
      std::nullopt, at(7),    std::nullopt};
  EXPECT_EQ(merged.front(), expected);
}

TEST(PendingApprovalProjection, Owner) {
  const std::vector<KivoPlatformApprovalSummary> platform = {platformRow("a", 1)};
  const std::vector<KivoAutonomyApprovalSummary> autonomy = {autonomyApproval("a", 2), autonomyApproval("x", 3)};
  EXPECT_EQ(KivoPendingApprovalProjection::owner("a", platform, autonomy), KivoPendingApprovalOwner::platform);
  EXPECT_EQ(KivoPendingApprovalProjection::owner("x", platform, autonomy), KivoPendingApprovalOwner::autonomy);
  // The spaces are part of the ID, so this matches nothing.
  EXPECT_EQ(KivoPendingApprovalProjection::owner(" a ", platform, autonomy), std::nullopt);
  EXPECT_EQ(KivoPendingApprovalProjection::owner("z", {}, {}), std::nullopt);
}

}  // namespace
}  // namespace kivo
