// A valid placement, the host that runs it, its live owner and the grant for
// it, built so each test changes only the fact it is about.
#pragma once

#include <string>

#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/contracts/execution_placement_decision.h"

namespace kivo::testing {

// Names a different host and process from runnerHost, so in the valid placement the owner and the
// executor are distinct.
inline KivoExecutionOwner placementOwner() { return {"owner-host", "owner-process", 4}; }

inline KivoExecutionPlacement validPlacement() {
  KivoExecutionPlacement placement;
  placement.taskID = "task-1";
  placement.operationID = "op-1";
  placement.owner = placementOwner();
  // The executor IDs, backend and capability repeat what runnerHost offers. Change one side alone
  // and the pair no longer fits.
  placement.executorHostID = "runner-host";
  placement.executorInstanceID = "runner-process";
  placement.backend = KivoExecutionBackend::linuxVM;
  placement.capability = KivoHostCapability::linuxExec;
  placement.source = {"owner-host", "workspace-1", "src/main.py", std::string(64, 'a')};
  placement.environmentID = "env-1";
  placement.environmentSHA256 = std::string(64, 'b');
  placement.grantID = "grant-1";
  placement.grantRevision = 2;
  // runnerHost lists this protection for linuxVM, along with guestIsolation, which the placement
  // does not ask for.
  placement.requiredProtections = {KivoExecutionProtection::networkDenied};
  // Filled by position, with the same limits as validResourcePolicy.
  placement.resourcePolicy = {"2030-01-01T00:00:00Z", 60, 1 << 30, 1 << 30, 8, 1 << 20};
  return placement;
}

inline KivoExecutionHost runnerHost() {
  KivoExecutionHost host;
  host.hostID = "runner-host";
  host.processInstanceID = "runner-process";
  host.platform = KivoExecutionHostPlatform::linux;
  host.architecture = KivoExecutionHostArchitecture::x86_64;
  host.placementVersions = {1};
  host.capabilities = {KivoHostCapability::linuxExec};
  host.backends = {KivoExecutionBackend::linuxVM};
  // Protections are listed per backend, so a backend added to the list above needs its own entry
  // here to offer any.
  host.protectionsByBackend = {{KivoExecutionBackend::linuxVM,
                                {KivoExecutionProtection::guestIsolation, KivoExecutionProtection::networkDenied}}};
  return host;
}

// 2029-01-01T00:00:00Z, a year before the placement's deadline.
inline support::Date placementNow() { return support::Date::fromTimeIntervalSince1970(1'861'920'000); }

// Copies the ID, revision and whole placement from its argument. Edit the placement before the
// call to get a grant that still matches, or after it to get one that does not.
inline KivoPlacementGrant grantFor(const KivoExecutionPlacement& placement) {
  // The date is 3600 seconds after placementNow, which is 2029-01-01T01:00:00Z.
  return {placement.grantID, placement.grantRevision, placementNow().addingTimeInterval(3600), false, placement};
}

}  // namespace kivo::testing
