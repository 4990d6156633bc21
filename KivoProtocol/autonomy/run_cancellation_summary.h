// The cancellation state of one run: which task, run and step it concerns, its generation, the
// request and who made it, why, the posture reported for it, and when it was requested, observed
// and finished. Only ever a field of another record (`cancellation`); plain keyed JSON, texts
// compared under canonical equivalence.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoRunCancellationSummary {
  std::optional<std::string> taskID = std::nullopt;
  std::string runID;
  std::optional<std::string> stepID = std::nullopt;
  std::int64_t generation = 0;
  std::string requestID;
  std::optional<std::string> requester = std::nullopt;
  std::optional<std::string> reason = std::nullopt;
  std::string posture;  // free text of the host application
  std::optional<support::Date> requestedAt = std::nullopt;
  std::optional<support::Date> observedAt = std::nullopt;
  std::optional<support::Date> terminalAt = std::nullopt;

  friend bool operator==(const KivoRunCancellationSummary& a, const KivoRunCancellationSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRunCancellationSummary, (),
                      (taskID, runID, stepID, generation, requestID, requester, reason, posture, requestedAt,
                       observedAt, terminalAt))
SUPPORT_JSON_DECLARE(KivoRunCancellationSummary);

}  // namespace kivo
