/*
 * Finds which list owns an approval ID and merges both lists into one without repeats. Both
 * operations put the platform first and compare IDs in canonical form. Merging must finish the
 * platform rows before the autonomy approvals, which are checked against the IDs and instants
 * gathered from them.
 */
#include "KivoProtocol/state/pending_approval_projection.h"

#include <algorithm>
#include <unordered_set>

#include "Support/text/normalization.h"

namespace kivo {

namespace {

// Ids keyed by their canonical form, so canonically equivalent spellings meet.
class IdSet {
 public:
  // Returns false if an equivalent ID is present: é as one code point and as e plus a combining
  // accent share one NFC key.
  bool insert(std::string_view id) { return ids_.insert(support::text::nfc(id)).second; }

 private:
  std::unordered_set<std::string> ids_;
};

}  // namespace

std::optional<KivoPendingApprovalOwner> KivoPendingApprovalProjection::owner(
    std::string_view id, const std::vector<KivoPlatformApprovalSummary>& platform,
    const std::vector<KivoAutonomyApprovalSummary>& autonomy) {
  const auto sameID = [&](const auto& item) { return support::text::canonicallyEqual(item.id, id); };
  if (std::any_of(platform.begin(), platform.end(), sameID)) return KivoPendingApprovalOwner::platform;
  if (std::any_of(autonomy.begin(), autonomy.end(), sameID)) return KivoPendingApprovalOwner::autonomy;
  return std::nullopt;
}

std::vector<KivoPlatformApprovalSummary> KivoPendingApprovalProjection::merged(
    const std::vector<KivoPlatformApprovalSummary>& platform,
    const std::vector<KivoAutonomyApprovalSummary>& autonomy) {
  std::vector<KivoPlatformApprovalSummary> result;
  IdSet seenIDs;
  std::vector<support::Date> platformInstants;
  for (const KivoPlatformApprovalSummary& row : platform) {
    if (!seenIDs.insert(row.id)) continue;
    platformInstants.push_back(row.createdAt);
    result.push_back(row);
  }
  for (const KivoAutonomyApprovalSummary& approval : autonomy) {
    // Records the ID before the instant check, so an approval dropped as a mirror also blocks
    // later ones with its ID.
    if (!seenIDs.insert(approval.id)) continue;
    if (std::find(platformInstants.begin(), platformInstants.end(), approval.createdAt) != platformInstants.end()) {
      continue;
    }
    result.push_back({approval.id, approval.title, approval.expectedEffect, "high", "pending", approval.reason,
                      approval.expectedEffect, approval.safeScope, approval.ifDenied, approval.createdAt,
                      std::nullopt});
  }
  return result;
}

}  // namespace kivo
