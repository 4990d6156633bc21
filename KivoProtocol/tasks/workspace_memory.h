// One fact the assistant remembers about a workspace, with its scope, provenance, whether it was
// verified, the repository revision it was learned at and an optional expiry. `isStale` says
// whether it may still be relied on. Plain keyed JSON form: `repositoryRevision` and `expiresAt`
// may be missing or null; every other key is required; unknown keys are ignored.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceMemoryScope,
                         (session, "session"),
                         (task, "task"),
                         (workspace, "workspace"),
                         (longTermUserApproved, "long_term_user_approved"));

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceMemoryFactState, (inferred, "inferred"), (verified, "verified"));

struct KivoWorkspaceMemoryEntry {
  std::string id;
  std::string workspaceID;
  KivoWorkspaceMemoryScope scope = KivoWorkspaceMemoryScope::session;
  std::string subject;
  std::string content;
  std::string provenance;
  KivoWorkspaceMemoryFactState factState = KivoWorkspaceMemoryFactState::inferred;
  std::vector<std::string> relatedPaths;
  std::optional<std::string> repositoryRevision;
  support::Date createdAt;
  support::Date updatedAt;
  std::optional<support::Date> expiresAt;  // absent: never expires
  bool userApproved = false;

  // Stale when it expires at or before `now`, or when it was learned at another repository
  // revision than `currentRevision` (both known). Nothing else plays a part.
  bool isStale(const std::optional<std::string>& currentRevision, support::Date now) const;

  friend bool operator==(const KivoWorkspaceMemoryEntry& a, const KivoWorkspaceMemoryEntry& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceMemoryEntry, (),
                      (id, workspaceID, scope, subject, content, provenance, factState, relatedPaths,
                       repositoryRevision, createdAt, updatedAt, expiresAt, userApproved))
SUPPORT_JSON_DECLARE(KivoWorkspaceMemoryEntry);

}  // namespace kivo
