/*
 * Decides whether a mutation request has an acceptable form, and turns stat data into the identity
 * record of the contract. isWellFormed leads the checks: it compares the root with its resolved
 * form from resolvedRealPath, then applies the limits, and passes target and source through
 * isSafeRelativePath. The first failed rule ends the check. No state is kept, but the answer about
 * the root holds just for the moment of the call, since the file system may change afterwards.
 */
#include "KivoProtocol/runner/workspace_mutation_shape.h"

#include <algorithm>

#include "Platform/fs/descriptor_path.h"
#include "Support/json/enum.h"
#include "Support/path/path_pieces.h"

namespace kivo::runner {

namespace {

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

bool isPerformedOperation(kivo::WorkspaceMutationOperation operation) {
  return std::ranges::find(kPerformedOperations, operation) != kPerformedOperations.end();
}

std::string performedOperationNames() {
  std::string names;
  for (const kivo::WorkspaceMutationOperation operation : kPerformedOperations) {
    if (!names.empty()) names += ", ";
    names += support::json::rawValue(operation);
  }
  return names;
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::string_view piece : support::path::pathPieces(path)) {
    // Empty pieces are refused as well, which rules out "a//b" and the trailing slash of "a/b/".
    if (piece.empty() || piece == "." || piece == ".." || hasNul(piece)) return false;
  }
  return true;
}

std::optional<std::string> resolvedRealPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || hasNul(path)) return std::nullopt;
  auto resolved = platform::fs::realPath(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved.value());
}

bool isWellFormed(const kivo::WorkspaceMutationRequest& request, support::Date now) {
  const std::string& root = request.canonicalRoot;
  if (root.empty() || root.front() != '/' || hasNul(root)) return false;
  const auto resolved = resolvedRealPath(root);
  // Equality refuses links, ".." and a trailing slash at once: "/x/" resolves to "/x", which
  // differs.
  if (!resolved || *resolved != root) return false;
  if (request.relativeTarget.empty() || hasNul(request.relativeTarget)) return false;
  if (request.relativeSource && hasNul(*request.relativeSource)) return false;
  if (request.maxBytes < 1 || request.maxBytes > kMaximumMutationBytes) return false;
  if (request.provenance.authority != kRequiredAuthority) return false;
  // Written as a negated <= so that a NaN interval is refused too. A past deadline gives a
  // negative interval and passes here.
  if (!(request.deadline.timeIntervalSince(now) <= kMaximumDeadlineHorizonSeconds)) return false;
  if (!isSafeRelativePath(request.relativeTarget)) return false;
  if (request.relativeSource && !isSafeRelativePath(*request.relativeSource)) return false;
  // The cast needs the earlier range check: a negative maxBytes would become a huge limit.
  if (request.contentData && request.contentData->size() > static_cast<std::uint64_t>(request.maxBytes)) return false;
  // Octal: 0777 is the highest mode accepted.
  if (request.mode && *request.mode >= 0'1000) return false;
  return true;
}

kivo::WorkspaceMutationFileType workspaceMutationFileType(platform::fs::FileType type) {
  switch (type) {
    case platform::fs::FileType::regular: return kivo::WorkspaceMutationFileType::regular;
    case platform::fs::FileType::directory: return kivo::WorkspaceMutationFileType::directory;
    case platform::fs::FileType::other: break;
  }
  return kivo::WorkspaceMutationFileType::other;
}

kivo::WorkspaceMutationIdentity workspaceMutationIdentity(const platform::fs::FileIdentity& identity) {
  kivo::WorkspaceMutationIdentity result;
  result.device = identity.device;
  result.inode = identity.inode;
  result.fileType = workspaceMutationFileType(identity.type);
  result.mode = identity.mode;
  // An unknown size stays empty and is not turned into 0.
  if (identity.size) result.size = static_cast<std::uint64_t>(*identity.size);
  result.modificationNanoseconds = identity.modificationNanoseconds;
  result.changeNanoseconds = identity.changeNanoseconds;
  return result;
}

}  // namespace kivo::runner
