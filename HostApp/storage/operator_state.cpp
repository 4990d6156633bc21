#include "HostApp/storage/operator_state.h"

#include "HostApp/storage/operator_storage.h"

namespace korvane {

ostrel::ApprovalKey loadApprovalKey() { return OperatorStorage::current().signingKey(); }

std::int64_t currentApprovalEpoch() { return OperatorStorage::current().currentEpoch(); }

}  // namespace korvane
