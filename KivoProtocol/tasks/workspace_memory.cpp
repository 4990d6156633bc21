/*
 * Judges staleness by expiry first, then by canonical comparison of the two revisions, and defines
 * the JSON coding declared in the header.
 */
#include "KivoProtocol/tasks/workspace_memory.h"

#include "Support/json/codec.h"

namespace kivo {

bool KivoWorkspaceMemoryEntry::isStale(const std::optional<std::string>& currentRevision, support::Date now) const {
  if (expiresAt && *expiresAt <= now) return true;
  return repositoryRevision && currentRevision &&
         !support::json::sameTextCanonically(*repositoryRevision, *currentRevision);
}

SUPPORT_JSON_DEFINE(KivoWorkspaceMemoryEntry);

}  // namespace kivo
