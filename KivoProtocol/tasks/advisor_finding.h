// What an advisor notes about a task at its fixed checkpoints, and the key by which a repeated
// finding is recognised as the same one: checkpoint, severity, then category and summary in
// lower case, joined by "|" with nothing trimmed. Plain keyed JSON form: `resolvedAt` may be
// missing or null; every other key is required; unknown keys are ignored.
//
//   if (seen.insert(finding.deduplicationKey()).second) report(finding);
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

SUPPORT_JSON_STRING_ENUM(KivoAdvisorFindingSeverity, (note, "note"), (warning, "warning"), (blocker, "blocker"));

SUPPORT_JSON_STRING_ENUM(KivoAdvisorFindingDisposition,
                         (open, "open"),
                         (accepted, "accepted"),
                         (rejected, "rejected"),
                         (resolved, "resolved"));

SUPPORT_JSON_STRING_ENUM(KivoAdvisorCheckpoint,
                         (postPlan, "post_plan"),
                         (preExecution, "pre_execution"),
                         (preDestructiveAction, "pre_destructive_action"),
                         (preVerification, "pre_verification"),
                         (preCompletion, "pre_completion"));

struct KivoAdvisorFinding {
  std::string id;
  KivoAdvisorCheckpoint checkpoint = KivoAdvisorCheckpoint::postPlan;
  KivoAdvisorFindingSeverity severity = KivoAdvisorFindingSeverity::note;
  std::string category;
  std::string summary;
  std::vector<std::string> evidence;
  std::string recommendedAction;
  KivoAdvisorFindingDisposition disposition = KivoAdvisorFindingDisposition::open;
  support::Date createdAt;
  std::optional<support::Date> resolvedAt;  // absent while unsettled

  // "pre_execution|warning|scope|touches files": equal for findings that say the same thing at
  // the same point, whatever their id, evidence, disposition or dates.
  std::string deduplicationKey() const;

  friend bool operator==(const KivoAdvisorFinding& a, const KivoAdvisorFinding& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAdvisorFinding, (),
                      (id, checkpoint, severity, category, summary, evidence, recommendedAction, disposition, createdAt,
                       resolvedAt))
SUPPORT_JSON_DECLARE(KivoAdvisorFinding);

}  // namespace kivo
