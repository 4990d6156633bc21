/*
 * Turns what the user asked for into a complete workspace mutation request. checkIntent first
 * refuses missing, unused or out-of-range options; buildMutationRequest then resolves paths
 * through the workspace view and records the identities and hashes found there as the request's
 * expectations. The authorization proof is left untouched, so signing has to follow, once no field
 * will change any more.
 */
#include "HostApp/service/mutation_request_builder.h"

#include <cmath>

#include "HostApp/cli/command.h"
#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/enum.h"

namespace korvane {

using kivo::WorkspaceMutationDestinationPolicy;
using kivo::WorkspaceMutationOperation;

namespace {

std::string nameOf(WorkspaceMutationOperation operation) { return std::string(support::json::rawValue(operation)); }

bool writesContent(WorkspaceMutationOperation operation) {
  return operation == WorkspaceMutationOperation::create || operation == WorkspaceMutationOperation::replace ||
         operation == WorkspaceMutationOperation::append;
}

bool makesNewEntry(WorkspaceMutationOperation operation) {
  return operation == WorkspaceMutationOperation::create || operation == WorkspaceMutationOperation::copy ||
         operation == WorkspaceMutationOperation::mkdir;
}

// Refuses options that the operation does not use, so that nothing silently goes unsent.
void checkIntent(const MutationIntent& intent) {
  const std::string operation = nameOf(intent.operation);
  // Comes before the other checks, which take for granted that the operation is one the service
  // performs.
  if (!performedOperation(operation)) {
    throw usageError("the runner service does not perform \"" + operation + "\" (it performs " +
                     kivo::runner::performedOperationNames() + ")");
  }
  if (intent.path.empty()) throw usageError("a target path is required");
  // Only presence is tested, so content of zero bytes is accepted, for instance to create an empty
  // file.
  if (writesContent(intent.operation) && !intent.content) {
    throw usageError(operation + " needs content (--content or --content-file)");
  }
  if (!writesContent(intent.operation) && intent.content) throw usageError(operation + " takes no content");
  if (intent.operation == WorkspaceMutationOperation::copy && !intent.source) {
    throw usageError("copy needs a source (--source)");
  }
  if (intent.operation != WorkspaceMutationOperation::copy && intent.source) {
    throw usageError(operation + " takes no source");
  }
  if (intent.mode && !makesNewEntry(intent.operation)) {
    throw usageError("--mode applies only to create, copy and mkdir");
  }
  // The bound is octal: 0755 passes, while 01755 is refused because the sticky bit lies above
  // 0777.
  if (intent.mode && *intent.mode > 0777) throw usageError("--mode takes permission bits only (at most 777)");
  if (intent.maxBytes < 1 || intent.maxBytes > kivo::runner::kMaximumMutationBytes) {
    throw usageError("--max-bytes must lie between 1 and " + std::to_string(kivo::runner::kMaximumMutationBytes));
  }
  if (intent.deadlineSeconds < 1 ||
      static_cast<double>(intent.deadlineSeconds) > kivo::runner::kMaximumDeadlineHorizonSeconds) {
    throw usageError("--deadline must lie between 1 and 86400 seconds");
  }
  // Content of exactly maxBytes passes: with a limit of 10, ten bytes are accepted and eleven are
  // refused. For append this counts the added bytes, not the size the file ends up with.
  if (intent.content && static_cast<std::int64_t>(intent.content->size()) > intent.maxBytes) {
    throw CommandError("the content (" + std::to_string(intent.content->size()) + " bytes) exceeds the limit of " +
                       std::to_string(intent.maxBytes) + " bytes");
  }
}

}  // namespace

std::optional<WorkspaceMutationOperation> performedOperation(std::string_view name) {
  const std::optional<WorkspaceMutationOperation> operation =
      support::json::fromRawValue<WorkspaceMutationOperation>(name);
  // An unknown name and a known operation the service does not perform give the same empty result,
  // so callers cannot tell them apart.
  if (!operation || !kivo::runner::isPerformedOperation(*operation)) return std::nullopt;
  return operation;
}

kivo::WorkspaceMutationProvenance korvaneProvenance() {
  kivo::WorkspaceMutationProvenance provenance;
  provenance.surface = "korvane-cli";
  provenance.authority = std::string(kivo::runner::kRequiredAuthority);
  provenance.callerBundleID = "com.velmora.korvane";
  return provenance;
}

kivo::WorkspaceMutationRequest buildMutationRequest(const MutationIntent& intent, const WorkspaceView& view,
                                                    support::Date now) {
  checkIntent(intent);
  kivo::WorkspaceMutationRequest request;
  request.schemaVersion = kivo::WorkspaceMutationRequest::currentSchemaVersion;
  // IDs the caller leaves out are random, so building the same intent twice gives two distinct
  // requests. A caller that wants to repeat a request or refer to it later has to supply its own.
  request.requestID = intent.requestID.value_or(support::Uuid::random());
  request.planID = intent.planID.value_or(support::Uuid::random());
  // Unlike the random IDs, this default depends on the operation alone and is the same in every
  // run.
  request.stableStepID = intent.stableStepID.value_or("korvane-" + nameOf(intent.operation));
  request.operation = intent.operation;
  request.canonicalRoot = view.canonicalRoot();
  request.rootIdentity = view.rootIdentity();
  request.scopeGrantID = intent.scopeGrantID.value_or(support::Uuid::random());

  // The later lookups take this workspace-relative form, not the path the user typed, so it has to
  // be set first.
  request.relativeTarget = view.relativePath(intent.path);
  request.expectedParentIdentities = view.parentIdentities(request.relativeTarget);
  if (intent.source) {
    request.relativeSource = view.relativePath(*intent.source);
    request.expectedSourceParentIdentities = view.parentIdentities(*request.relativeSource);
    // Identity and hash come from one snapshot, so both describe the same look at the source file.
    // checkIntent lets a source through for copy alone.
    const WorkspaceView::FileSnapshot source = view.existingFile(*request.relativeSource);
    request.expectedSourceIdentity = source.identity;
    request.expectedSourceHash = source.hash;
  }
  // These two change a file that is already there, so the request pins down which file and which
  // contents it was built against. For other operations the expected target fields are not set
  // here.
  if (intent.operation == WorkspaceMutationOperation::replace ||
      intent.operation == WorkspaceMutationOperation::append) {
    const WorkspaceView::FileSnapshot target = view.existingFile(request.relativeTarget);
    request.expectedTargetIdentity = target.identity;
    request.expectedTargetHash = target.hash;
  }
  // Create, copy and mkdir demand a destination that does not exist yet; any other operation
  // demands one that does.
  request.destinationPolicy = makesNewEntry(intent.operation) ? WorkspaceMutationDestinationPolicy::strictNew
                                                              : WorkspaceMutationDestinationPolicy::existingOnly;
  // The hash is taken from the same bytes that are sent. Without content both fields keep their
  // defaults, which is not the same as sending empty content with its hash.
  if (intent.content) {
    request.contentData = *intent.content;
    request.contentHash = support::hex::sha256Hex(intent.content->view());
  }
  request.mode = intent.mode;
  request.maxBytes = intent.maxBytes;
  request.cancellationID = intent.cancellationID.value_or(support::Uuid::random());
  // Whole seconds: the digest writes the deadline at whole seconds, and a whole number travels
  // unchanged through every date form the two programs use.
  request.deadline = support::Date::fromTimeIntervalSince1970(std::floor(now.timeIntervalSince1970()))
                         .addingTimeInterval(static_cast<double>(intent.deadlineSeconds));
  request.provenance = korvaneProvenance();
  return request;
}

}  // namespace korvane
