/*
 * Builds the two projections of a stored run. derivedEvidenceSidecars() walks the tool receipts
 * and turns their artifact links into sidecars; summary() merges those behind the recorded ones,
 * gathers tool names, routes and approvals, settles the fields that depend on several others, and
 * copies the rest. Texts are compared in NFC form, while the spelling met first is what comes out.
 * Both methods are const and start from empty values, so a call leaves nothing behind for the
 * next. Bad or blank input is skipped or replaced by a fallback rather than reported.
 */
#include "KivoProtocol/receipts/replay_run_record.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "Support/json/codec.h"
#include "Support/text/graphemes.h"
#include "Support/text/normalization.h"
#include "Support/text/whitespace.h"

namespace kivo {

namespace {

// The result is a view into the caller's text, so it must not outlive that text; callers that keep
// it copy it into a string.
std::string_view trimmed(std::string_view text) { return support::text::trimWhitespaceAndNewlines(text); }

// Absent when the value is absent or trims to nothing.
std::optional<std::string> trimmedOptional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view inner = trimmed(*text);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

// Both kinds of failure fold into failed, so whether a retry was possible is lost here. An absent
// state stays absent and is not turned into unavailable.
std::optional<KivoReplayVerificationStatus> replayStatus(const std::optional<KivoAutonomyVerificationState>& state) {
  if (!state) return std::nullopt;
  switch (*state) {
    case KivoAutonomyVerificationState::pending: return KivoReplayVerificationStatus::pending;
    case KivoAutonomyVerificationState::success: return KivoReplayVerificationStatus::passed;
    case KivoAutonomyVerificationState::retryableFailure:
    case KivoAutonomyVerificationState::hardFailure: return KivoReplayVerificationStatus::failed;
    case KivoAutonomyVerificationState::skipped: return KivoReplayVerificationStatus::unavailable;
  }
  return std::nullopt;
}

// Goes by code point, not by byte, so that multi-byte blanks such as U+00A0 and U+2028 are found
// too.
bool containsWhitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    // Moves `at` past the sequence it reads and gives a negative value for ill-formed UTF-8, which
    // the next line passes over as not being whitespace.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && support::text::isWhitespaceOrNewline(static_cast<char32_t>(c))) return true;
  }
  return false;
}

// At most `limit` characters, without counting past the limit.
bool withinCharacters(std::string_view text, std::size_t limit) {
  // The prefix is the whole text exactly when nothing was cut off. With a limit of 256, 257 plain
  // letters give a prefix of 256 bytes against 257, so the answer is false.
  return support::text::prefixCharacters(text, limit).size() == text.size();
}

// Distinct under canonical equivalence (the first spelling met is kept), ordered by the Unicode
// scalars of the NFC forms, the first `limit` of them.
class SortedTextSet {
 public:
  void insert(std::string_view text) { spellings_.try_emplace(support::text::nfc(text), text); }

  // The limit applies to the sorted whole, not to the order of arrival, so each text must be
  // inserted before this is called.
  std::vector<std::string> first(std::size_t limit) const {
    std::vector<std::string> out;
    for (const auto& entry : spellings_) {
      if (out.size() == limit) break;
      out.push_back(entry.second);
    }
    return out;
  }

 private:
  // Byte order of NFC forms in UTF-8 is the order of their scalars.
  std::map<std::string, std::string> spellings_;
};

// Kind, label, path and url, trimmed and in NFC: two sidecars with equal keys say the same thing.
std::array<std::string, 4> sidecarKey(const KivoReplayEvidenceSidecar& sidecar) {
  // An absent text and a blank one give the same empty part, so a sidecar whose url is " " equals
  // one without a url.
  const auto part = [](const std::optional<std::string>& text) {
    return support::text::nfc(text ? trimmed(*text) : std::string_view());
  };
  // Four separate parts, not one joined string: with a "|" between them, kind "a|b" with label "c"
  // would collide with kind "a" and label "b|c". The id, summary, status, date and source take no
  // part.
  return {support::text::nfc(trimmed(sidecar.kind)), support::text::nfc(trimmed(sidecar.label)), part(sidecar.path),
          part(sidecar.url)};
}

}  // namespace

std::vector<KivoReplayEvidenceSidecar> KivoReplayRunRecord::derivedEvidenceSidecars() const {
  std::vector<KivoReplayEvidenceSidecar> sidecars;
  for (const KivoToolExecutionReceipt& receipt : toolReceipts) {
    if (!receipt.artifactLinks) continue;
    for (const KivoToolArtifactLink& link : *receipt.artifactLinks) {
      KivoReplayEvidenceSidecar sidecar;
      sidecar.id = "tool:" + receipt.id + ":" + link.id;
      const std::string_view kind = trimmed(link.kind);
      sidecar.kind = kind.empty() ? "artifact" : std::string(kind);
      sidecar.path = trimmedOptional(link.path);
      sidecar.url = trimmedOptional(link.url);
      const std::string_view label = trimmed(link.label);
      if (!label.empty()) {
        sidecar.label = label;
      } else {
        // Falls back from label to path, then url, then a fixed text, so path and url must be
        // filled in and trimmed before this point.
        sidecar.label = sidecar.path.value_or(sidecar.url.value_or("Evidence artifact"));
      }
      // A blank verification summary counts as absent and lets the receipt's general summary take
      // its place; if that is blank too, the sidecar has none.
      sidecar.summary = trimmedOptional(receipt.verificationSummary);
      if (!sidecar.summary) sidecar.summary = trimmedOptional(receipt.summary);
      sidecar.verificationStatus = replayStatus(receipt.verificationState);
      // A receipt without a finish time dates its sidecars by its start.
      sidecar.createdAt = receipt.finishedAt.value_or(receipt.startedAt);
      // The tool name goes in untrimmed, unlike the names that summary() lists.
      sidecar.source = "tool_receipt:" + receipt.toolName;
      sidecars.push_back(std::move(sidecar));
    }
  }
  return sidecars;
}

KivoReplayRunSummary KivoReplayRunRecord::summary() const {
  KivoReplayRunSummary s;

  // Recorded sidecars first, so a recorded one wins over the derived one that says the same.
  std::vector<KivoReplayEvidenceSidecar> merged;
  std::set<std::array<std::string, 4>> seenSidecars;
  const auto keep = [&](const KivoReplayEvidenceSidecar& sidecar) {
    // The set only answers whether a key is new; `merged` holds the order of arrival.
    if (seenSidecars.insert(sidecarKey(sidecar)).second) merged.push_back(sidecar);
  };
  for (const KivoReplayEvidenceSidecar& sidecar : evidenceSidecars) keep(sidecar);
  for (const KivoReplayEvidenceSidecar& sidecar : derivedEvidenceSidecars()) keep(sidecar);
  if (!merged.empty()) s.evidenceSidecars = std::move(merged);

  SortedTextSet tools;
  for (const KivoToolExecutionReceipt& receipt : toolReceipts) {
    const std::string_view name = trimmed(receipt.toolName);
    // The blank check runs after trimming, so " shell " passes as "shell" while "run tool" is
    // dropped.
    if (name.empty() || containsWhitespace(name) || !withinCharacters(name, maxToolNameCharacters)) continue;
    tools.insert(name);
  }
  // Assigned even when empty, whereas routes and sidecars stay absent when there are none.
  s.toolNames = tools.first(maxSummaryToolNames);

  SortedTextSet routes;
  for (const KivoReplayEvent& event : events) {
    if (event.type != KivoReplayEventType::stepStarted) continue;
    const auto found = event.payload.find("route");
    if (found == event.payload.end()) continue;
    const std::string_view route = trimmed(found->second);
    // Unlike a tool name, a route may contain blanks inside.
    if (route.empty() || !withinCharacters(route, maxExecutionRouteCharacters)) continue;
    routes.insert(route);
  }
  if (std::vector<std::string> listed = routes.first(maxSummaryExecutionRoutes); !listed.empty()) {
    s.executionRoutes = std::move(listed);
  }

  // The record's own identifiers stay as stored; receipts add non-empty ones not yet listed.
  std::vector<std::string> approvals = approvalIDs;
  std::set<std::string> listedApprovals;
  // Seeds the set without removing anything from `approvals`, so repeated and empty recorded
  // identifiers survive while receipts are still checked against them.
  for (const std::string& approval : approvals) listedApprovals.insert(support::text::nfc(approval));
  for (const KivoToolExecutionReceipt& receipt : toolReceipts) {
    if (!receipt.evidence || !receipt.evidence->approvalID) continue;
    const std::string& approval = *receipt.evidence->approvalID;
    if (approval.empty()) continue;
    if (listedApprovals.insert(support::text::nfc(approval)).second) approvals.push_back(approval);
  }
  // An empty identifier names no approval, so it cannot make a run approved.
  const bool anyApproval =
      std::any_of(approvals.begin(), approvals.end(), [](const std::string& approval) { return !approval.empty(); });
  const bool approvalUnset = !approvalState || trimmed(*approvalState).empty();
  const bool finished = status == KivoReplayRunStatus::success || status == KivoReplayRunStatus::partial;
  // Only a missing or blank state is filled in, and only for a finished run. Otherwise the stored
  // value passes unchanged, so "denied" stays and "   " without approvals stays "   ".
  s.approvalState = approvalUnset && anyApproval && finished ? std::optional<std::string>("approved") : approvalState;
  s.approvalIDs = std::move(approvals);

  const bool unverified = !verificationStatus || *verificationStatus == KivoReplayVerificationStatus::unavailable;
  const bool recommended = std::any_of(events.begin(), events.end(), [](const KivoReplayEvent& event) {
    if (event.type != KivoReplayEventType::taskCompleted) return false;
    const auto found = event.payload.find("status");
    // Neither trimmed nor case-folded: " recommendation" and "Recommendation" do not match.
    return found != event.payload.end() && support::text::canonicallyEqual(found->second, "recommendation");
  });
  s.isRecommendationOnly = status == KivoReplayRunStatus::success && unverified && recommended;

  // Presence decides, not content: an empty anchor still wins over the task, the job and the run's
  // own id.
  if (continuationAnchorID) {
    s.continuationAnchorID = continuationAnchorID;
  } else if (taskID) {
    s.continuationAnchorID = taskID;
  } else if (jobID) {
    s.continuationAnchorID = jobID;
  } else {
    s.continuationAnchorID = id;
  }

  // An empty final response also counts as present and hides the diagnostics.
  s.finalResponseSummary = finalResponseSummary ? finalResponseSummary : diagnosticsSummary;

  s.warningCount = std::count_if(events.begin(), events.end(), [](const KivoReplayEvent& event) {
    return event.severity == KivoReplayEventSeverity::warning || event.severity == KivoReplayEventSeverity::error;
  });

  if (capsule) {
    s.capsuleID = capsule->id;
    s.capsuleResumable = isContinuable(capsule->outcome);
  } else {
    s.capsuleResumable = false;
  }

  // Plain copies from here on. A field added to both types reaches companions only if it gets a
  // line here.
  s.id = id;
  s.title = title;
  s.mode = mode;
  s.status = status;
  s.authorityState = authorityState;
  s.taskID = taskID;
  s.jobID = jobID;
  s.requestID = requestID;
  s.model = model;
  s.provider = provider;
  s.runtime = runtime;
  s.routeCapability = routeCapability;
  s.routeReason = routeReason;
  s.escalationOccurred = escalationOccurred;
  s.startedAt = startedAt;
  s.finishedAt = finishedAt;
  s.durationSeconds = durationSeconds;
  s.nextSuggestedAction = nextSuggestedAction;
  s.likelyFailureCause = likelyFailureCause;
  s.failureCategory = failureCategory;
  s.verificationStatus = verificationStatus;
  s.verificationStrength = verificationStrength;
  s.verificationNotes = verificationNotes;
  s.sourceReceiptID = sourceReceiptID;
  s.sourceCapsuleID = sourceCapsuleID;
  s.projectContext = projectContext;
  s.agentTrail = agentTrail;
  s.changedFiles = changedFiles;
  s.commands = commands;
  s.receiptEvidence = receiptEvidence;
  s.verifyEvidencePack = verifyEvidencePack;
  return s;
}

SUPPORT_JSON_DEFINE(KivoReplayRunRecord);

}  // namespace kivo
