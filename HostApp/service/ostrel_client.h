// The host application's connection to the runner service: the service's socket in this
// user's runtime directory, the service started from our own bundle on first connection, and
// the calls of its interface with their JSON payloads. A new connection is proven with a ping
// before anything else is sent, so a client the service refuses (its signature or entitlement
// not accepted) learns it without having sent a request. Every failure is a CommandError with
// one sentence; a call that may have reached the service says that its effect is unknown.
//
//   OstrelClient client = OstrelClient::connect();
//   kivo::WorkspaceMutationResponse response = client.executeWorkspaceMutation(payload, 150s);
#pragma once

#include <chrono>
#include <memory>

#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/runner/plan_cancellation_request.h"
#include "KivoProtocol/runner/runner_service.h"
#include "Support/base64/base64.h"

namespace korvane {

inline constexpr std::string_view kServiceRefusedClient = "the runner service refused this client";
// How long a call that does no file work may take before we give up on it.
inline constexpr std::chrono::seconds kShortCallTimeout{30};

class OstrelClient {
 public:
  // Connects to the runner service of this installation, starting it when nothing listens,
  // and pings it.
  static OstrelClient connect();

  // Sends an encoded WorkspaceMutationRequest as it is and waits for the answer at most
  // `timeout`.
  kivo::WorkspaceMutationResponse executeWorkspaceMutation(const support::Bytes& payload, std::chrono::seconds timeout);
  kivo::WorkspaceMutationCancellationResponse cancelWorkspaceMutation(
      const kivo::WorkspaceMutationCancellationRequest& request);
  kivo::runner::RunnerProcessCancellationResponse cancelApprovedActionPlan(
      const kivo::runner::RunnerProcessCancellationRequest& request);

 private:
  explicit OstrelClient(std::unique_ptr<platform::xpc::Connection> connection) : proxy_(std::move(connection)) {}
  // The reply's data; `what` names the call in error sentences.
  static support::Bytes dataOf(platform::xpc::Result<kivo::runner::OstrelXPCProxy::DataAnswer> answer,
                               std::string_view what);

  kivo::runner::OstrelXPCProxy proxy_;
};

}  // namespace korvane
