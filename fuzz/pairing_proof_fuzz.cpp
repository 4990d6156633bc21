// Feeds arbitrary bytes as the invitation context of a fixed companion peer against a fixed
// host challenge. A refused context must leave the used nonces alone; an accepted one must
// yield a well-formed identity, consume exactly its nonce and then be refused as replayed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "KivoTransport/peer/pairing_authenticator.h"

namespace {

const platform::multipeer::MCPeerID& invitingPeer() {
  static const platform::multipeer::MCPeerID peer = [] {
    support::Bytes archive{'K', 'M', 'P', 'I', 1};
    for (std::uint8_t i = 1; i <= 16; ++i) archive.push_back(i);
    const std::string name = "iPhone";
    archive.push_back(static_cast<std::uint8_t>(name.size()));
    archive.insert(archive.end(), name.begin(), name.end());
    auto unarchived = platform::multipeer::MCPeerID::unarchive(archive);
    if (!unarchived.ok()) std::abort();
    return unarchived.value();
  }();
  return peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::transport::InvitationProofFailure;
  using kivo::transport::MCPairingAuthenticator;
  const std::optional<support::Bytes> context = support::Bytes(data, data + size);
  const std::optional<support::Bytes> challenge = support::Bytes(32, 0x42);
  std::set<support::Bytes> used;
  const auto result = MCPairingAuthenticator::verifyInvitationContext(context, invitingPeer(), challenge, used);
  if (!result.ok()) {
    if (!used.empty()) std::abort();
    return 0;
  }
  if (!result->hasValidFormat() || used.size() != 1) std::abort();
  const auto again = MCPairingAuthenticator::verifyInvitationContext(context, invitingPeer(), challenge, used);
  if (again.ok() || again.failure() != InvitationProofFailure::replayedNonce) std::abort();
  return 0;
}
