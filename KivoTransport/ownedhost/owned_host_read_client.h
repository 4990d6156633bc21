// Reads one owned host on this machine without changing anything there: a snapshot of its state,
// kept as the baseline the next snapshot must be newer than, or the verified report of one
// completed task row. Each read is one short loopback exchange (signed hello, signed
// authentication, sealed key confirmation, one sealed request and reply) on a new connection.
//
//   KivoOwnedHostReadClient client(profile, KivoOwnedHostClientIdentity::loadPersistent());
//   KivoOwnedHostSnapshot snapshot = client.snapshot(stopToken);
//   KivoOwnedHostReport report = client.report(snapshot.tasks[0], stopToken);
//
// Both reads block the calling thread. A read started while another runs on the same client
// fails at once with `busy`; a stop request closes the connection (at once when stop was already
// requested) and the read fails with `cancelled`. Errors are KivoOwnedHostReadError cases, or
// the network's platform::net::NetError, the JSON decoder's, the snapshot's own and the
// cryptography's errors, passed on unchanged. The client writes no log.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "KivoProtocol/contracts/owned_host_snapshot.h"
#include "KivoProtocol/ownedhost/owned_host_read_profile.h"
#include "KivoProtocol/ownedhost/owned_host_report.h"
#include "KivoTransport/ownedhost/owned_host_client_identity.h"
#include "Support/json/value.h"

namespace kivo::transport {

class KivoOwnedHostReadClient {
 public:
  static constexpr std::chrono::milliseconds readDeadline{4000};

  KivoOwnedHostReadClient(KivoOwnedHostReadProfile profile, KivoOwnedHostClientIdentity identity);
  // With another overall deadline, for tests that must not wait four seconds.
  KivoOwnedHostReadClient(KivoOwnedHostReadProfile profile, KivoOwnedHostClientIdentity identity,
                          std::chrono::nanoseconds deadline);

  // The host's current snapshot: for the profile's workspace and current against the previous
  // one (else invalidMessage), which it then replaces.
  KivoOwnedHostSnapshot snapshot(std::stop_token stop = {});
  // The report of a completed row of the profile's workspace and host (checked before any
  // network work), matching the row's operation, task and digests (else invalidMessage).
  KivoOwnedHostReport report(const KivoOwnedHostTaskRow& row, std::stop_token stop = {});

  const KivoOwnedHostReadProfile& profile() const noexcept { return profile_; }
  // The last snapshot `snapshot` accepted.
  std::optional<KivoOwnedHostSnapshot> previous() const;

 private:
  template <class Reply>
  auto exchange(std::string command, support::json::Value payload, std::stop_token stop);

  const KivoOwnedHostReadProfile profile_;
  const KivoOwnedHostClientIdentity identity_;
  const std::chrono::nanoseconds deadline_;

  // Never held across a network wait.
  mutable std::mutex mutex_;
  bool busy_ = false;
  std::optional<KivoOwnedHostSnapshot> previous_;
};

}  // namespace kivo::transport
