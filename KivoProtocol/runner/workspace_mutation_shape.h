// The shape a workspace mutation request must have before its proof is looked at (an absolute,
// existing, already-resolved root; safe relative paths; limits; provenance; deadline horizon;
// content size; permission bits only), shared by the host application that builds requests and
// the runner service that checks them, and the identity record both take from a stat record.
// Pure apart from one realpath(3) of the root; the shape check answers only yes or no.
//
//   if (!isWellFormed(request, now)) refuse(kInvalidShapeMessage);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Platform/fs/file_identity.h"
#include "Support/time/date.h"

namespace kivo::runner {

inline constexpr std::int64_t kMaximumMutationBytes = 67'108'864;
inline constexpr double kMaximumDeadlineHorizonSeconds = 86'400.0;
inline constexpr std::string_view kRequiredAuthority = "Korvane";

// The operations the runner service performs, in the order people are told them; the contract
// carries more, which the service refuses.
inline constexpr std::array kPerformedOperations{
    kivo::WorkspaceMutationOperation::create, kivo::WorkspaceMutationOperation::replace,
    kivo::WorkspaceMutationOperation::append, kivo::WorkspaceMutationOperation::copy,
    kivo::WorkspaceMutationOperation::mkdir};

bool isPerformedOperation(kivo::WorkspaceMutationOperation operation);

// Their names as the request carries them, joined by ", ": "create, replace, append, copy, mkdir".
std::string performedOperationNames();

// Every shape rule, in order; `now` is the time the broker started on the request.
bool isWellFormed(const kivo::WorkspaceMutationRequest& request, support::Date now);

// Non-empty, not absolute, and every piece between "/" non-empty, not "." or "..", without NUL.
bool isSafeRelativePath(std::string_view path);

// realpath(3) of an absolute path without NUL; nothing when it cannot be resolved.
std::optional<std::string> resolvedRealPath(std::string_view path);

// The file type of a stat record as the identity records it.
kivo::WorkspaceMutationFileType workspaceMutationFileType(platform::fs::FileType type);

// The identity of a stat record; the mode keeps the permission and special bits (07777).
kivo::WorkspaceMutationIdentity workspaceMutationIdentity(const platform::fs::FileIdentity& identity);

}  // namespace kivo::runner
