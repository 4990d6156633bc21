// The compact, surface-facing record of one autonomous task. It travels to companions inside the
// state snapshot and comes back from owned hosts under a task row's "task" key, so its keys are
// exact: ten required, fifteen optional, no defaults and no second spellings.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/run_cancellation_summary.h"
#include "KivoProtocol/receipts/action_evidence.h"
#include "KivoProtocol/receipts/agent_trail.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "KivoProtocol/tasks/task_lifecycle.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// Whether a field is std::optional decides its place in the JSON: an empty optional is left out on
// writing and may be missing or null on reading, while any other field needs its key. Changing
// that wrapper therefore changes the wire format.
struct KivoAutonomyTaskSummary {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoAutonomyTaskSummary);

  std::string id;
  std::string title;
  // The empty braces give a default-built summary a defined zero value here; decoding still
  // insists on the key.
  KivoAutonomySurface sourceSurface{};
  KivoAutonomyTaskStatus status{};
  KivoAutonomyVerificationState verificationState{};
  KivoAutonomyApprovalState approvalState{};
  std::optional<std::string> workflowLabel = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> recommendation = std::nullopt;
  std::optional<std::string> continuationSummary = std::nullopt;
  std::optional<std::string> proofSummary = std::nullopt;
  std::optional<std::string> replayRunID = std::nullopt;
  std::optional<KivoAutonomyAgentTrail> agentTrail = std::nullopt;
  // An empty list is written as [] and is not the same as a missing key, which fails to decode, as
  // does null.
  std::vector<std::string> contextSnapshot;
  // Order and repeats are kept, so [mac, mac] stays two entries.
  std::vector<KivoAutonomySurface> resumableFromSurfaces;
  std::optional<std::string> handoffHint = std::nullopt;
  std::optional<KivoTaskTransitionEvent> lastTransition = std::nullopt;
  support::Date createdAt;
  support::Date updatedAt;
  std::optional<KivoContinuityIdentity> continuity = std::nullopt;
  std::optional<std::string> currentStepTitle = std::nullopt;
  std::optional<std::int64_t> currentStepIndex = std::nullopt;  // not checked against totalStepCount
  std::optional<std::int64_t> totalStepCount = std::nullopt;
  std::optional<KivoActionEvidence> evidence = std::nullopt;
  std::optional<KivoRunCancellationSummary> cancellation = std::nullopt;

  // Text compares by canonical equivalence, so a precomposed accent equals a letter plus combining
  // accent, yet an absent summary differs from "".
  friend bool operator==(const KivoAutonomyTaskSummary& a, const KivoAutonomyTaskSummary& b);
};
// Boost.Describe reflects just the members listed here, so a new field has to be added to this
// list as well as to the struct.
BOOST_DESCRIBE_STRUCT(KivoAutonomyTaskSummary, (),
                      (id, title, sourceSurface, status, verificationState, approvalState, workflowLabel, summary,
                       recommendation, continuationSummary, proofSummary, replayRunID, agentTrail, contextSnapshot,
                       resumableFromSurfaces, handoffHint, lastTransition, createdAt, updatedAt, continuity,
                       currentStepTitle, currentStepIndex, totalStepCount, evidence, cancellation))
SUPPORT_JSON_DECLARE(KivoAutonomyTaskSummary);

}  // namespace kivo
