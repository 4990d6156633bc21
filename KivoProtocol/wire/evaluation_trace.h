// The evaluation trace span the library offers the host application: one timed step of the
// assistant's work with its measurements and states. Spans code as plain keyed JSON; their
// attribute set is keyed by dotted snake_case names under "korvane." ("korvane.task_id"), so it
// has a hand-shaped codec. Times are integers of milliseconds, never dates. No value is checked.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoEvaluationTraceKind, (internal, "internal"), (client, "client"), (server, "server"),
                         (producer, "producer"), (consumer, "consumer"));

SUPPORT_JSON_STRING_ENUM(KivoEvaluationTraceApprovalState, (notRequired, "not_required"), (pending, "pending"),
                         (approved, "approved"), (denied, "denied"), (expired, "expired"), (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(KivoEvaluationTraceVerificationState, (notRun, "not_run"), (pending, "pending"),
                         (passed, "passed"), (failed, "failed"), (partial, "partial"), (unverified, "unverified"));

struct KivoEvaluationTraceAttributes {
  std::optional<std::string> taskID{};                                      // "korvane.task_id"
  std::optional<std::string> runID{};                                       // "korvane.run_id"
  std::optional<std::string> receiptID{};                                   // "korvane.receipt_id"
  std::optional<std::string> category{};                                    // "korvane.category"
  std::optional<std::string> route{};                                       // "korvane.route"
  std::optional<std::string> model{};                                       // "korvane.model"
  std::optional<std::string> toolClass{};                                   // "korvane.tool_class"
  std::optional<KivoEvaluationTraceApprovalState> approvalState{};          // "korvane.approval_state"
  std::optional<KivoEvaluationTraceVerificationState> verificationState{};  // "korvane.verification_state"
  std::optional<std::int64_t> retryCount{};                                 // "korvane.retry_count"
  std::optional<std::int64_t> durationMS{};                                 // "korvane.duration_ms"
  std::optional<std::int64_t> latencyMS{};                                  // "korvane.latency_ms"
  std::optional<std::int64_t> tokens{};                                     // "korvane.tokens"
  std::optional<std::int64_t> cpuMS{};                                      // "korvane.cpu_ms"
  std::optional<std::int64_t> memoryBytes{};                                // "korvane.memory_bytes"
  std::optional<std::int64_t> wakeups{};                                    // "korvane.wakeups"
  std::optional<std::string> outcome{};                                     // "korvane.outcome"
  std::optional<std::string> status{};                                      // "korvane.status"
  std::optional<std::string> errorCategory{};                               // "korvane.error_category"

  friend bool operator==(const KivoEvaluationTraceAttributes& a, const KivoEvaluationTraceAttributes& b);
};
BOOST_DESCRIBE_STRUCT(KivoEvaluationTraceAttributes, (),
                      (taskID, runID, receiptID, category, route, model, toolClass, approvalState, verificationState,
                       retryCount, durationMS, latencyMS, tokens, cpuMS, memoryBytes, wakeups, outcome, status,
                       errorCategory))
// Hand-shaped: only present attributes are written, each under its dotted key; a missing or null
// key reads as absent; other keys (the bare field names among them) are ignored.
SUPPORT_JSON_DECLARE(KivoEvaluationTraceAttributes);

struct KivoEvaluationTraceEvent {
  std::int64_t schemaVersion = 0;
  std::string traceID{};
  std::string spanID{};
  std::optional<std::string> parentSpanID{};  // absent for a root span
  std::string name{};
  KivoEvaluationTraceKind kind = KivoEvaluationTraceKind::internal;
  std::int64_t startTimeUnixMs = 0;  // milliseconds since 1970-01-01T00:00:00Z
  std::int64_t durationMs = 0;
  KivoEvaluationTraceAttributes attributes{};

  friend bool operator==(const KivoEvaluationTraceEvent& a, const KivoEvaluationTraceEvent& b);
};
BOOST_DESCRIBE_STRUCT(KivoEvaluationTraceEvent, (),
                      (schemaVersion, traceID, spanID, parentSpanID, name, kind, startTimeUnixMs, durationMs,
                       attributes))
SUPPORT_JSON_DECLARE(KivoEvaluationTraceEvent);

}  // namespace kivo
