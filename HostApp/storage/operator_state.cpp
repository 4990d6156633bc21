/*
 * Gives signing code its key, epoch and panic check from the one shared OperatorStorage, turning a
 * set panic lock into a CommandError.
 */
#include "HostApp/storage/operator_state.h"

#include "HostApp/cli/command.h"
#include "HostApp/storage/operator_storage.h"

namespace korvane {

kivo::operator_storage::ApprovalKey loadApprovalKey() { return OperatorStorage::current().signingKey(); }

std::int64_t currentApprovalEpoch() {
  // One locked read supplies both flag and epoch, so they describe the same state.
  const kivo::operator_storage::AutomationSafetyState state = OperatorStorage::current().lockedState();
  if (state.panicLocked) throw CommandError(std::string(kPanicLockedRefusal), kExitNotDone);
  return state.approvalSessionEpoch;
}

void refuseWhilePanicLocked() {
  if (OperatorStorage::current().panicLocked()) throw CommandError(std::string(kPanicLockedRefusal), kExitNotDone);
}

}  // namespace korvane
