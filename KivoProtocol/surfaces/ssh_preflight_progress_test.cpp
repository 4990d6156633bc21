/*
 * Checks the JSON form of the preflight request and update records, and how updates compare.
 * bareUpdate leaves the optional fields unset and fullUpdate, built on top of it, sets them, so
 * the two cover both ends of the format. The decoding cases edit the JSON of a full record and
 * check either the decoded value or the kind and path of the failure. Status strings get extra
 * attention because several differ from their enumerator names.
 */
#include "KivoProtocol/surfaces/ssh_preflight_progress.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// Has only the required fields, with a fixed time so that repeated calls give equal records.
KivoSSHPreflightUpdate bareUpdate() {
  return {.profileID = sampleProfile().id,
          .displayName = "Build box",
          .status = KivoSSHPreflightStatus::running,
          .message = "Checking terminal type",
          .hasTerminfo = std::nullopt,
          .modelEndpointReachable = std::nullopt,
          .modelProbeURL = std::nullopt,
          .modelOutputSummary = std::nullopt,
          .error = std::nullopt,
          .isFinal = false,
          .updatedAt = at(760'000'100)};
}

KivoSSHPreflightUpdate fullUpdate() {
  KivoSSHPreflightUpdate update = bareUpdate();
  update.status = KivoSSHPreflightStatus::needsTerminfo;
  // false and, below, the empty error text are values in their own right. The round trip must not
  // turn either into an unset field.
  update.hasTerminfo = false;
  update.modelEndpointReachable = true;
  update.modelProbeURL = "http://localhost:11434/api/tags";
  update.modelOutputSummary = "{\"models\":[]}";
  update.error = "";
  update.isFinal = true;
  return update;
}

TEST(KivoSSHPreflightCoding, RoundTrips) {
  // The two flags differ, so a coding that swapped them would not come back equal.
  expectRoundTrips(KivoSSHPreflightRequest{sampleProfile(), true, false});
  expectRoundTrips(bareUpdate());
  expectRoundTrips(fullUpdate());
  const Value bare = toValue(bareUpdate());
  std::vector<std::string> keys;
  for (const auto& member : *bare.asObject()) keys.push_back(member.first);
  // Six of the eleven fields remain, because the five unset optionals leave no key, not even a
  // null. The keys come out in alphabetical order and not in the order of declaration.
  EXPECT_EQ(keys, (std::vector<std::string>{"displayName", "isFinal", "message", "profileID", "status", "updatedAt"}));
  EXPECT_EQ(*toValue(fullUpdate()).find("status")->asString(), "needs_terminfo");
}

TEST(KivoSSHPreflightCoding, DecodingCases) {
  const Value update = toValue(fullUpdate());
  const Value request = toValue(KivoSSHPreflightRequest{sampleProfile(), true, true});
  struct Case {
    const char* what;
    // Rows check different record types, so each carries its own check. The lambdas capture update
    // and request by reference, which is fine because both outlive the table.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"camel-case status",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoSSHPreflightUpdate>(replacing(update, {"status"}, Value("needsTerminfo")),
                                                           DecodingErrorKind::dataCorrupted, "status"));
       }},
      {"snake-case status",
       [&] {
         EXPECT_EQ(fromValue<KivoSSHPreflightUpdate>(replacing(update, {"status"}, Value("auth_missing"))).status,
                   KivoSSHPreflightStatus::authMissing);
       }},
      {"null optionals",
       [&] {
         // Each pass edits the result of the one before, so all five optionals end up null
         // together.
         Value nulls = update;
         for (const char* key :
              {"hasTerminfo", "modelEndpointReachable", "modelProbeURL", "modelOutputSummary", "error"})
           nulls = replacing(nulls, {key}, Value());
         // fullUpdate changes just status and isFinal among the required fields, so setting those
         // two on the bare record gives what must be left. Null therefore reads the same as a
         // missing key.
         KivoSSHPreflightUpdate expected = bareUpdate();
         expected.status = KivoSSHPreflightStatus::needsTerminfo;
         expected.isFinal = true;
         EXPECT_EQ(fromValue<KivoSSHPreflightUpdate>(nulls), expected);
       }},
      {"no isFinal",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoSSHPreflightUpdate>(without(update, {"isFinal"}), DecodingErrorKind::keyNotFound,
                                                           "isFinal"));
       }},
      {"request without runModelProbe",
       [&] {
         // The member's default of false does not stand in for a missing key.
         EXPECT_TRUE(failsToDecode<KivoSSHPreflightRequest>(without(request, {"runModelProbe"}),
                                                            DecodingErrorKind::keyNotFound, "runModelProbe"));
       }},
      {"request whose profile fails",
       [&] {
         // The failure lies inside the nested profile, and its path starts with the outer
         // "profile" key.
         EXPECT_TRUE(failsToDecode<KivoSSHPreflightRequest>(
             replacing(request, {"profile", "authMethod"}, support::json::parse("{}")), DecodingErrorKind::typeMismatch,
             "profile.authMethod"));
       }},
      {"request ignores unknown keys",
       [&] {
         EXPECT_EQ(fromValue<KivoSSHPreflightRequest>(replacing(request, {"priority"}, Value(1))),
                   (KivoSSHPreflightRequest{sampleProfile(), true, true}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}

TEST(KivoSSHPreflightEquality, EveryFieldCounts) {
  KivoSSHPreflightUpdate later = fullUpdate();
  // One second is enough to make two updates unequal, so updates that repeat the same state at
  // another time do not compare equal.
  later.updatedAt = later.updatedAt.addingTimeInterval(1);
  EXPECT_NE(later, fullUpdate());
  EXPECT_EQ(support::json::fromRawValue<KivoSSHPreflightStatus>("needs_terminfo"),
            KivoSSHPreflightStatus::needsTerminfo);
  // The enumerator name is not accepted where the raw value has an underscore.
  EXPECT_EQ(support::json::fromRawValue<KivoSSHPreflightStatus>("needsTerminfo"), std::nullopt);
}

}  // namespace
}  // namespace kivo
