// Whether one placement may run now: a fixed ladder of checks against the
// negotiated version, the enrolled host, the live owner and the grant. Only
// `allowed` lets it run; any other verdict names the first check that failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "KivoProtocol/contracts/execution_placement.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

// The grant under which a placement may run. No JSON form.
struct KivoPlacementGrant {
  std::string grantID;
  std::int64_t revision = 0;
  support::Date expiresAt;  // exclusive end of validity
  bool revoked = false;
  KivoExecutionPlacement placement;  // the exact placement granted
};

enum class KivoPlacementDecision {
  allowed,
  unnegotiated,
  malformed,
  wrongExecutor,
  staleOwner,
  unavailableRoute,
  unenforcedProtection,
  staleGrant,
};

constexpr auto jsonEnumValues(KivoPlacementDecision) {
  using D = KivoPlacementDecision;
  return support::json::enumTable<D>("KivoPlacementDecision", {{D::allowed, "allowed"},
                                                               {D::unnegotiated, "unnegotiated"},
                                                               {D::malformed, "malformed"},
                                                               {D::wrongExecutor, "wrong_executor"},
                                                               {D::staleOwner, "stale_owner"},
                                                               {D::unavailableRoute, "unavailable_route"},
                                                               {D::unenforcedProtection, "unenforced_protection"},
                                                               {D::staleGrant, "stale_grant"}});
}

// The verdict for `placement` at `now`. Never throws:
// validation errors become `malformed` and are dropped; callers who need the
// failing field call the validators themselves.
KivoPlacementDecision evaluatePlacement(const KivoExecutionPlacement& placement,
                                        std::optional<std::int64_t> negotiatedVersion,
                                        const KivoExecutionHost& enrolledHost, const KivoExecutionOwner& liveOwner,
                                        const std::optional<KivoPlacementGrant>& grant, support::Date now);

}  // namespace kivo
