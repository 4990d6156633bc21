/*
 * Carries the host application's calls to the runner service over its socket and turns the answers
 * into typed values. connect() finds the endpoint, opens a connection with a launch specification
 * and hands out a client only after a ping has succeeded. Each later call then runs one path: the
 * request as JSON bytes, the proxy, dataOf() to sort out the reply, and decodedAnswer() to read
 * it. A failure on that path becomes a CommandError whose sentence names the call.
 */
#include "HostApp/service/ostrel_client.h"

#include <unistd.h>

#include <exception>

#include "HostApp/cli/command.h"
#include "HostApp/cli/host_installation.h"
#include "HostApp/service/client_refusal.h"
#include "HostApp/service/service_log.h"
#include "HostApp/service/service_peer.h"
#include "Platform/fs/directories.h"
#include "Platform/xpc/service_endpoint.h"
#include "Support/json/codec.h"

namespace korvane {

namespace xpc = platform::xpc;

namespace {

template <class T>
support::Bytes encoded(const T& value) {
  return support::Bytes::fromString(support::json::encode(value));
}

// `what` names the call in the error sentence, so the same words should be given here and to
// dataOf(). A decoder exception does not leave as itself: it is rethrown as a CommandError that
// keeps the decoder's own text at the end.
template <class T>
T decodedAnswer(const support::Bytes& data, std::string_view what) {
  try {
    return support::json::decode<T>(data.view());
  } catch (const std::exception& error) {
    throw CommandError("the runner service's answer to " + std::string(what) + " could not be read: " + error.what());
  }
}

// The detail goes in brackets after the sentence, and an empty detail adds nothing: "could not be
// reached" with the detail "timed out" gives "could not be reached (timed out)".
std::string withDetail(std::string sentence, const xpc::Failure& failure) {
  if (!failure.detail.empty()) sentence += " (" + failure.detail + ")";
  return sentence;
}

// Why the service refused us: our own signature first (the service's requirement, checked here),
// else the service itself when it is not ours (another build's service answers on the socket
// and verifies with that build's anchors).
std::string whyRefused(const xpc::ServiceEndpoint& endpoint, const HostInstallation& host) {
  // An empty suffix means that no reason was found on our side, and only then is the service at
  // the other end looked at.
  std::string suffix = refusalReasonSuffix(host.ostrelExecutable());
  if (!suffix.empty()) return suffix;
  // This asks the endpoint anew who answers, since the refused connection is already closed. When
  // nobody answers, or the peer is this installation's own service, no reason is given.
  if (const std::optional<ServicePeer> peer = answeringPeer(endpoint)) {
    const PeerAssessment assessment = assessPeer(*peer, ::getuid(), host.ostrelExecutable());
    if (assessment.kind != PeerKind::thisInstallation) {
      return ": " + peerDescription(assessment, *peer, endpoint.directory() + "/" + endpoint.socketName());
    }
  }
  // The suffix is empty here, so the caller's sentence stands without a reason.
  return suffix;
}

}  // namespace

// Either returns a client whose ping was answered with yes or throws; no half-connected client
// gets out. The loop has no end condition because each pass returns, throws, or goes round once
// more.
OstrelClient OstrelClient::connect() {
  const HostInstallation& host = HostInstallation::current();
  xpc::Result<xpc::ServiceEndpoint> endpoint = xpc::ServiceEndpoint::forService(kivo::runner::kOstrelServiceIdentifier);
  if (!endpoint) {
    throw CommandError(withDetail(
        "the runtime directory " + platform::fs::defaultRuntimeDirectory() + " cannot hold the runner service's socket",
        endpoint.failure()));
  }
  // The log is passed as a function, so building this specification does not open it.
  const xpc::LaunchSpec launch{host.ostrelExecutable(), {}, HostInstallation::serviceEnvironment(),
                               [] { return openServiceLog(); }};
  // The service closes a connection it refuses before serving any call: the ping tells. A
  // service ending because it was idle closes a connection that reached it just then in the
  // same way, so a closed ping is tried once more on a new connection (a ping changes nothing).
  for (int attempt = 0;; ++attempt) {
    xpc::Result<std::unique_ptr<xpc::Connection>> connection = xpc::Connection::connect(*endpoint, &launch);
    if (!connection) throw CommandError(withDetail("the runner service could not be reached", connection.failure()));
    // The client belongs to this pass of the loop, so a connection that was closed on us is
    // destroyed before the next attempt makes its own.
    OstrelClient client(std::move(*connection));
    xpc::Result<bool> pong = client.proxy_.ping(kShortCallTimeout);
    // Two answers are nested here: whether the call got a reply at all, and the yes or no inside
    // that reply.
    if (pong) {
      if (!*pong) throw CommandError("the runner service answered a ping with no");
      return client;
    }
    // Only a closed connection is worth a second try. Other errors, such as a ping that ran out of
    // time, end the attempt at once.
    if (pong.error() != xpc::XPCError::connectionInvalid) {
      throw CommandError(withDetail("the runner service did not answer a ping", pong.failure()));
    }
    // Attempt 0 falls through to a new connection and attempt 1 throws, so there are at most two
    // pings before the refusal is reported.
    if (attempt > 0) throw CommandError(std::string(kServiceRefusedClient) + whyRefused(*endpoint, host));
  }
}

// Sorts a reply into four cases, in this order: no reply, a refusal with a message, a reply with
// neither message nor data, and data. Only the first leaves it open whether the service acted. The
// message is tested before the data, so a reply that carried both would count as refused.
support::Bytes OstrelClient::dataOf(xpc::Result<kivo::runner::OstrelXPCProxy::DataAnswer> reply,
                                    std::string_view what) {
  if (!reply) {
    throw CommandError(
        withDetail("the runner service did not answer " + std::string(what) + "; whether it acted on it is unknown",
                   reply.failure()));
  }
  if (reply->message) throw CommandError("the runner service refused " + std::string(what) + ": " + *reply->message);
  if (!reply->data) throw CommandError("the runner service answered " + std::string(what) + " without data");
  return std::move(*reply->data);
}

// The payload is not encoded here, unlike in the two cancellations, so bytes that were signed or
// saved earlier go out unchanged. The caller picks the timeout because the work may last until the
// request's deadline.
kivo::WorkspaceMutationResponse OstrelClient::executeWorkspaceMutation(const support::Bytes& payload,
                                                                       std::chrono::seconds timeout) {
  const support::Bytes data = dataOf(proxy_.executeWorkspaceMutation(payload, timeout), "the workspace mutation");
  return decodedAnswer<kivo::WorkspaceMutationResponse>(data, "the workspace mutation");
}

kivo::WorkspaceMutationCancellationResponse OstrelClient::cancelWorkspaceMutation(
    const kivo::WorkspaceMutationCancellationRequest& request) {
  const support::Bytes data =
      dataOf(proxy_.cancelWorkspaceMutation(encoded(request), kShortCallTimeout), "the mutation cancellation");
  return decodedAnswer<kivo::WorkspaceMutationCancellationResponse>(data, "the mutation cancellation");
}

kivo::runner::RunnerProcessCancellationResponse OstrelClient::cancelApprovedActionPlan(
    const kivo::runner::RunnerProcessCancellationRequest& request) {
  const support::Bytes data =
      dataOf(proxy_.cancelApprovedActionPlan(encoded(request), kShortCallTimeout), "the plan cancellation");
  return decodedAnswer<kivo::runner::RunnerProcessCancellationResponse>(data, "the plan cancellation");
}

}  // namespace korvane
