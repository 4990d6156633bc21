// What a run's record carries beyond its summary fields: where the run worked (project context),
// one entry of its timeline (replay event, with free text details as a text map), and what a
// verification left behind (verify evidence pack). Plain keyed JSON: a missing or null optional
// key is absent, nothing is filled in; texts compare under canonical equivalence, a payload as a
// set of key and value pairs whatever order its keys came in.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// Every field may be absent: `{}` is a valid context.
struct KivoReplayProjectContext {
  std::optional<std::string> projectName = std::nullopt;
  std::optional<std::string> repoRoot = std::nullopt;
  std::optional<std::string> currentBranch = std::nullopt;
  std::optional<std::string> workingDirectory = std::nullopt;
  std::optional<std::string> likelyWorkArea = std::nullopt;
  std::optional<std::string> stackHint = std::nullopt;
  std::optional<std::string> packageManagerHint = std::nullopt;
  std::optional<std::string> buildCommandHint = std::nullopt;

  friend bool operator==(const KivoReplayProjectContext& a, const KivoReplayProjectContext& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReplayProjectContext, (),
                      (projectName, repoRoot, currentBranch, workingDirectory, likelyWorkArea, stackHint,
                       packageManagerHint, buildCommandHint))
SUPPORT_JSON_DECLARE(KivoReplayProjectContext);

// Producers choose the payload's keys; the run record reads "route" of `step.started` events and
// "status" of `task.completed` events.
using KivoReplayEventPayload = std::map<std::string, std::string>;

// True when both maps hold canonically equivalent keys with canonically equivalent values.
bool samePayload(const KivoReplayEventPayload& a, const KivoReplayEventPayload& b);

struct KivoReplayEvent {
  std::string id;
  std::string runId;
  support::Date timestamp;
  KivoReplayEventType type = KivoReplayEventType::runStarted;
  std::string title;
  std::string shortDescription;
  KivoReplayEventPayload payload;  // may be empty; written as {}
  KivoReplayEventSeverity severity = KivoReplayEventSeverity::info;

  friend bool operator==(const KivoReplayEvent& a, const KivoReplayEvent& b);
};
BOOST_DESCRIBE_STRUCT(KivoReplayEvent, (), (id, runId, timestamp, type, title, shortDescription, payload, severity))
SUPPORT_JSON_DECLARE(KivoReplayEvent);

// The schema version is kept as written; nothing compares it with a known one.
struct KivoReceiptVerifyEvidencePack {
  std::int64_t schemaVersion = 0;
  std::string verificationOutcome;  // free text
  std::optional<std::string> diffSummaryText = std::nullopt;
  std::optional<std::string> logExcerpt = std::nullopt;
  std::optional<std::string> screenshotPath = std::nullopt;
  std::optional<std::string> screenshotHash = std::nullopt;  // as its producer wrote it
  std::optional<support::Date> attachedAt = std::nullopt;

  friend bool operator==(const KivoReceiptVerifyEvidencePack& a, const KivoReceiptVerifyEvidencePack& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReceiptVerifyEvidencePack, (),
                      (schemaVersion, verificationOutcome, diffSummaryText, logExcerpt, screenshotPath, screenshotHash,
                       attachedAt))
SUPPORT_JSON_DECLARE(KivoReceiptVerifyEvidencePack);

}  // namespace kivo
