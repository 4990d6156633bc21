// An approval decision staged in the app-group defaults for delivery to the host application:
// the decision itself, when it was (last) staged, and the delivery attempt in flight. The
// store that keeps these lives in the transport library; this is the stored record only.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>

#include "KivoProtocol/state/platform_approval.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// JSON: "id", "resolution" and "stagedAt" required; "requestID" and "lastAttemptAt" written
// only when present and read as absent when missing or null; unknown members ignored.
struct KivoStagedApprovalDecision {
  support::Uuid id{};
  KivoPlatformApprovalResolution resolution{};
  support::Date stagedAt{};
  std::optional<support::Uuid> requestID{};
  std::optional<support::Date> lastAttemptAt{};

  // Never attempted, or attempted at least `retryDelay` seconds before `at`.
  bool isReadyForDelivery(support::Date at, double retryDelay) const;

  friend bool operator==(const KivoStagedApprovalDecision&, const KivoStagedApprovalDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoStagedApprovalDecision, (), (id, resolution, stagedAt, requestID, lastAttemptAt))
SUPPORT_JSON_DECLARE(KivoStagedApprovalDecision);

}  // namespace kivo
