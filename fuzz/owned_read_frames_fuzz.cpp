// Runs arbitrary bytes through the owned-host read client's frame decoders and acceptance checks,
// under one fixed profile, host key and pair of session keys. The first byte picks the frame:
// 0 hello, 1 ready, 2 reply packet, 3 snapshot reply, 4 report reply. Every refusal must be one
// of the errors the client passes on; anything else, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_read_messages.h"
#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/ed25519.h"
#include "Support/base64/base64.h"
#include "Support/json/error.h"

namespace {

using namespace kivo;

// Members initialise in declaration order, and the profile's initialiser reads hostKey, so hostKey
// must stay declared above it. The constructor body runs after both and can sign with the same
// key.
struct Fixture {
  platform::crypto::Ed25519PrivateKey hostKey =
      platform::crypto::Ed25519PrivateKey::fromRawRepresentation(support::Bytes(32, 0x11));
  // The profile carries the public half of hostKey and the same host name, owned-mac, that the
  // constructor puts in hello.owner, so profile and hello describe one host.
  KivoOwnedHostReadProfile profile = KivoOwnedHostReadProfile::fromData(
      "{\"contractID\":\"korvane.owned-host.read-invite\",\"schemaVersion\":1,\"host\":\"127.0.0.1\",\"port\":4100,"
      "\"hostID\":\"owned-mac\",\"identityPublicKey\":\"" +
      support::base64Encode(hostKey.publicKey().rawRepresentation()) + "\",\"workspaceID\":\"workspace-1\"}");
  support::Bytes hostToClient = support::Bytes(32, 0x22);
  support::Bytes sharedSecret = support::Bytes(32, 0x33);
  support::Bytes clientNonce = support::Bytes(32, 0x44);
  OwnedReadHello hello;
  OwnedReadRequest request;

  Fixture() {
    hello.version = 1;
    hello.owner = {"owned-mac", "process-7", 3};
    hello.sessionID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    hello.identityPublicKey = support::base64Encode(hostKey.publicKey().rawRepresentation());
    hello.ephemeralPublicKey = support::base64Encode(support::Bytes(32, 0x55));
    hello.nonce = support::base64Encode(support::Bytes(32, 0x66));
    // The transcript is taken from hello as it stands here, so the fields above must be set before
    // signing.
    hello.signature = support::base64Encode(hostKey.sign(helloTranscript(hello)));
    request.requestID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    request.clientID = std::string(64, 'c');
    request.owner = hello.owner;
    // Derived from the finished hello, signature included, so this has to follow the signing.
    request.challenge = ownedReadChallenge(hello);
    request.command = "snapshot";
  }
};

// Built on the first call and shared by later inputs; being const, it carries no change from one
// input to the next.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void run(std::uint8_t kind, std::string_view frame) {
  const Fixture& f = fixture();
  // The remainder gives every byte value a case: 7 picks 2, and 255 picks 0. Only remainder 4
  // reaches the default.
  switch (kind % 5) {
    case 0: {
      const OwnedReadHello hello = decodeOwnedReadHello(frame);
      verifyOwnedReadHello(hello, f.profile);
      // Reached only if decoding and verification did not throw. The inputs besides the hello are
      // fixed bytes, so no key agreement runs here.
      const support::Bytes transcript =
          authTranscript(hello, f.request.clientID, support::Bytes(32, 1), support::Bytes(32, 2), f.clientNonce);
      const OwnedReadKeys keys = deriveOwnedReadKeys(f.sharedSecret, hello, transcript, f.clientNonce);
      // A trap ends the process instead of throwing, so the catch clauses below cannot hide equal
      // direction keys.
      if (keys.clientToHost == keys.hostToClient) __builtin_trap();
      break;
    }
    case 1: verifyOwnedReadReady(decodeOwnedReadReady(frame), f.hello, f.hostToClient); break;
    case 2: (void)openOwnedReadReply(decodeOwnedReadPacket(frame), f.hostToClient); break;
    case 3: verifyOwnedReadReply(decodeOwnedReadSnapshotReply(frame), f.request); break;
    default: verifyOwnedReadReply(decodeOwnedReadReportReply(frame), f.request); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no kind to read, and size - 1 would wrap round to a huge length.
  if (size == 0) return 0;
  // A one-byte input gives an empty frame, which still goes to the chosen decoder.
  const std::string_view frame(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    run(data[0], frame);
  } catch (const KivoOwnedHostReadError&) {
  } catch (const support::json::DecodingError&) {
  } catch (const platform::crypto::CryptoError&) {
  } catch (const KivoExecutionCheckpointValidationError&) {}
  return 0;
}
