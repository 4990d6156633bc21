// The summary of the space one run of a task executes in: run, task, workspace, sandbox and
// environment, the command, the phase reached and the handle that cancels it. The host application
// fills it in; the runner service reads it inside effect evidence and compares it field by field,
// texts under canonical equivalence. Plain keyed JSON: unknown keys ignored, the three optional
// texts absent when missing or null.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoRunSpacePhase,
                         (preparing, "preparing"),
                         (awaitingApproval, "awaiting_approval"),
                         (running, "running"),
                         (verifying, "verifying"),
                         (passed, "passed"),
                         (failed, "failed"),
                         (cancelled, "cancelled"),
                         (unavailable, "unavailable"));

struct KivoRunSpaceSummary {
  std::string runID;
  std::string taskID;
  std::optional<std::string> workspaceID;
  std::string sandboxID;
  std::string environmentID;
  std::string environmentHash;
  std::string taskRoot;
  std::string command;
  KivoRunSpacePhase phase = KivoRunSpacePhase::preparing;
  std::string verificationState;  // free text, not an enumeration
  std::optional<std::string> verificationSummary;
  std::optional<std::string> receiptID;
  std::string cancellationHandleID;
  support::Date updatedAt;

  // The summary's identity is its run.
  const std::string& id() const { return runID; }

  friend bool operator==(const KivoRunSpaceSummary& a, const KivoRunSpaceSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRunSpaceSummary, (),
                      (runID, taskID, workspaceID, sandboxID, environmentID, environmentHash, taskRoot, command, phase,
                       verificationState, verificationSummary, receiptID, cancellationHandleID, updatedAt))
SUPPORT_JSON_DECLARE(KivoRunSpaceSummary);

}  // namespace kivo
