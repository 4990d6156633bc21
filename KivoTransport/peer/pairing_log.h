// The pairing log: the unified-log category the multipeer session and the pairing signing-key
// store write to, every argument public.
#pragma once

#include "Platform/log/unified_log.h"

namespace kivo::transport {

inline constexpr const char* transportLogSubsystem = "com.velmora.korvane.transport";
inline constexpr const char* pairingLogCategory = "pairing";

// Created on first use, shared by every caller.
const platform::log::Logger& pairingLog();

}  // namespace kivo::transport
