/*
 * Judges whether a decoded routine is well formed and whether it may run without being asked for.
 * canRunAutomatically() tests the policy fields first and then relies on isStructurallyValid(),
 * which walks the steps once in list order.
 */
#include "KivoProtocol/receipts/routines.h"

#include <algorithm>
#include <unordered_set>

#include "Support/json/codec.h"
#include "Support/text/normalization.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoRoutineStep);
SUPPORT_JSON_DEFINE(KivoRoutineProcedure);
SUPPORT_JSON_DEFINE(KivoRoutineDefinition);

bool KivoRoutineProcedure::isStructurallyValid() const {
  if (schemaVersion != currentSchemaVersion) return false;
  if (steps.empty() || steps.size() > maxSteps) return false;
  if (rollbackPosture.empty()) return false;
  // Ids are held in NFC so that canonically equivalent spellings name the same step.
  std::unordered_set<std::string> seen;
  for (const KivoRoutineStep& step : steps) {
    if (step.id.empty() || step.toolName.empty() || step.expectedOutcome.empty() || step.compatibility.empty() ||
        step.verifierStrategy.empty()) {
      return false;
    }
    // A verifier that only says the step passed verifies nothing.
    if (step.verifierStrategy == "passed") return false;
    // A step's own id joins the set after its dependencies are looked up, so naming itself or a
    // later step fails. Dependencies therefore point backwards, no cycle can pass, and list order
    // is a workable run order.
    for (const std::string& dependency : step.dependsOn) {
      if (!seen.contains(support::text::nfc(dependency))) return false;
    }
    if (!seen.insert(support::text::nfc(step.id)).second) return false;
    if (step.input.size() > maxInputEntries) return false;
    for (const auto& entry : step.input) {
      if (entry.second.size() > maxInputValueBytes) return false;
    }
  }
  return true;
}

bool KivoRoutineDefinition::canRunAutomatically() const {
  return enabled && !revocationReason.has_value() && approvalLevel == KivoRoutineApprovalLevel::allowLowRisk &&
         procedure.has_value() && procedure->isStructurallyValid();
}

}  // namespace kivo
