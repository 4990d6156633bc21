// The plan-cancellation call between the host application and the runner service: the request
// naming the plan, its lease and generation, and the response carrying the service's receipt. The
// optional request fields may be absent or null; the response echoes the request's cancellation
// identifier.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>

#include "KivoProtocol/runner/runner_lease.h"
#include "Support/json/declare.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner {

// The JSON argument of a plan cancellation. The optional fields may be absent or null.
struct RunnerProcessCancellationRequest {
  support::Uuid planID{};
  support::Uuid cancellationID{};
  std::optional<support::Uuid> leaseID{};
  std::optional<std::uint64_t> generation{};
  std::optional<RunnerCancellationRequester> requestedBy{};  // carried; does not change the receipt

  friend bool operator==(const RunnerProcessCancellationRequest&, const RunnerProcessCancellationRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerProcessCancellationRequest, (), (planID, cancellationID, leaseID, generation, requestedBy))
SUPPORT_JSON_DECLARE(RunnerProcessCancellationRequest);

struct RunnerProcessCancellationResponse {
  RunnerCancellationReceipt receipt{};
  support::Uuid requestedCancellationID{};  // always the request's cancellation identifier

  friend bool operator==(const RunnerProcessCancellationResponse&, const RunnerProcessCancellationResponse&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerProcessCancellationResponse, (), (receipt, requestedCancellationID))
SUPPORT_JSON_DECLARE(RunnerProcessCancellationResponse);

}  // namespace kivo::runner
