// How an operation proves what a file holds: a verification takes the file's identity from its
// descriptor (a regular file with one link) and streams its whole content through SHA-256 in
// 65,536-byte blocks, polling cancellation and deadline before every read and refusing more than
// the request's byte limit; an expected hash, compared in lower case, must match. Also the
// corruption hook of the fault seam, which overwrites a file just before its verification.
//
//   VerifiedFile after = verifyFile(context, fd, request.contentHash);  // throws snapshotMismatch
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Ostrel/service/mutation_context.h"
#include "Platform/crypto/sha256.h"

namespace ostrel {

inline constexpr std::size_t kMutationBlockBytes = 65'536;

struct VerifiedFile {
  kivo::WorkspaceMutationIdentity identity;
  std::string hash;  // 64 lower-case hexadecimal digits
};

// From the start of the file; leaves the offset at its end.
std::string hashContents(const MutationContext& context, int fd);

// Throws contentTooLarge when `content` exceeds `maxBytes`, then contentHashMismatch when a hash
// is given and the content's SHA-256 differs from it (compared in lower case).
void verifyContent(std::span<const std::uint8_t> content, const std::optional<std::string>& hash,
                   std::int64_t maxBytes);

VerifiedFile verifyFile(const MutationContext& context, int fd, const std::optional<std::string>& expectedHash);

// When `fault` is armed: replaces the file's content with "deterministic-corruption" and syncs it.
void injectCorruption(const MutationContext& context, WorkspaceMutationTestFault fault, int fd);

}  // namespace ostrel
