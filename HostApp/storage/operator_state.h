// What the host application reads of the operator storage when it signs: the approval key shared
// with the runner service and the current approval session epoch. Both are only read here; they
// are made by `korvane storage setup` and changed by `korvane epoch raise`.
#pragma once

#include <cstdint>
#include <string_view>

#include "KivoProtocol/operator_storage/approval_key.h"

namespace korvane {

inline constexpr std::string_view kPanicLockedRefusal =
    "automation is panic-locked: clear it with `korvane panic clear` before approving actions";

// The approval key for signing: the key file's 32 bytes, else the keychain item's. Never creates one.
// CommandError "no approval key: run `korvane storage setup` first" when neither exists; a
// CommandError naming the file when it exists but cannot be read or is not 32 bytes.
kivo::operator_storage::ApprovalKey loadApprovalKey();

// The epoch a new approval is signed under: the current approval session epoch, read under the
// state's lock. CommandError when the state cannot be read or locked, and while the runner panic
// lock is set: the host approves nothing then (the runner programs do not read the lock).
std::int64_t currentApprovalEpoch();

// A CommandError while the runner panic lock is set (or the state cannot be read); nothing else.
void refuseWhilePanicLocked();

}  // namespace korvane
