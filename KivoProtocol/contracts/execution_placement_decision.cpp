/*
 * Turns a placement, the negotiated version, the enrolled host, the live owner, a grant and a time
 * into one verdict. evaluatePlacement runs the checks in a fixed order and returns at the first
 * that fails, so a later problem stays hidden behind an earlier one. The route, protection and
 * grant helpers work on records that have already passed validation. Nothing is stored between
 * calls.
 */
#include "KivoProtocol/contracts/execution_placement_decision.h"

#include <algorithm>
#include <cmath>

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"

namespace kivo {

namespace {

using Decision = KivoPlacementDecision;

template <class T>
bool contains(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Folds the three validators' exceptions into one answer; which record or field failed is lost.
bool allValid(const KivoExecutionPlacement& placement, const KivoExecutionHost& host, const KivoExecutionOwner& owner) {
  try {
    placement.validate();
    host.validate();
    owner.validate();
    return true;
  } catch (const KivoExecutionCheckpointValidationError&) {
    return false;
  }
}

bool routeAvailable(const KivoExecutionPlacement& placement, const KivoExecutionHost& host) {
  // The fit of backend and capability is tested apart from the host's lists: a host listing both
  // linuxVM and macApp still has no route for that pair.
  return contains(host.placementVersions, KivoExecutionPlacementContract::version) &&
         contains(host.backends, placement.backend) && contains(host.capabilities, placement.capability) &&
         supports(placement.backend, placement.capability) &&
         (placement.backend != KivoExecutionBackend::nativeApple || host.platform == KivoExecutionHostPlatform::macos);
}

bool protectionsEnforced(const KivoExecutionPlacement& placement, const KivoExecutionHost& host) {
  const auto entry = std::find_if(host.protectionsByBackend.begin(), host.protectionsByBackend.end(),
                                  [&](const KivoBackendProtections& p) { return p.backend == placement.backend; });
  for (const KivoExecutionProtection required : placement.requiredProtections) {
    // The end test guards the dereference. With nothing required the loop body does not run, so a
    // host without an entry passes.
    if (entry == host.protectionsByBackend.end() || !contains(entry->protections, required)) return false;
  }
  return true;
}

bool isFinite(support::Date date) { return std::isfinite(date.timeIntervalSinceReferenceDate()); }

bool grantCurrent(const KivoExecutionPlacement& placement, const std::optional<KivoPlacementGrant>& grant,
                  support::Date now) {
  if (!grant || grant->revoked) return false;
  // An infinite expiry would compare later than now, so it is refused explicitly. An expiry equal
  // to now has already passed.
  if (!isFinite(grant->expiresAt) || !(grant->expiresAt > now)) return false;
  const auto deadline = parseInternetDateTime(placement.resourcePolicy.deadlineAt);
  // A deadline that does not parse counts as passed.
  if (!deadline || !(*deadline > now)) return false;
  return grant->grantID == placement.grantID && grant->revision == placement.grantRevision &&
         grant->placement == placement;
}

}  // namespace

KivoPlacementDecision evaluatePlacement(const KivoExecutionPlacement& placement,
                                        std::optional<std::int64_t> negotiatedVersion,
                                        const KivoExecutionHost& enrolledHost, const KivoExecutionOwner& liveOwner,
                                        const std::optional<KivoPlacementGrant>& grant, support::Date now) {
  // An empty optional is unequal to any value, so a missing version ends here as well.
  if (negotiatedVersion != KivoExecutionPlacementContract::version) return Decision::unnegotiated;
  if (!allValid(placement, enrolledHost, liveOwner)) return Decision::malformed;
  // An infinite or NaN time has no useful order against the expiry and the deadline, so it stops
  // here before either is compared.
  if (!isFinite(now)) return Decision::malformed;
  if (placement.executorHostID != enrolledHost.hostID ||
      placement.executorInstanceID != enrolledHost.processInstanceID) {
    return Decision::wrongExecutor;
  }
  if (!(placement.owner == liveOwner)) return Decision::staleOwner;
  if (!routeAvailable(placement, enrolledHost)) return Decision::unavailableRoute;
  if (!protectionsEnforced(placement, enrolledHost)) return Decision::unenforcedProtection;
  if (!grantCurrent(placement, grant, now)) return Decision::staleGrant;
  return Decision::allowed;
}

}  // namespace kivo
