// A pending approval row as the companion receives it, the user's answer to it, and the policy
// that decides whether an answer may run now, needs an explicit confirmation, must be confirmed
// in the Mac app, or cannot be honoured. The policy is pure: no state, no I/O, nothing thrown.
//
// A high-risk approval runs on the resolution's own `source` and `confirmation`, as stated by the
// companion that sent it; nothing here can check them. Only the transport's authentication of
// that peer vouches for them, so a caller must not take resolutions from unauthenticated peers.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoApprovalDecision, (approve, "approve"), (deny, "deny"));

// The surface on which the user answered.
SUPPORT_JSON_STRING_ENUM(KivoApprovalDecisionSource,
                         (kivoHubInbox, "kivo_hub_inbox"),
                         (kivoHubInboxAccessibility, "kivo_hub_inbox_accessibility"),
                         (kivoHubCard, "kivo_hub_card"),
                         (kivoHubAccessibility, "kivo_hub_accessibility"),
                         (kivoHubSecondarySurface, "kivo_hub_secondary_surface"),
                         (notification, "notification"),
                         (appIntent, "app_intent"),
                         (liveActivity, "live_activity"));

SUPPORT_JSON_STRING_ENUM(KivoApprovalConfirmation, (absent, "absent"), (explicit_, "explicit"));

SUPPORT_JSON_STRING_ENUM(KivoApprovalDecisionUnavailableReason,
                         (missingID, "missing_id"),
                         (missingEvidence, "missing_evidence"),
                         (notPending, "not_pending"));

// One pending approval row. Nothing is trimmed or validated on decoding.
struct KivoPlatformApprovalSummary {
  std::string id;
  std::string title;
  std::string action;
  std::string risk;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> expectedEffect;
  std::optional<std::string> safeScope;
  std::optional<std::string> ifDenied;
  support::Date createdAt;
  std::optional<std::string> authorityRevision;

  friend bool operator==(const KivoPlatformApprovalSummary& a, const KivoPlatformApprovalSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformApprovalSummary, (),
                      (id, title, action, risk, status, reason, expectedEffect, safeScope, ifDenied, createdAt,
                       authorityRevision))
SUPPORT_JSON_DECLARE(KivoPlatformApprovalSummary);

// The user's answer to one pending approval. An absent source or confirmation differs from any
// present one.
struct KivoPlatformApprovalResolution {
  std::string approvalId;
  bool approve = false;
  std::optional<std::string> reason;
  std::optional<KivoApprovalDecisionSource> source;
  std::optional<KivoApprovalConfirmation> confirmation;

  static KivoPlatformApprovalResolution make(std::string approvalId, KivoApprovalDecision decision,
                                             KivoApprovalDecisionSource source, KivoApprovalConfirmation confirmation,
                                             std::optional<std::string> reason = std::nullopt);

  KivoApprovalDecision decision() const { return approve ? KivoApprovalDecision::approve : KivoApprovalDecision::deny; }

  friend bool operator==(const KivoPlatformApprovalResolution& a, const KivoPlatformApprovalResolution& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformApprovalResolution, (), (approvalId, approve, reason, source, confirmation))
SUPPORT_JSON_DECLARE(KivoPlatformApprovalResolution);

// What to do with an answer; the summaries are copies of the matched row. Never encoded.
struct KivoApprovalDecisionDisposition {
  enum class Kind { execute, requiresExplicitConfirmation, requiresInAppConfirmation, unavailable };

  Kind kind = Kind::unavailable;
  std::optional<KivoPlatformApprovalSummary> summary;                      // present unless unavailable
  std::optional<KivoApprovalDecisionUnavailableReason> unavailableReason;  // present only when unavailable

  static KivoApprovalDecisionDisposition execute(KivoPlatformApprovalSummary row) {
    return {Kind::execute, std::move(row), std::nullopt};
  }
  static KivoApprovalDecisionDisposition requiresExplicitConfirmation(KivoPlatformApprovalSummary row) {
    return {Kind::requiresExplicitConfirmation, std::move(row), std::nullopt};
  }
  static KivoApprovalDecisionDisposition requiresInAppConfirmation(KivoPlatformApprovalSummary row) {
    return {Kind::requiresInAppConfirmation, std::move(row), std::nullopt};
  }
  static KivoApprovalDecisionDisposition unavailable(KivoApprovalDecisionUnavailableReason reason) {
    return {Kind::unavailable, std::nullopt, reason};
  }

  friend bool operator==(const KivoApprovalDecisionDisposition&, const KivoApprovalDecisionDisposition&) = default;
};

struct KivoApprovalDecisionPolicy {
  KivoApprovalDecisionPolicy() = delete;

  static KivoApprovalDecisionDisposition evaluate(std::string_view approvalID,
                                                  const std::vector<KivoPlatformApprovalSummary>& pendingApprovals,
                                                  KivoApprovalDecision decision, KivoApprovalDecisionSource source,
                                                  KivoApprovalConfirmation confirmation);
  static KivoApprovalDecisionDisposition evaluate(const KivoPlatformApprovalResolution& resolution,
                                                  const std::vector<KivoPlatformApprovalSummary>& pendingApprovals);

  // Trimmed, fully lower-cased, split at every scalar outside the letter, mark and number
  // categories and joined with "_"; only the eight known words are classified, anything else
  // (the empty word included) counts as high risk.
  static bool isHighRisk(std::string_view risk);
};

}  // namespace kivo
