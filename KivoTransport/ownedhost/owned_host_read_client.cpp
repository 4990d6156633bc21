/*
 * Carries out one authenticated, encrypted request to an owned host and checks the answer against
 * what was asked. exchange claims the client, connects, verifies the host's hello, signs a
 * transcript built on it, derives a key for each direction and sends a single sealed request.
 * These steps cannot be reordered, since each needs values from earlier ones. snapshot and report
 * supply the command and payload and then test the decoded result against the profile, the
 * previous snapshot or the given row. Calls on one client share busy_ and previous_, both guarded
 * by the mutex.
 */
#include "KivoTransport/ownedhost/owned_host_read_client.h"

#include <algorithm>
#include <cctype>

#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_read_messages.h"
#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoTransport/ownedhost/owned_read_connection.h"
#include "Platform/crypto/x25519.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

namespace {

using Error = KivoOwnedHostReadError;
using platform::crypto::X25519PrivateKey;
using platform::crypto::X25519PublicKey;

[[noreturn]] void refuse() { throw Error(Error::invalidMessage); }

std::string lowercaseUuid() {
  std::string text = support::Uuid::random().string();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The pointer is never read; its type alone selects the overload, which lets exchange decode
// either reply. Another reply type needs its own overload here.
OwnedReadSnapshotReply decodeReply(std::string_view json, const OwnedReadSnapshotReply*) {
  return decodeOwnedReadSnapshotReply(json);
}
OwnedReadReportReply decodeReply(std::string_view json, const OwnedReadReportReply*) {
  return decodeOwnedReadReportReply(json);
}

// Builds an object with a single key: "versions" with the array [1] becomes {"versions":[1]}.
support::json::Value member(std::string key, support::json::Value value) {
  support::json::Value::Object object;
  object.emplace_back(std::move(key), std::move(value));
  return support::json::Value(std::move(object));
}

}  // namespace

KivoOwnedHostReadClient::KivoOwnedHostReadClient(KivoOwnedHostReadProfile profile, KivoOwnedHostClientIdentity identity)
    : KivoOwnedHostReadClient(std::move(profile), std::move(identity), readDeadline) {}

KivoOwnedHostReadClient::KivoOwnedHostReadClient(KivoOwnedHostReadProfile profile, KivoOwnedHostClientIdentity identity,
                                                 std::chrono::nanoseconds deadline)
    : profile_(std::move(profile)), identity_(std::move(identity)), deadline_(deadline) {}

std::optional<KivoOwnedHostSnapshot> KivoOwnedHostReadClient::previous() const {
  std::lock_guard lock(mutex_);
  return previous_;
}

// The return type is deduced from the reply's result, so this definition has to stand before
// snapshot and report, which use it.
template <class Reply>
auto KivoOwnedHostReadClient::exchange(std::string command, support::json::Value payload, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    // A second caller throws before EndOfRead exists, so it cannot clear the flag that belongs to
    // the running read.
    if (busy_) throw Error(Error::busy);
    busy_ = true;
  }
  const auto connection = OwnedReadConnection::make(profile_.host(), profile_.port(), deadline_);
  // Declared before the stop callback, so the callback is gone before the connection closes.
  struct EndOfRead {
    KivoOwnedHostReadClient& client;
    const std::shared_ptr<OwnedReadConnection>& connection;
    // Runs on a normal return and on an exception from any later step. Closing comes before
    // clearing the flag, so the next read cannot start while this connection is still open.
    ~EndOfRead() {
      connection->close();
      std::lock_guard lock(client.mutex_);
      client.busy_ = false;
    }
  } endOfRead{*this, connection};
  // The callback runs on the thread that requests the stop, possibly while this one waits in a
  // read. It holds its own reference to the connection, and after a stop the connection is closed
  // a second time by EndOfRead.
  const std::stop_callback onStop(stop, [connection] { connection->close(); });

  connection->connect();

  const OwnedReadHello hello = decodeOwnedReadHello(connection->readFrame(OwnedReadLimits::helloLineMaximum));
  // Comes before anything is signed or sent, so a host that fails the check learns neither the
  // client's identifier nor its public key.
  verifyOwnedReadHello(hello, profile_);

  const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
  const support::Bytes ephemeralPublic = ephemeral.publicKey().rawRepresentation();
  const support::Bytes clientNonce = RemoteCrypto::randomNonce();
  const std::string clientID = identity_.clientID();
  const support::Bytes identityPublic = identity_.publicKey();
  // Used twice, for the signature and for deriving the keys. The values sent in auth must be the
  // same bytes as here, or the host arrives at another transcript.
  const support::Bytes transcript = authTranscript(hello, clientID, identityPublic, ephemeralPublic, clientNonce);
  OwnedReadAuth auth;
  auth.clientID = clientID;
  auth.identityPublicKey = support::base64Encode(identityPublic);
  auth.ephemeralPublicKey = support::base64Encode(ephemeralPublic);
  auth.nonce = support::base64Encode(clientNonce);
  auth.signature = support::base64Encode(identity_.sign(transcript));
  connection->writeFrame(encodeOwnedReadFrame(auth));

  const support::Bytes hostEphemeral = decodeExactBase64(hello.ephemeralPublicKey, 32);
  const auto shared = ephemeral.sharedSecret(X25519PublicKey::fromRawRepresentation(hostEphemeral));
  const OwnedReadKeys keys = deriveOwnedReadKeys(shared, hello, transcript, clientNonce);

  const OwnedReadReady ready = decodeOwnedReadReady(connection->readFrame(OwnedReadLimits::helloLineMaximum));
  // The request is built only after the host's confirmation under the derived key has been
  // accepted.
  verifyOwnedReadReady(ready, hello, keys.hostToClient);

  OwnedReadRequest request;
  request.requestID = lowercaseUuid();
  request.clientID = clientID;
  request.owner = hello.owner;
  request.challenge = ownedReadChallenge(hello);
  request.command = std::move(command);
  request.payload = std::move(payload);
  const std::string requestJSON = encodeOwnedReadRequest(request);
  // The sequence number given to seal must match the one in the packet. Requests use the
  // client-to-host key and replies the other, so the two directions never share one.
  const support::Bytes box =
      RemoteCrypto::seal(platform::crypto::bytesOf(requestJSON), OwnedReadLimits::requestSequence, keys.clientToHost);
  connection->writeFrame(encodeOwnedReadFrame(makeOwnedReadPacket(box, OwnedReadLimits::requestSequence)));

  const OwnedReadPacket packet = decodeOwnedReadPacket(connection->readFrame(OwnedReadLimits::replyLineMaximum));
  const support::Bytes plaintext = openOwnedReadReply(packet, keys.hostToClient);
  Reply reply = decodeReply(plaintext.view(), static_cast<const Reply*>(nullptr));
  // Has to come before the result is taken out: it ties the reply to this request, and the next
  // line dereferences the result without testing it.
  verifyOwnedReadReply(reply, request);
  return std::move(*reply.result);
}

KivoOwnedHostSnapshot KivoOwnedHostReadClient::snapshot(std::stop_token stop) {
  support::json::Value::Array versions;
  versions.emplace_back(std::int64_t{1});
  KivoOwnedHostSnapshot snapshot =
      exchange<OwnedReadSnapshotReply>("snapshot", member("versions", support::json::Value(std::move(versions))), stop);
  if (snapshot.workspaceID != profile_.workspaceID()) refuse();
  // Taken only now because exchange locks the same non-recursive mutex. Comparing and replacing
  // under one lock means that, of two reads finishing close together, the later is judged against
  // the newer baseline. A refused snapshot leaves the baseline as it was, and the first one is
  // checked with a null previous.
  std::lock_guard lock(mutex_);
  if (!snapshot.isCurrent(profile_.hostID(), support::Date::now(), previous_ ? &*previous_ : nullptr)) refuse();
  previous_ = snapshot;
  return snapshot;
}

KivoOwnedHostReport KivoOwnedHostReadClient::report(const KivoOwnedHostTaskRow& row, std::stop_token stop) {
  // These tests come before the busy check, so an unsuitable row gives invalidMessage even while
  // another read is running.
  if (row.phase != KivoOwnedHostTaskPhase::completed) refuse();
  if (row.source.workspaceID != profile_.workspaceID()) refuse();
  if (row.source.ownerHostID != profile_.hostID()) refuse();
  KivoOwnedHostReport report =
      exchange<OwnedReadReportReply>("receipt", member("operationID", support::json::Value(row.operationID)), stop);
  // The host was asked by operation alone, so the task and both digests are compared here to make
  // sure the report describes this very row.
  if (report.operationID != row.operationID || report.taskID != row.taskID ||
      report.sourceSHA256 != row.source.sha256 || report.environmentSHA256 != row.environmentSHA256) {
    refuse();
  }
  return report;
}

}  // namespace kivo::transport
