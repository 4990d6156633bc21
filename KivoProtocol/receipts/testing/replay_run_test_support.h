// For tests only: a run summary with every field set, and a minimal one holding only the eight
// required fields, shared by the summary, projection and review tests.
#pragma once

#include <string>

#include "KivoProtocol/receipts/replay_run_summary.h"

namespace kivo::testing {

// Sets five fields and leaves the others at the struct's own defaults. The id and mode are
// parameters so that a test can make several distinct runs, and the start lies on a whole second,
// which the wire coder's dates need to come back equal.
inline KivoReplayRunSummary minimalSummary(std::string id = "run-1", KivoReplayRunMode mode = KivoReplayRunMode::cli) {
  KivoReplayRunSummary summary;
  summary.id = std::move(id);
  summary.title = "Fix build";
  summary.mode = mode;
  summary.status = KivoReplayRunStatus::success;
  summary.startedAt = support::Date::fromTimeIntervalSince1970(1'700'000'000);
  return summary;
}

// Builds on minimalSummary(), so the id stays run-1 and the mode cli; a change to those defaults
// reaches this sample too.
inline KivoReplayRunSummary fullSummary() {
  KivoReplayRunSummary s = minimalSummary();
  const auto at = [](double seconds) { return support::Date::fromTimeIntervalSince1970(seconds); };
  s.authorityState = KivoReplayAuthorityState::pendingDelivery;
  s.taskID = "task-1";
  s.jobID = "job-1";
  s.requestID = "request-1";
  // The second, empty entry checks that an empty text inside a list is kept as an element.
  s.approvalIDs = std::vector<std::string>{"approval-1", ""};
  s.model = "model";
  s.provider = "provider";
  s.runtime = "runtime";
  s.routeCapability = "code";
  s.routeReason = "fast";
  s.escalationOccurred = false;
  s.approvalState = "approved";
  s.finishedAt = at(1'700'000'060);
  // Given on its own and not computed from the dates, which lie exactly 60 seconds apart; the
  // fraction exercises a non-integral number.
  s.durationSeconds = 60.5;
  s.finalResponseSummary = "Done";
  s.nextSuggestedAction = "Ship it";
  s.likelyFailureCause = "none";
  s.failureCategory = KivoReplayFailureCategory::commandRuntimeError;
  s.verificationStatus = KivoReplayVerificationStatus::passed;
  s.verificationStrength = KivoReplayVerificationStrength::strong;
  s.verificationNotes = "Tests ran";
  s.isRecommendationOnly = false;
  s.continuationAnchorID = "anchor";
  s.sourceReceiptID = "receipt-0";
  s.sourceCapsuleID = "capsule-0";
  s.projectContext = KivoReplayProjectContext{.projectName = "Demo", .repoRoot = "/src/demo"};
  // The trail has to be set before the two lines below reach into it through the arrow.
  s.agentTrail = KivoAutonomyAgentTrail{};
  s.agentTrail->plan = {"build"};
  s.agentTrail->requiredCapabilities = {"shell"};
  s.warningCount = 2;
  s.changedFiles = {{.path = "Package.swift", .operation = "modified"}};
  // The command's time falls halfway between the start and the finish.
  s.commands = {{.command = "swift build", .exitCode = 0, .timestamp = at(1'700'000'030)}};
  s.evidenceSidecars = std::vector<KivoReplayEvidenceSidecar>{{.id = "s1", .kind = "log", .label = "Build log"}};
  // The runID repeats the summary's own id, while receipt-1 differs from the sourceReceiptID
  // receipt-0, so swapping the two receipt fields would show.
  s.receiptEvidence = KivoReceiptEvidenceReference{.schemaVersion = 1,
                                                   .receiptID = "receipt-1",
                                                   .runID = "run-1",
                                                   .bundlePath = "/tmp/bundle",
                                                   .receiptJSONPath = "/tmp/bundle/receipt.json",
                                                   .createdAt = at(1'700'000'000),
                                                   .updatedAt = at(1'700'000'070)};
  s.toolNames = std::vector<std::string>{"shell", "edit"};
  s.executionRoutes = std::vector<std::string>{"local"};
  s.verifyEvidencePack = KivoReceiptVerifyEvidencePack{.schemaVersion = 1, .verificationOutcome = "passed"};
  s.capsuleID = "capsule-1";
  s.capsuleResumable = true;
  return s;
}

}  // namespace kivo::testing
