// Four status panels the host application fills for its surfaces: the live reasoning steps, the
// session brief, the setup readiness checklist and the control console summary. Shapes only:
// strict keyed JSON, no defaults, nothing recomputed (a checklist's counts are the producer's).
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// The second item of each pair is the JSON text. For awaitingApproval it differs from the C++
// name, and decoding accepts "awaiting_approval" but rejects "awaitingApproval".
SUPPORT_JSON_STRING_ENUM(KivoAutonomyReasoningStepStatus,
                         (pending, "pending"),
                         (running, "running"),
                         (completed, "completed"),
                         (awaitingApproval, "awaiting_approval"),
                         (blocked, "blocked"));

// A text outside this list fails the decode of the whole enclosing summary; "needs-setup" with a
// hyphen is rejected, for example.
SUPPORT_JSON_STRING_ENUM(KivoAutonomyReadinessStatus,
                         (ready, "ready"), (needsSetup, "needs_setup"), (skipped, "skipped"),
                         (unavailable, "unavailable"));

// Renaming an enumerator leaves the JSON alone, but changing its quoted text breaks data already
// written with the old one.
SUPPORT_JSON_STRING_ENUM(KivoAutonomyControlConsoleStatus,
                         (idle, "idle"),
                         (thinking, "thinking"),
                         (working, "working"),
                         (needsApproval, "needs_approval"),
                         (warning, "warning"),
                         (success, "success"));

struct KivoAutonomyReasoningStep {
  std::string id;
  std::string title;
  std::string detail;
  // The braces give a default-built step the zero value instead of an indeterminate one.
  KivoAutonomyReasoningStepStatus status{};
  support::Date updatedAt;

  // Texts compare under canonical equivalence, so two steps whose titles differ only in how an
  // accent is composed are equal.
  friend bool operator==(const KivoAutonomyReasoningStep& a, const KivoAutonomyReasoningStep& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// Boost.Describe sees just the members named here, so a new field has to be added to this list as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(KivoAutonomyReasoningStep, (), (id, title, detail, status, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyReasoningStep);

struct KivoAutonomySessionBrief {
  std::string headline;
  std::string environmentSummary;
  std::string currentFocus;
  std::string safetyPosture;
  // May be empty, but the key itself is required: a brief without nextActions fails with
  // keyNotFound rather than reading as an empty list.
  std::vector<std::string> nextActions;
  support::Date generatedAt;

  friend bool operator==(const KivoAutonomySessionBrief& a, const KivoAutonomySessionBrief& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomySessionBrief, (),
                      (headline, environmentSummary, currentFocus, safetyPosture, nextActions, generatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomySessionBrief);

struct KivoAutonomyReadinessCheck {
  std::string id;
  std::string title;
  KivoAutonomyReadinessStatus status{};
  std::string detail;
  // The label and the command are independent optionals; nothing here requires both to be set
  // together. When empty they are left out of the JSON, and an explicit null reads back as empty.
  std::optional<std::string> actionLabel = std::nullopt;
  std::optional<std::string> actionCommand = std::nullopt;

  friend bool operator==(const KivoAutonomyReadinessCheck& a, const KivoAutonomyReadinessCheck& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyReadinessCheck, (), (id, title, status, detail, actionLabel, actionCommand))
SUPPORT_JSON_DECLARE(KivoAutonomyReadinessCheck);

struct KivoAutonomyReadinessSummary {
  std::string headline;
  // An empty list is accepted, a missing key is not. An error inside an element is reported with
  // its index, such as checks[1].status.
  std::vector<KivoAutonomyReadinessCheck> checks;
  // Neither count is checked against the list, so a blockingCount of 7 beside two checks is
  // carried unchanged. Absent and 0 are different values and compare unequal.
  std::optional<std::int64_t> blockingCount = std::nullopt;
  std::optional<std::int64_t> optionalCount = std::nullopt;
  std::optional<std::string> nextActionLabel = std::nullopt;
  std::optional<std::string> nextActionCommand = std::nullopt;
  support::Date generatedAt;

  friend bool operator==(const KivoAutonomyReadinessSummary& a, const KivoAutonomyReadinessSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyReadinessSummary, (),
                      (headline, checks, blockingCount, optionalCount, nextActionLabel, nextActionCommand, generatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyReadinessSummary);

// Nine fields are required and four optional, so a console with no optional set encodes to exactly
// nine keys. A required text with nothing to say is sent as an empty string, not dropped.
struct KivoAutonomyControlConsoleSummary {
  KivoAutonomyControlConsoleStatus status{};
  std::string headline;
  std::optional<std::string> workflowLabel = std::nullopt;
  std::string machineSummary;
  std::string workspaceSummary;
  std::string goalSummary;
  std::string approvalSummary;
  std::string watcherSummary;
  std::string nextActionSummary;
  // These three and workflowLabel are the keys that may be missing; making one of them a plain
  // string would reject existing JSON that omits it.
  std::optional<std::string> continuationSummary = std::nullopt;
  std::optional<std::string> proofSummary = std::nullopt;
  std::optional<std::string> attentionSummary = std::nullopt;
  support::Date generatedAt;

  friend bool operator==(const KivoAutonomyControlConsoleSummary& a, const KivoAutonomyControlConsoleSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// The order here matches the declaration order above; keep the two in step when a field is added,
// since reflection reads this list and not the struct body.
BOOST_DESCRIBE_STRUCT(KivoAutonomyControlConsoleSummary, (),
                      (status, headline, workflowLabel, machineSummary, workspaceSummary, goalSummary, approvalSummary,
                       watcherSummary, nextActionSummary, continuationSummary, proofSummary, attentionSummary,
                       generatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyControlConsoleSummary);

}  // namespace kivo
