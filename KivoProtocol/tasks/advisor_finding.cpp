/*
 * Joins the raw values and the lower-cased texts into the key, and supplies the definitions for
 * the JSON functions declared in the header.
 */
#include "KivoProtocol/tasks/advisor_finding.h"

#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"

namespace kivo {

std::string KivoAdvisorFinding::deduplicationKey() const {
  std::string key(support::json::rawValue(checkpoint));
  key += '|';
  key += support::json::rawValue(severity);
  key += '|';
  key += support::text::lowercased(category);
  key += '|';
  key += support::text::lowercased(summary);
  return key;
}

SUPPORT_JSON_DEFINE(KivoAdvisorFinding);

}  // namespace kivo
