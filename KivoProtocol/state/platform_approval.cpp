/*
 * Turns a user's answer to an approval request into a disposition. An answer comes in either as a
 * resolution, whose optional source and confirmation are checked first, or as separate arguments;
 * both ways end in the five-argument evaluate. That function finds the row by id, requires it to
 * be pending, lets a denial through, and then chooses by surface, risk and confirmation. Risk and
 * status text is normalized only for comparison, so the disposition carries the row as it was
 * passed in.
 */
#include "KivoProtocol/state/platform_approval.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"
#include "Support/text/icu_strings.h"
#include "Support/text/normalization.h"
#include "Support/text/whitespace.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPlatformApprovalSummary);
SUPPORT_JSON_DEFINE(KivoPlatformApprovalResolution);

KivoPlatformApprovalResolution KivoPlatformApprovalResolution::make(std::string approvalId,
                                                                    KivoApprovalDecision decision,
                                                                    KivoApprovalDecisionSource source,
                                                                    KivoApprovalConfirmation confirmation,
                                                                    std::optional<std::string> reason) {
  // Filled by position, so this order must follow the members in the header. Both evidence fields
  // are set, so a result of make never ends as missingEvidence.
  return {std::move(approvalId), decision == KivoApprovalDecision::approve, std::move(reason), source, confirmation};
}

namespace {

// Marks count as part of a word, so "low" followed by a combining accent does not shrink to "low"
// and pass as low risk.
bool isAlphanumeric(UChar32 scalar) { return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

std::string normalizedRiskWord(std::string_view risk) {
  const std::u16string lowered =
      support::text::detail::toUTF16(support::text::lowercased(support::text::trimWhitespaceAndNewlines(risk)));
  std::u16string joined;
  std::u16string piece;
  const auto flush = [&] {
    // Skipping an empty piece turns a run of separators into one underscore and drops those at the
    // ends: "safe local!" gives "safe_local".
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(u'_');
    joined += piece;
    piece.clear();
  };
  std::size_t i = 0;
  while (i < lowered.size()) {
    const std::size_t start = i;
    UChar32 scalar;
    // Advances i past a single unit or a surrogate pair, so start to i covers the whole scalar.
    U16_NEXT(lowered.data(), i, lowered.size(), scalar);
    if (isAlphanumeric(scalar)) {
      piece.append(lowered, start, i - start);
    } else {
      flush();
    }
  }
  // The last word has no separator after it; without this flush "medium" would come out empty.
  flush();
  return support::text::detail::toUTF8(joined);
}

bool isPending(std::string_view status) {
  return support::text::lowercased(support::text::trimWhitespaceAndNewlines(status)) == "pending";
}

}  // namespace

bool KivoApprovalDecisionPolicy::isHighRisk(std::string_view risk) {
  const std::string word = normalizedRiskWord(risk);
  // Listing the low words makes the rule fail closed: a new or misspelled risk is treated as high.
  for (std::string_view low : {"read_only", "safe_local", "low", "medium"}) {
    if (word == low) return false;
  }
  return true;
}

KivoApprovalDecisionDisposition KivoApprovalDecisionPolicy::evaluate(
    std::string_view approvalID, const std::vector<KivoPlatformApprovalSummary>& pendingApprovals,
    KivoApprovalDecision decision, KivoApprovalDecisionSource source, KivoApprovalConfirmation confirmation) {
  using Reason = KivoApprovalDecisionUnavailableReason;
  using Disposition = KivoApprovalDecisionDisposition;
  const std::string_view id = support::text::trimWhitespaceAndNewlines(approvalID);
  // Refused before the search, so a blank id cannot match a row whose own id is empty.
  if (id.empty()) return Disposition::unavailable(Reason::missingID);
  // The row's id is compared untrimmed, and the first match decides even if a later row with the
  // same id is pending.
  const auto row =
      std::find_if(pendingApprovals.begin(), pendingApprovals.end(),
                   [&](const KivoPlatformApprovalSummary& r) { return support::text::canonicallyEqual(r.id, id); });
  if (row == pendingApprovals.end() || !isPending(row->status)) return Disposition::unavailable(Reason::notPending);
  // Must stay ahead of the surface and risk checks: a denial runs from every surface at any risk.
  if (decision == KivoApprovalDecision::deny) return Disposition::execute(*row);
  // Tested before risk, because these two surfaces hand even a low-risk approval to the app.
  if (source == KivoApprovalDecisionSource::kivoHubCard || source == KivoApprovalDecisionSource::kivoHubAccessibility) {
    return Disposition::requiresInAppConfirmation(*row);
  }
  if (!isHighRisk(row->risk)) return Disposition::execute(*row);
  // Only here does an explicit confirmation help; from the other surfaces a high-risk approval
  // falls through to the last return.
  if (source == KivoApprovalDecisionSource::kivoHubInbox ||
      source == KivoApprovalDecisionSource::kivoHubInboxAccessibility) {
    return confirmation == KivoApprovalConfirmation::explicit_ ? Disposition::execute(*row)
                                                               : Disposition::requiresExplicitConfirmation(*row);
  }
  return Disposition::requiresInAppConfirmation(*row);
}

KivoApprovalDecisionDisposition KivoApprovalDecisionPolicy::evaluate(
    const KivoPlatformApprovalResolution& resolution,
    const std::vector<KivoPlatformApprovalSummary>& pendingApprovals) {
  // Runs before the id is looked at, so a blank id without a source reports missingEvidence, not
  // missingID.
  if (resolution.approve && (!resolution.source || !resolution.confirmation)) {
    return KivoApprovalDecisionDisposition::unavailable(KivoApprovalDecisionUnavailableReason::missingEvidence);
  }
  // A denial never reads its source or confirmation; the placeholders are not looked at.
  return evaluate(resolution.approvalId, pendingApprovals, resolution.decision(),
                  resolution.source.value_or(KivoApprovalDecisionSource::kivoHubInbox),
                  resolution.confirmation.value_or(KivoApprovalConfirmation::absent));
}

}  // namespace kivo
