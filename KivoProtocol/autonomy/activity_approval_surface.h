// Three small records of the autonomy state: an entry of the recent-activity feed, an approval
// that waits for the user, and which surfaces are present. The activity and approval entries also
// read a second spelling of one key ("jobID", "taskID") and always write the first.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// Decoding reads "jobId", and only when it is missing or null, "jobID".
struct KivoAutonomyActivitySummary {
  std::string id;
  std::string category;
  std::string title;
  std::string detail;
  support::Date timestamp;
  std::optional<std::string> jobId = std::nullopt;

  friend bool operator==(const KivoAutonomyActivitySummary& a, const KivoAutonomyActivitySummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyActivitySummary, (), (id, category, title, detail, timestamp, jobId))
SUPPORT_JSON_DECLARE(KivoAutonomyActivitySummary);

// Decoding reads "taskId", and only when it is missing or null, the then required "taskID".
struct KivoAutonomyApprovalSummary {
  std::string id;
  std::string taskId;
  std::string title;
  std::string reason;
  std::string expectedEffect;
  std::optional<std::string> safeScope = std::nullopt;
  std::optional<std::string> ifDenied = std::nullopt;
  support::Date createdAt;
  std::optional<std::string> actionID = std::nullopt;
  std::optional<std::string> correlationID = std::nullopt;

  friend bool operator==(const KivoAutonomyApprovalSummary& a, const KivoAutonomyApprovalSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyApprovalSummary, (),
                      (id, taskId, title, reason, expectedEffect, safeScope, ifDenied, createdAt, actionID,
                       correlationID))
SUPPORT_JSON_DECLARE(KivoAutonomyApprovalSummary);

// `connectedPeers` is carried as sent, not checked against the four flags.
struct KivoAutonomySurfaceSummary {
  bool macVisible = false;
  bool rarovaActive = false;
  bool cliConnected = false;
  bool hubConnected = false;
  std::int64_t connectedPeers = 0;
  std::optional<support::Date> updatedAt = std::nullopt;

  friend bool operator==(const KivoAutonomySurfaceSummary&, const KivoAutonomySurfaceSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoAutonomySurfaceSummary, (),
                      (macVisible, rarovaActive, cliConnected, hubConnected, connectedPeers, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomySurfaceSummary);

}  // namespace kivo
