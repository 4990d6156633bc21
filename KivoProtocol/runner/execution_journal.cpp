/*
 * Ties a decoded journal to one plan and words the persistence error. The JSON code for the three
 * record types is defined here, so other units need just the declarations.
 */
#include "KivoProtocol/runner/execution_journal.h"

#include <algorithm>

#include "Support/json/codec.h"

namespace kivo::runner {

SUPPORT_JSON_DEFINE(ActionEffectEvidence);
SUPPORT_JSON_DEFINE(ActionStepExecutionResult);
SUPPORT_JSON_DEFINE(ExecutionJournal);

bool ExecutionJournal::belongs(const support::Uuid& expectedPlanID) const {
  if (planID != expectedPlanID) return false;
  // A lease recorded for another plan would let that plan's helper be answered for this one.
  if (runnerLease && runnerLease->planID != expectedPlanID) return false;
  if (runnerCancellationReceipt && runnerCancellationReceipt->planID != expectedPlanID) return false;
  // Steps without a mutation response pass, and so does a journal with no steps.
  return std::all_of(stepResults.begin(), stepResults.end(), [&](const ActionStepExecutionResult& r) {
    return !r.workspaceMutationResponse || r.workspaceMutationResponse->planID == expectedPlanID;
  });
}

namespace {

std::string persistenceDescription(const support::Uuid& planID, ExecutionJournalPersistencePhase phase) {
  switch (phase) {
    case ExecutionJournalPersistencePhase::beforeConsequence:
      return "Action journal could not be durably initialized before execution (plan " + planID.string() +
             "); no consequence was attempted.";
    case ExecutionJournalPersistencePhase::afterConsequence:
      return "Action journal could not be durably saved after execution (plan " + planID.string() +
             "); reconciliation is required before retrying.";
  }
  // Reached only by a value outside the enumeration; both named phases return above.
  return {};
}

}  // namespace

// The sentence is built here once, so what() can hand out its pointer without allocating, and it
// stays valid as long as the exception object.
ExecutionJournalPersistenceError::ExecutionJournalPersistenceError(const support::Uuid& planID,
                                                                   ExecutionJournalPersistencePhase phase)
    : planID_(planID), phase_(phase), description_(persistenceDescription(planID, phase)) {}

}  // namespace kivo::runner
