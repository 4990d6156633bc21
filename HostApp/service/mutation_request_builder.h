// Turns what a person asked for ("create notes/a.txt with these bytes") into the workspace
// mutation request the runner service accepts: the shape it checks, the destination policy the
// operation needs, and the identities and hashes the operation compares, read from the
// workspace as it is now. The request leaves here unsigned; signing is mutation_proof.h's.
//
//   MutationIntent intent{.operation = WorkspaceMutationOperation::create, .path = "a.txt", .content = bytes};
//   kivo::WorkspaceMutationRequest request = buildMutationRequest(intent, WorkspaceView::open(root), Date::now());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HostApp/service/workspace_view.h"
#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Support/base64/base64.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace korvane {

// The operations the runner service performs, by the names the command line uses.
std::optional<kivo::WorkspaceMutationOperation> performedOperation(std::string_view name);

// The stand-in's provenance: authority "Korvane", surface "korvane-cli", our bundle identifier.
kivo::WorkspaceMutationProvenance korvaneProvenance();

struct MutationIntent {
  kivo::WorkspaceMutationOperation operation = kivo::WorkspaceMutationOperation::create;
  std::string path;                       // the target, relative to the root (or absolute below it)
  std::optional<std::string> source;      // copy only
  std::optional<support::Bytes> content;  // create, replace, append (append: the added bytes)
  std::optional<std::uint32_t> mode;      // create, copy, mkdir; permission bits only
  std::int64_t maxBytes = 67'108'864;
  std::int64_t deadlineSeconds = 120;   // from now (whole seconds); at most a day
  std::optional<support::Uuid> planID;  // fresh when absent
  std::optional<support::Uuid> requestID;
  std::optional<support::Uuid> cancellationID;
  std::optional<support::Uuid> scopeGrantID;
  std::optional<std::string> stableStepID;  // "korvane-<operation>" when absent
};

// The request for `intent` against the workspace as `view` sees it at `now`; its proof is
// empty. A CommandError (nothing to send) when the intent does not fit the operation or the
// workspace does not hold what the operation needs: a missing parent directory or source, a
// target that is not a regular file, content over the limit.
kivo::WorkspaceMutationRequest buildMutationRequest(const MutationIntent& intent, const WorkspaceView& view,
                                                    support::Date now);

}  // namespace korvane
