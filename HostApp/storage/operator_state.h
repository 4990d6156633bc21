// What the host application reads of the operator storage when it signs: the approval key shared
// with the runner service and the current approval session epoch. Both are only read here; they
// are made by `korvane storage setup` and changed by `korvane epoch raise`.
#pragma once

#include <cstdint>

#include "Ostrel/service/approval_key.h"

namespace korvane {

// The approval key for signing: the key file's 32 bytes, else the keychain item's. Never creates one.
// CommandError "no approval key: run `korvane storage setup` first" when neither exists; a
// CommandError naming the file when it exists but cannot be read or is not 32 bytes.
ostrel::ApprovalKey loadApprovalKey();

// The current approval session epoch, read under the state's lock. CommandError when the state
// cannot be read or locked.
std::int64_t currentApprovalEpoch();

}  // namespace korvane
