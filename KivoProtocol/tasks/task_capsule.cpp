/*
 * Decides whether recorded work may go on, by comparing what a capsule noted with the current
 * context. `evaluateContinuation` stops at once for an outcome that cannot be continued; otherwise
 * it collects every mismatch in a fixed order and turns to approval only when there is none.
 * `CanonicalSet` gathers the recorded paths, tools and models and finds those the context lacks.
 * Texts are compared by canonical equivalence, so two encodings of the same accented name count as
 * one. `revalidatedForContinuation` is a narrower yes-or-no check.
 */
#include "KivoProtocol/tasks/task_capsule.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/normalization.h"

namespace kivo {

namespace {

constexpr std::string_view kNotContinuable = "Only active, partial, or blocked capsules can be continued.";
constexpr std::string_view kConfigurationChanged = "Runtime configuration changed since this capsule was recorded.";
constexpr std::string_view kApprovalNeeded = "Approval must be revalidated for the current scope before execution.";
constexpr std::string_view kReady = "Workspace, configuration, paths, tools, models, and approvals were revalidated.";
// Caps the paths named in a reason: of seven missing ones, the first five in sorted order are
// listed. Tools and models are listed in full.
constexpr std::size_t kNamedPathLimit = 5;

bool sameText(std::string_view a, std::string_view b) { return support::json::sameTextCanonically(a, b); }

// A set of texts under canonical equivalence: each text once, in its first spelling.
class CanonicalSet {
 public:
  // The NFC key decides identity and the first spelling is kept for messages. An "é" stored as one
  // code point and one stored as "e" plus a combining accent share a key, so the second insert
  // changes nothing.
  void insert(std::string_view text) {
    std::string key = support::text::nfc(text);
    // The set takes a copy of the key, which leaves the original free to be moved into the entry.
    if (keys_.insert(key).second) entries_.emplace_back(std::move(key), std::string(text));
  }

  // The texts not in `available`, ascending by the code points of their NFC forms.
  std::vector<std::string> missingFrom(const std::set<std::string>& available) const {
    std::unordered_set<std::string> availableKeys;
    for (const std::string& text : available) availableKeys.insert(support::text::nfc(text));
    // Pointers spare the sort from moving strings; they stay valid because `entries_` does not
    // change in this method.
    std::vector<const std::pair<std::string, std::string>*> missing;
    for (const auto& entry : entries_) {
      if (!availableKeys.contains(entry.first)) missing.push_back(&entry);
    }
    // UTF-8 byte order is code point order.
    std::sort(missing.begin(), missing.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<std::string> texts;
    texts.reserve(missing.size());
    for (const auto* entry : missing) texts.push_back(entry->second);
    return texts;
  }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<std::pair<std::string, std::string>> entries_;  // NFC key, first spelling
};

std::string joined(const std::vector<std::string>& texts, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

// A value absent on either side counts as no difference, since only two known values can conflict.
// After a true result both can therefore be dereferenced, as the revision message does.
bool differ(const std::optional<std::string>& recorded, const std::optional<std::string>& current) {
  return recorded && current && !sameText(*recorded, *current);
}

}  // namespace

// Takes the text before the separating colon: "read:42" gives "read", and so does "::read:42"
// because leading colons are skipped. "read" and "read:" name no tool, as something must follow
// the colon.
std::optional<std::string> toolNamedByReceiptID(std::string_view receiptID) {
  const std::size_t start = receiptID.find_first_not_of(':');
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t colon = receiptID.find(':', start);
  if (colon == std::string_view::npos || colon + 1 == receiptID.size()) return std::nullopt;
  return std::string(receiptID.substr(start, colon - start));
}

// Returns copies in recorded order. A finding must be both a blocker and open; either one alone
// leaves it out.
std::vector<KivoAdvisorFinding> KivoTaskCapsule::unresolvedBlockers() const {
  std::vector<KivoAdvisorFinding> blockers;
  for (const KivoAdvisorFinding& finding : advisorFindings) {
    if (finding.severity == KivoAdvisorFindingSeverity::blocker &&
        finding.disposition == KivoAdvisorFindingDisposition::open) {
      blockers.push_back(finding);
    }
  }
  return blockers;
}

// Gives no reasons, and treats a workspace revision unknown on either side as unchanged.
bool KivoTaskCapsule::revalidatedForContinuation(const std::optional<std::string>& currentWorkspaceRevision,
                                                 bool approvalsStillValid, bool toolsAvailable) const {
  return isContinuable(outcome) && approvalsStillValid && toolsAvailable &&
         !differ(workspaceRevision, currentWorkspaceRevision);
}

KivoTaskContinuationEvaluation KivoTaskCapsule::evaluateContinuation(const KivoTaskContinuationContext& context) const {
  using Disposition = KivoTaskContinuationDisposition;
  if (!isContinuable(outcome)) return {Disposition::blocked, {std::string(kNotContinuable)}};

  std::vector<std::string> reasons;
  if (differ(workspaceRevision, context.currentWorkspaceRevision)) {
    reasons.push_back("Workspace revision changed from " + *workspaceRevision + " to " +
                      *context.currentWorkspaceRevision + ".");
  }
  if (differ(configurationFingerprint, context.configurationFingerprint)) {
    reasons.emplace_back(kConfigurationChanged);
  }

  // Changed files and rollback resources share one set, so a path found in both is reported once.
  CanonicalSet paths;
  for (const std::string& path : filesChanged) paths.insert(path);
  for (const KivoTaskRollbackOperation& operation : rollbackOperations) paths.insert(operation.resource);
  // An empty `availablePaths` does not skip this check, unlike the tool and model sets below:
  // every recorded path then counts as missing.
  const std::vector<std::string> missingPaths = paths.missingFrom(context.availablePaths);
  if (!missingPaths.empty()) {
    reasons.push_back("Referenced paths are unavailable: " + joined(missingPaths, kNamedPathLimit) + ".");
  }

  // An empty set turns the check off; it does not mean that each recorded tool is missing. The
  // model check follows the same rule.
  if (!context.availableToolIDs.empty()) {
    CanonicalSet tools;
    for (const std::string& receiptID : toolReceiptIDs) {
      // Receipts that name no tool are passed over, and several receipts of one tool give one
      // entry.
      if (const std::optional<std::string> tool = toolNamedByReceiptID(receiptID)) tools.insert(*tool);
    }
    const std::vector<std::string> missingTools = tools.missingFrom(context.availableToolIDs);
    if (!missingTools.empty()) {
      reasons.push_back("Required tools are unavailable: " + joined(missingTools, missingTools.size()) + ".");
    }
  }

  if (!context.availableModelIDs.empty()) {
    CanonicalSet models;
    for (const KivoAutonomyModelSelection& route : modelRoutes) {
      if (route.model) models.insert(*route.model);  // an empty model counts, an absent one does not
    }
    const std::vector<std::string> missingModels = models.missingFrom(context.availableModelIDs);
    if (!missingModels.empty()) {
      reasons.push_back("Recorded models are unavailable: " + joined(missingModels, missingModels.size()) + ".");
    }
  }

  // Mismatches outrank approval: with a missing path and approvals no longer valid, the answer is
  // blocked and approval is not mentioned.
  if (!reasons.empty()) return {Disposition::blocked, std::move(reasons)};
  // External effects that require approval lead here even while the earlier approvals are still
  // valid.
  if (!context.approvalsStillValid || context.externalEffectsRequireApproval) {
    return {Disposition::needsApproval, {std::string(kApprovalNeeded)}};
  }
  return {Disposition::ready, {std::string(kReady)}};
}

SUPPORT_JSON_DEFINE(KivoTaskContinuationEvaluation);
SUPPORT_JSON_DEFINE(KivoTaskCapsule);

}  // namespace kivo
