/*
 * Checks which rule decides a capability's access, what advice goes with the result, and how the
 * projection is coded as JSON. Small builders start from the sample descriptor and guardian and
 * overwrite just the fields the rules read, so each case states its own inputs. A table runs the
 * rules one at a time and in conflict with each other, where the expected owner shows which rule
 * won. The remaining tests cover case mapping beyond ASCII, the developer detail, and strict
 * decoding.
 */
#include "KivoProtocol/operator/capability_access_projection.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Category = KivoCapabilityCategory;
using Availability = KivoCapabilityAvailabilityState;
using State = KivoCapabilityAccessState;
using Owner = KivoCapabilityAccessOwner;

// The sentences are spelled out again instead of being read from safeNextActionFor, so a change of
// wording there fails the table below.
constexpr std::string_view kLimited = "Refresh capability state before using this capability.";
constexpr std::string_view kApproval = "Approve it when Kivo asks, then retry.";
constexpr std::string_view kDenied = "Review the required access, then refresh capability state.";
constexpr std::string_view kExpired = "Refresh the expired approval or access grant before retrying.";
constexpr std::string_view kUnavailable = "Inspect the unavailable runtime or bridge, then retry.";
constexpr std::string_view kPolicy = "Review the active policy before retrying.";

// The detail is overwritten even when the argument is left out, so no word in the sample's own
// text can decide a case by accident.
KivoCapabilityDescriptor capability(std::string id, Category category, Availability availability,
                                    std::optional<std::string> detail = std::nullopt) {
  KivoCapabilityDescriptor d = sampleDescriptor();
  d.id = std::move(id);
  d.category = category;
  d.availability = availability;
  d.availabilityDetail = std::move(detail);
  return d;
}

// Everything granted, nothing restricted.
KivoGuardianPolicySummary openGuardian() {
  // The grants stay as the sample has them. The "restriction off" case relies on this: it ends in
  // ready only if browser automation is available there.
  KivoGuardianPolicySummary g = sampleGuardian();
  g.restrictedAppStoreMode = std::nullopt;
  g.restrictedCapabilities = std::nullopt;
  return g;
}

// Mode and entries are set independently, so a case can supply a matching list while the mode is
// off or unset.
KivoGuardianPolicySummary restricting(std::optional<bool> mode, std::vector<std::string> entries) {
  KivoGuardianPolicySummary g = openGuardian();
  g.restrictedAppStoreMode = mode;
  g.restrictedCapabilities = std::move(entries);
  return g;
}

// Overwrites all three grants. They are plain bools in a row, so the order at the call matters:
// granting(true, false) means accessibility without computer use.
KivoGuardianPolicySummary granting(bool accessibility, bool computerUse, bool browser = true) {
  KivoGuardianPolicySummary g = openGuardian();
  g.accessibilityGranted = accessibility;
  g.computerUseEnabled = computerUse;
  g.browserAutomationAvailable = browser;
  return g;
}

// Each row gives the inputs and the whole expected verdict. An action of nullopt means that no
// advice may be present, which holds for the ready rows.
TEST(KivoCapabilityAccessProjection, RulesInOrder) {
  struct Case {
    std::string_view name;
    KivoCapabilityDescriptor descriptor;
    std::optional<KivoGuardianPolicySummary> guardian;
    State state;
    Owner owner;
    std::optional<std::string_view> action;
  };
  // Several rows set two rules against each other. In "grant before words" the detail says
  // "expired" but the browser bridge is missing, so the result is unavailable by browserBridge,
  // not expired by runtime. In "desktop without accessibility" both grants are missing and
  // osPermission is named. The "part of an entry" row shows that neither the longer
  // "browser.extra" nor an empty entry matches the browser category.
  const Case cases[] = {
      {"no guardian, ready browser", capability("b", Category::browser, Availability::ready), std::nullopt,
       State::ready, Owner::none, std::nullopt},
      {"restricted category", capability("b", Category::browser, Availability::ready), restricting(true, {"browser"}),
       State::policyBlocked, Owner::restrictedMode, kPolicy},
      {"restricted by raw category value", capability("d", Category::desktopControl, Availability::ready),
       restricting(true, {"desktop_control"}), State::policyBlocked, Owner::restrictedMode, kPolicy},
      {"restriction off", capability("b", Category::browser, Availability::ready), restricting(false, {"browser"}),
       State::ready, Owner::none, std::nullopt},
      {"restriction unsaid", capability("b", Category::browser, Availability::ready),
       restricting(std::nullopt, {"browser"}), State::ready, Owner::none, std::nullopt},
      {"restricted id", capability("files.read", Category::files, Availability::ready),
       restricting(true, {"files.read"}), State::policyBlocked, Owner::restrictedMode, kPolicy},
      {"other id not restricted", capability("files.write", Category::files, Availability::ready),
       restricting(true, {"files.read"}), State::ready, Owner::none, std::nullopt},
      {"letter case differs", capability("b", Category::browser, Availability::ready),
       restricting(true, {"Browser", "B"}), State::ready, Owner::none, std::nullopt},
      {"part of an entry", capability("b", Category::browser, Availability::ready),
       restricting(true, {"browser.extra", ""}), State::ready, Owner::none, std::nullopt},
      {"restriction before grants", capability("d", Category::desktopControl, Availability::ready),
       [] {
         // Needs missing grants and a restriction together, which neither builder gives alone.
         // Without the restriction on "d" this row would be denied by osPermission.
         KivoGuardianPolicySummary g = granting(false, false);
         g.restrictedAppStoreMode = true;
         g.restrictedCapabilities = std::vector<std::string>{"d"};
         return g;
       }(),
       State::policyBlocked, Owner::restrictedMode, kPolicy},
      {"browser bridge missing", capability("b", Category::browser, Availability::ready), granting(true, true, false),
       State::unavailable, Owner::browserBridge, kUnavailable},
      {"desktop without accessibility", capability("d", Category::desktopControl, Availability::ready),
       granting(false, false), State::denied, Owner::osPermission, kDenied},
      {"desktop without computer use", capability("d", Category::desktopControl, Availability::ready),
       granting(true, false), State::unavailable, Owner::runtime, kUnavailable},
      {"desktop with both", capability("d", Category::desktopControl, Availability::limited), granting(true, true),
       State::limited, Owner::runtime, kLimited},
      {"automation without accessibility", capability("a", Category::appleAutomation, Availability::ready),
       granting(false, true), State::denied, Owner::osPermission, kDenied},
      {"automation ignores computer use", capability("a", Category::appleAutomation, Availability::ready),
       granting(true, false), State::ready, Owner::none, std::nullopt},
      {"files ignore every grant", capability("f", Category::files, Availability::ready), granting(false, false, false),
       State::ready, Owner::none, std::nullopt},
      {"expired before permission",
       capability("f", Category::files, Availability::ready, "Permission expired yesterday"), std::nullopt,
       State::expired, Owner::runtime, kExpired},
      {"policy in capitals", capability("f", Category::files, Availability::ready, "Blocked by POLICY"), std::nullopt,
       State::policyBlocked, Owner::runtime, kPolicy},
      {"denied in capitals", capability("f", Category::files, Availability::approvalRequired, "DENIED by user"),
       std::nullopt, State::denied, Owner::runtime, kDenied},
      {"restricted word", capability("f", Category::files, Availability::ready, "restricted build"), openGuardian(),
       State::policyBlocked, Owner::runtime, kPolicy},
      {"grant before words", capability("b", Category::browser, Availability::ready, "expired"),
       granting(true, true, false), State::unavailable, Owner::browserBridge, kUnavailable},
      {"harmless detail", capability("f", Category::files, Availability::ready, "All good"), std::nullopt, State::ready,
       Owner::none, std::nullopt},
      {"approval required", capability("f", Category::files, Availability::approvalRequired), std::nullopt,
       State::approvalRequired, Owner::approval, kApproval},
      {"blocked", capability("f", Category::files, Availability::blocked), std::nullopt, State::denied, Owner::runtime,
       kDenied},
      {"unavailable", capability("f", Category::files, Availability::unavailable), std::nullopt, State::unavailable,
       Owner::runtime, kUnavailable},
      {"discovered", capability("f", Category::files, Availability::discovered), std::nullopt, State::limited,
       Owner::runtime, kLimited},
      {"limited", capability("f", Category::files, Availability::limited), std::nullopt, State::limited, Owner::runtime,
       kLimited},
  };
  // The checks do not stop the loop, and each prints the row's name, so one run reports every
  // failing row.
  for (const Case& c : cases) {
    const auto projection = KivoCapabilityAccessProjection::project(c.descriptor, c.guardian, false);
    EXPECT_EQ(projection.capabilityId, c.descriptor.id) << c.name;
    EXPECT_EQ(projection.state, c.state) << c.name;
    EXPECT_EQ(projection.blockingOwner, c.owner) << c.name;
    // Two optionals are compared here, so an empty one equals only another empty one; an empty
    // string in place of no advice would fail.
    EXPECT_EQ(projection.safeNextAction, c.action) << c.name;
    // The table passes false for includeDeveloperDetail, so the detail must be absent whatever the
    // verdict.
    EXPECT_FALSE(projection.developerDetail) << c.name;
  }
}

// In the first case the combining mark sits between "i" and "r", no word matches, and the claimed
// availability gives ready. A mapping of the dotted capital to a plain "i" would find "expired"
// and fail the test.
TEST(KivoCapabilityAccessProjection, DetailIsLowercasedBeyondAscii) {
  // Full case mapping: "İ" lower-cases to "i" + U+0307, so "EXPİRED" holds no "expired"; the
  // accented word before "DENIED" does not hide it.
  EXPECT_EQ(KivoCapabilityAccessProjection::project(
                capability("f", Category::files, Availability::ready, "EXP\u0130RED"), std::nullopt, false)
                .state,
            State::ready);
  // The match lies in the middle of the text, after a non-ASCII letter, and still overrides the
  // claimed ready.
  EXPECT_EQ(KivoCapabilityAccessProjection::project(
                capability("f", Category::files, Availability::ready, "\u00c9tat: DENIED"), std::nullopt, false)
                .state,
            State::denied);
}

TEST(KivoCapabilityAccessProjection, DeveloperDetailOnRequest) {
  KivoCapabilityDescriptor d = capability("b", Category::browser, Availability::ready);
  // Set to a text of its own so that the check below can tell the descriptor's policy from
  // anything in the guardian summary passed to project.
  d.guardianPolicy = "own policy text";
  const auto projection = KivoCapabilityAccessProjection::project(d, granting(true, true, false), true);
  // The lines below dereference the optional, so the test has to stop here if it is empty.
  ASSERT_TRUE(projection.developerDetail);
  // The descriptor still claims ready although the missing bridge blocks it; the detail keeps the
  // claim and the blocking owner side by side.
  EXPECT_EQ(projection.developerDetail->sourceAvailability, Availability::ready);
  EXPECT_EQ(projection.developerDetail->blockingOwner, Owner::browserBridge);
  EXPECT_EQ(projection.developerDetail->requiredPermissions, d.permissionsRequired);
  EXPECT_EQ(projection.developerDetail->guardianPolicy, "own policy text");
  EXPECT_EQ(projection.id(), "b");
  // Here both optionals are filled, so the nested detail object goes through the coding as well.
  expectRoundTrips(projection);
}

TEST(KivoCapabilityAccessProjectionCoding, ReadyLeavesOptionalsOutAndRequiredKeysAreStrict) {
  const auto ready = KivoCapabilityAccessProjection::project(capability("f", Category::files, Availability::ready),
                                                             std::nullopt, false);
  // The exact text fixes the key order, which follows the described member list, and shows that
  // empty optionals leave no key behind instead of a null.
  EXPECT_EQ(support::json::encode(ready), R"({"capabilityId":"f","state":"ready","blockingOwner":"none"})");
  EXPECT_EQ(support::json::decode<KivoCapabilityAccessProjection>(support::json::encode(ready)), ready);
  // blockingOwner has a default in the struct, yet a missing key is an error and does not fall
  // back to none.
  EXPECT_TRUE(failsAt<KivoCapabilityAccessProjection>(R"({"capabilityId":"f","state":"ready"})",
                                                      DecodingErrorKind::keyNotFound, "blockingOwner"));
  // The key is present but null, which a required field reports as valueNotFound and not as
  // keyNotFound.
  EXPECT_TRUE(failsAt<KivoCapabilityAccessProjection>(R"({"capabilityId":"f","state":null,"blockingOwner":"none"})",
                                                      DecodingErrorKind::valueNotFound, "state"));
  // The detail is optional as a whole, but a bad value inside it fails the decoding instead of
  // leaving the detail empty. The outer blockingOwner is valid, so the dotted path shows that the
  // nested one is meant.
  EXPECT_TRUE(failsAt<KivoCapabilityAccessProjection>(
      R"({"capabilityId":"f","state":"ready","blockingOwner":"none","developerDetail":)"
      R"({"sourceAvailability":"ready","blockingOwner":"nobody","requiredPermissions":[]}})",
      DecodingErrorKind::dataCorrupted, "developerDetail.blockingOwner"));
}

}  // namespace
}  // namespace kivo
