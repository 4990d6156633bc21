// The proof timeline: one entry per step from the request to its receipt (asked, planned,
// approval, acted, verified, receipt), each with where it stands. Plain keyed JSON with no
// defaults; texts compare under canonical equivalence, the timestamp exactly; hash with
// support::json::CanonicalHash.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoProofTimelinePhase,
                         (asked, "asked"),
                         (planned, "planned"),
                         (approval, "approval"),
                         (acted, "acted"),
                         (verified, "verified"),
                         (receipt, "receipt"));

SUPPORT_JSON_STRING_ENUM(KivoProofTimelineStatus,
                         (pending, "pending"),
                         (active, "active"),
                         (passed, "passed"),
                         (failed, "failed"),
                         (skipped, "skipped"),
                         (blocked, "blocked"));

struct KivoProofTimelineItem {
  std::string id;
  KivoProofTimelinePhase phase = KivoProofTimelinePhase::asked;
  KivoProofTimelineStatus status = KivoProofTimelineStatus::pending;
  std::string title;
  std::string summary;
  std::optional<std::string> evidenceKind = std::nullopt;
  std::optional<std::string> redactedDetails = std::nullopt;
  support::Date timestamp;

  friend bool operator==(const KivoProofTimelineItem& a, const KivoProofTimelineItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoProofTimelineItem, (),
                      (id, phase, status, title, summary, evidenceKind, redactedDetails, timestamp))
SUPPORT_JSON_DECLARE(KivoProofTimelineItem);

}  // namespace kivo
