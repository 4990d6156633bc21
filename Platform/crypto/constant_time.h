// Comparison of secret-dependent bytes (codes, tags, digests of secrets) whose
// running time does not reveal where two inputs first differ.
#pragma once

#include "Platform/crypto/bytes.h"

namespace platform::crypto {

// True when `a` and `b` hold the same bytes. Lengths are not secret: inputs of
// different lengths are unequal at once; equal lengths are compared in time
// that depends only on the length.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;

}  // namespace platform::crypto
