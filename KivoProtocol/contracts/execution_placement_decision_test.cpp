/*
 * Drives evaluatePlacement through a table of cases and checks the raw names of some verdicts.
 * Each case starts from facts that are allowed, applies a small change function and compares the
 * verdict. Some cases plant two faults at once, to show which check comes first. The grant holds
 * its own copy of the placement, so cases that must not fail on a mismatch between the two go
 * through changePlacement, which edits both.
 */
#include "KivoProtocol/contracts/execution_placement_decision.h"

#include <gtest/gtest.h>

#include <limits>

#include "KivoProtocol/contracts/testing/execution_placement_test_fixtures.h"

namespace kivo {
namespace {

using D = KivoPlacementDecision;
using B = KivoExecutionBackend;
using C = KivoHostCapability;
using P = KivoExecutionProtection;

// The facts the decision is made from; each case changes some of them.
struct Facts {
  KivoExecutionPlacement placement = testing::validPlacement();
  std::optional<std::int64_t> negotiatedVersion = 1;
  KivoExecutionHost host = testing::runnerHost();
  KivoExecutionOwner liveOwner = testing::placementOwner();
  // Built from a second, equal placement, so editing only the placement above makes the grant
  // stale.
  std::optional<KivoPlacementGrant> grant = testing::grantFor(testing::validPlacement());
  support::Date now = testing::placementNow();

  // Const, so it can be called again for the failure message without altering the facts.
  D decide() const { return evaluatePlacement(placement, negotiatedVersion, host, liveOwner, grant, now); }
};

struct Case {
  const char* name;
  // A plain function pointer: the lambdas in the table capture nothing and convert to it.
  void (*change)(Facts&);
  D expected;
};

// Moves the placement (and the grant's copy of it) so the grant still matches.
void changePlacement(Facts& facts, void (*change)(KivoExecutionPlacement&)) {
  change(facts.placement);
  // The grant must still be set here; reading through an empty optional is undefined.
  change(facts.grant->placement);
}

const Case kCases[] = {
    {"every check passes", [](Facts&) {}, D::allowed},
    {"no negotiated version", [](Facts& f) { f.negotiatedVersion.reset(); }, D::unnegotiated},
    {"version 2, placement also invalid",
     [](Facts& f) {
       // Both the version and the digest are wrong; unnegotiated shows that the version is checked
       // before validation.
       f.negotiatedVersion = 2;
       f.placement.environmentSHA256 = "bad";
     },
     D::unnegotiated},
    {"invalid environment digest", [](Facts& f) { f.placement.environmentSHA256 = "bad"; }, D::malformed},
    {"invalid host",
     [](Facts& f) {
       // A repeated capability breaks the host's no-duplicates rule.
       f.host.capabilities = {C::linuxExec, C::linuxExec};
     },
     D::malformed},
    {"invalid live owner", [](Facts& f) { f.liveOwner.generation = -1; }, D::malformed},
    {"now is infinite",
     [](Facts& f) { f.now = support::Date::fromTimeIntervalSince1970(std::numeric_limits<double>::infinity()); },
     D::malformed},
    {"now is NaN",
     [](Facts& f) { f.now = support::Date::fromTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN()); },
     D::malformed},
    {"other process instance, owner also stale",
     [](Facts& f) {
       // The executor check outranks the owner check when both would fail.
       f.host.processInstanceID = "other-process";
       f.liveOwner.generation = 5;
     },
     D::wrongExecutor},
    {"other host", [](Facts& f) { f.host.hostID = "other-host"; }, D::wrongExecutor},
    {"live owner of a later generation", [](Facts& f) { f.liveOwner.generation = 5; }, D::staleOwner},
    {"live owner on another process", [](Facts& f) { f.liveOwner.processInstanceID = "p2"; }, D::staleOwner},
    {"native_apple swiftpm on linux",
     [](Facts& f) {
       changePlacement(f, [](KivoExecutionPlacement& p) {
         p.backend = B::nativeApple;
         p.capability = C::swiftpm;
         p.requiredProtections.clear();
       });
       f.host.backends = {B::nativeApple};
       f.host.capabilities = {C::swiftpm};
     },
     D::unavailableRoute},
    {"native_apple swiftpm on macos",
     [](Facts& f) {
       changePlacement(f, [](KivoExecutionPlacement& p) {
         p.backend = B::nativeApple;
         p.capability = C::swiftpm;
         // With nothing required, the verdict does not depend on whether the host has a
         // protections entry for nativeApple.
         p.requiredProtections.clear();
       });
       // The platform is the only difference from the case before, so it alone turns
       // unavailableRoute into allowed.
       f.host.platform = KivoExecutionHostPlatform::macos;
       f.host.backends = {B::nativeApple};
       f.host.capabilities = {C::swiftpm};
     },
     D::allowed},
    {"host lacks version 1", [](Facts& f) { f.host.placementVersions = {2}; }, D::unavailableRoute},
    {"host with no versions", [](Facts& f) { f.host.placementVersions.clear(); }, D::unavailableRoute},
    {"host lacks backend", [](Facts& f) { f.host.backends = {B::headlessLocal}; }, D::unavailableRoute},
    {"host lacks capability", [](Facts& f) { f.host.capabilities = {C::headlessTasks}; }, D::unavailableRoute},
    {"linux_vm with mac_app",
     [](Facts& f) {
       changePlacement(f, [](KivoExecutionPlacement& p) { p.capability = C::macApp; });
       // The host offers both capabilities, so the refusal comes from supports(), not from the
       // host's list.
       f.host.capabilities = {C::linuxExec, C::macApp};
     },
     D::unavailableRoute},
    {"required protection not enforced",
     [](Facts& f) {
       changePlacement(f, [](KivoExecutionPlacement& p) { p.requiredProtections = {P::hostFilesDenied}; });
     },
     D::unenforcedProtection},
    {"backend has no protections entry", [](Facts& f) { f.host.protectionsByBackend.clear(); },
     D::unenforcedProtection},
    {"nothing required, no entry",
     [](Facts& f) {
       changePlacement(f, [](KivoExecutionPlacement& p) { p.requiredProtections.clear(); });
       // No entry is needed when the placement requires nothing.
       f.host.protectionsByBackend.clear();
     },
     D::allowed},
    {"no grant", [](Facts& f) { f.grant.reset(); }, D::staleGrant},
    {"revoked grant", [](Facts& f) { f.grant->revoked = true; }, D::staleGrant},
    {"grant expires now", [](Facts& f) { f.grant->expiresAt = f.now; }, D::staleGrant},
    {"grant expiry infinite",
     [](Facts& f) {
       // Infinity is later than now, so only the finite test can refuse it.
       f.grant->expiresAt = support::Date::fromTimeIntervalSince1970(std::numeric_limits<double>::infinity());
     },
     D::staleGrant},
    {"deadline equals now",
     [](Facts& f) {
       // now is this same instant, and a deadline has to lie strictly after it.
       changePlacement(f, [](KivoExecutionPlacement& p) { p.resourcePolicy.deadlineAt = "2029-01-01T00:00:00Z"; });
     },
     D::staleGrant},
    {"deadline just after now, with a fraction",
     [](Facts& f) {
       // Half a second after now is enough, so the fraction has to survive parsing; cut to whole
       // seconds the deadline would equal now and be stale.
       changePlacement(f, [](KivoExecutionPlacement& p) { p.resourcePolicy.deadlineAt = "2029-01-01T00:00:00.500Z"; });
     },
     D::allowed},
    {"deadline before now",
     [](Facts& f) {
       changePlacement(f, [](KivoExecutionPlacement& p) { p.resourcePolicy.deadlineAt = "2028-12-31T23:59:59Z"; });
     },
     D::staleGrant},
    {"grant for another id", [](Facts& f) { f.grant->grantID = "grant-2"; }, D::staleGrant},
    {"grant of another revision", [](Facts& f) { f.grant->revision = 3; }, D::staleGrant},
    {"granted placement differs in resource policy",
     [](Facts& f) { f.grant->placement.resourcePolicy.maxCPUSeconds = 61; }, D::staleGrant},
    {"granted placement differs in protection order",
     [](Facts& f) {
       // The same two protections in another order. Vectors compare element by element, so the
       // grant no longer matches.
       f.placement.requiredProtections = {P::guestIsolation, P::networkDenied};
       f.grant->placement.requiredProtections = {P::networkDenied, P::guestIsolation};
     },
     D::staleGrant},
    {"now past the grant's expiry", [](Facts& f) { f.now = f.now.addingTimeInterval(3600); }, D::staleGrant},
};

TEST(PlacementDecision, VerdictTable) {
  for (const Case& c : kCases) {
    // Fresh facts for each case, since the change functions edit them in place.
    Facts facts;
    c.change(facts);
    EXPECT_EQ(facts.decide(), c.expected) << c.name << ": got " << support::json::rawValue(facts.decide());
  }
}

TEST(PlacementDecision, RawValues) {
  EXPECT_EQ(support::json::rawValue(D::wrongExecutor), "wrong_executor");
  EXPECT_EQ(support::json::rawValue(D::unenforcedProtection), "unenforced_protection");
  EXPECT_EQ(support::json::fromRawValue<D>("stale_grant"), D::staleGrant);
  // The snake_case JSON spelling is the one that is read; the enumerator's own name gives nothing.
  EXPECT_EQ(support::json::fromRawValue<D>("staleGrant"), std::nullopt);
}

}  // namespace
}  // namespace kivo
