// The checks a workspace mutation request passes before its proof is looked at: the shape check
// (an absolute, existing, already-resolved root; safe relative paths; limits; provenance; deadline
// horizon; content size; permission bits only) and the content check of the bytes to be written.
// Pure apart from one realpath(3) of the root; the shape check answers only yes or no.
//
//   if (!isWellFormed(request, now)) refuse(kInvalidShapeMessage);
//   verifyContent(*request.contentData, request.contentHash, request.maxBytes);  // throws
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Support/time/date.h"

namespace ostrel {

inline constexpr std::int64_t kMaximumMutationBytes = 67'108'864;
inline constexpr double kMaximumDeadlineHorizonSeconds = 86'400.0;
inline constexpr std::string_view kRequiredAuthority = "Korvane";

// Every shape rule, in order; `now` is the time the broker started on the request.
bool isWellFormed(const kivo::WorkspaceMutationRequest& request, support::Date now);

// Non-empty, not absolute, and every piece between "/" non-empty, not "." or "..", without NUL.
bool isSafeRelativePath(std::string_view path);

// realpath(3) of an absolute path without NUL; nothing when it cannot be resolved.
std::optional<std::string> resolvedRealPath(std::string_view path);

// Throws contentTooLarge when `content` exceeds `maxBytes`, then contentHashMismatch when a hash
// is given and the content's SHA-256 differs from it (compared in lower case).
void verifyContent(std::span<const std::uint8_t> content, const std::optional<std::string>& hash,
                   std::int64_t maxBytes);

}  // namespace ostrel
