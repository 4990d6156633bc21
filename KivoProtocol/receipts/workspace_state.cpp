/*
 * Computes the text identities of the workspace records, picks the binding generation that a new
 * snapshot carries, and defines the records' JSON coding and the state's equality.
 */
#include "KivoProtocol/receipts/workspace_state.h"

#include "Support/json/codec.h"
#include "Support/text/normalization.h"
#include "Support/time/proof_time_text.h"

namespace kivo {

std::string KivoWorkspaceFileChangeSummary::id() const {
  return std::string(support::json::rawValue(changeType)) + ":" + path;
}

std::string KivoWorkspaceFileGroupSummary::id() const { return std::string(support::json::rawValue(domain)); }

std::string KivoWorkspaceBuildSummary::id() const {
  // Status is not part of the identity, so two runs of one kind at the same instant share it.
  return std::string(support::json::rawValue(kind)) + ":" + support::proofTimeText(timestamp);
}

support::Date KivoWorkspaceState::carriedBindingGeneration(const KivoWorkspaceState* previous,
                                                           std::string_view workspaceID, support::Date attachedAt) {
  if (previous != nullptr && support::text::canonicallyEqual(previous->workspaceId, workspaceID)) {
    // Handing on the old token keeps one binding across successive snapshots; a snapshot without a
    // generation passes on its lastUpdatedAt.
    return previous->bindingToken();
  }
  return attachedAt;
}

SUPPORT_JSON_DEFINE(KivoWorkspaceFileChangeSummary);
SUPPORT_JSON_DEFINE(KivoWorkspaceFileGroupSummary);
SUPPORT_JSON_DEFINE(KivoWorkspaceBranchSummary);
SUPPORT_JSON_DEFINE(KivoWorkspaceBuildSummary);
SUPPORT_JSON_DEFINE(KivoWorkspaceState);

bool operator==(const KivoWorkspaceState& a, const KivoWorkspaceState& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
