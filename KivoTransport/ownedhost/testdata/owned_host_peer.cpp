// A test owned host: the host side of the owned-host read protocol over real loopback TCP, with
// its own transcript and key-schedule code over the crypto layer (sharing only the records and
// the labels with the client), so the client is checked against an independent peer.
//
// It listens on 127.0.0.1 on a free port of 1024 or more and prints "profile <json>". Commands
// on standard input, one per line:
//   enroll <enrollment document>   enrols a client whose signature verifies: "enrolled" or "refused"
//   script <json>                  how to answer the following connections: "scripted"
// Per connection it prints "waiting <step>" when it starts to delay or stay silent, and at the
// end "received <json>" with what the client sent and where the exchange stopped. Connections,
// line lengths and waits are bounded; it exits when its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivoProtocol/contracts/owned_host_snapshot.h"
#include "KivoProtocol/ownedhost/owned_host_labels.h"
#include "KivoProtocol/ownedhost/owned_host_report.h"
#include "KivoProtocol/ownedhost/owned_read_messages.h"
#include "Platform/crypto/chacha_poly.h"
#include "Platform/crypto/ed25519.h"
#include "Platform/crypto/hkdf_sha256.h"
#include "Platform/crypto/secure_random.h"
#include "Platform/crypto/sha256.h"
#include "Platform/crypto/x25519.h"
#include "Support/hex/hex.h"
#include "Support/json/codec.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace {

using namespace kivo;
using namespace std::chrono_literals;
namespace crypto = platform::crypto;

constexpr int maximumConnections = 64;
constexpr std::size_t maximumLine = 98'304;
constexpr auto socketTimeout = 10s;
constexpr std::int64_t longestDelayMilliseconds = 10'000;
const std::string hostID = "owned-mac";
const std::string workspaceID = "workspace-1";

// How to answer. Every key may be left out.
struct Script {
  std::string processInstanceID = "process-7";
  std::int64_t generation = 3;
  std::int64_t revision = 8;
  std::int64_t generatedAtOffset = 0;  // seconds from now
  std::string workspaceID = "workspace-1";
  // The row a "receipt" answer is for.
  std::string operationID = "op-1";
  std::string taskID = "task-1";
  std::string sourceSHA256 = std::string(64, 'a');
  std::string environmentSHA256 = std::string(64, 'b');
  // "", "otherSigningKey", "readyOffByOne", "otherOutcome", "errorText", "otherChallenge",
  // "otherRequestID", "delay", "silence", "halfLine"
  std::string misbehave;
  std::string step;  // "hello", "ready" or "reply": where delay, silence and halfLine happen
  std::int64_t delayMilliseconds = 0;
};
BOOST_DESCRIBE_STRUCT(Script, (),
                      (processInstanceID, generation, revision, generatedAtOffset, workspaceID, operationID, taskID,
                       sourceSHA256, environmentSHA256, misbehave, step, delayMilliseconds))
constexpr support::json::ReadingRules jsonReadingRules(const Script*) {
  support::json::ReadingRules rules;
  rules.missingKey = support::json::MissingKey::useDefault;
  return rules;
}

std::mutex outputLock;
void say(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::cout << line << std::endl;
}

std::string lowerUuid() {
  std::string text = support::Uuid::random().string();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string b64(crypto::ByteView bytes) { return support::base64Encode(bytes); }

// ---- The host's own transcripts and keys ----------------------------------------------------

void appendField(support::Bytes& out, crypto::ByteView field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), field.begin(), field.end());
}

support::Bytes labelled(std::string_view label) {
  support::Bytes out(label.begin(), label.end());
  out.push_back(0);
  return out;
}

struct HelloParts {
  KivoExecutionOwner owner;
  std::string sessionID;
  support::Bytes identity, ephemeral, nonce;
};

support::Bytes hostHelloTranscript(const HelloParts& p) {
  support::Bytes out = labelled(ownedHostHelloLabel);
  const std::string generation = std::to_string(p.owner.generation);
  appendField(out, crypto::bytesOf(p.owner.hostID));
  appendField(out, crypto::bytesOf(p.owner.processInstanceID));
  appendField(out, crypto::bytesOf(generation));
  appendField(out, crypto::bytesOf(p.sessionID));
  appendField(out, p.identity);
  appendField(out, p.ephemeral);
  appendField(out, p.nonce);
  return out;
}

std::string hex(crypto::ByteView bytes) { return support::hex::encodeHex(bytes); }

std::string expectedClientID(crypto::ByteView key) {
  support::Bytes input = labelled(ownedClientIdentityLabel);
  input.insert(input.end(), key.begin(), key.end());
  return hex(crypto::sha256(input));
}

std::array<std::uint8_t, 8> sequenceBytes(std::uint64_t sequence) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  return out;
}

// ---- The snapshot and report it answers with --------------------------------------------------

std::string isoTime(support::Date date) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

KivoOwnedHostSnapshot snapshotFor(const Script& s) {
  const KivoExecutionOwner owner{hostID, s.processInstanceID, s.generation};
  KivoOwnedHostSnapshot snapshot;
  snapshot.contractID = std::string(KivoOwnedHostLimits::contractID);
  snapshot.schemaVersion = 1;
  snapshot.authority = std::string(KivoOwnedHostLimits::authority);
  snapshot.readOnly = true;
  snapshot.owner = owner;
  snapshot.host.hostID = hostID;
  snapshot.host.processInstanceID = s.processInstanceID;
  snapshot.host.platform = KivoExecutionHostPlatform::macos;
  snapshot.host.architecture = KivoExecutionHostArchitecture::arm64;
  snapshot.host.placementVersions = {1};
  snapshot.host.capabilities = {KivoHostCapability::headlessTasks};
  snapshot.host.backends = {KivoExecutionBackend::headlessLocal};
  snapshot.revision = s.revision;
  snapshot.generatedAt = isoTime(support::Date::now().addingTimeInterval(static_cast<double>(s.generatedAtOffset)));
  snapshot.workspaceID = s.workspaceID;
  snapshot.totalTaskCount = 0;
  snapshot.totalReceiptCount = 0;
  snapshot.hasMore = false;
  return snapshot;
}

KivoOwnedHostReport reportFor(const Script& s) {
  KivoOwnedHostReport report;
  report.version = 1;
  report.operationID = s.operationID;
  report.taskID = s.taskID;
  report.sourceSHA256 = s.sourceSHA256;
  report.environmentSHA256 = s.environmentSHA256;
  report.resultSHA256 = std::string(64, 'c');
  report.report = {1, 4, -3, 9, "10", {"10", 4}};
  return report;
}

// ---- One connection -----------------------------------------------------------------------

class Session {
 public:
  Session(int fd, const crypto::Ed25519PrivateKey& identity, const std::map<std::string, support::Bytes>& enrolled,
          Script script)
      : fd_(fd), identity_(identity), enrolled_(enrolled), script_(std::move(script)) {}

  // What was received and where it stopped, as the "received" line's JSON.
  std::string run() {
    try {
      serve();
      stopped_ = "done";
    } catch (const std::exception& e) {
      if (stopped_.empty()) stopped_ = std::string("error: ") + e.what();
    }
    support::json::Value::Object report;
    report.emplace_back("clientID", support::json::Value(clientID_));
    report.emplace_back("command", support::json::Value(command_));
    report.emplace_back("payload", support::json::Value(payload_));
    report.emplace_back("stopped", support::json::Value(stopped_));
    std::sort(report.begin(), report.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return support::json::serialize(support::json::Value(std::move(report)));
  }

 private:
  struct Stop : std::exception {};

  void serve() {
    const crypto::X25519PrivateKey ephemeral = crypto::X25519PrivateKey::generate();
    HelloParts parts{{hostID, script_.processInstanceID, script_.generation},
                     lowerUuid(),
                     identity_.publicKey().rawRepresentation(),
                     ephemeral.publicKey().rawRepresentation(),
                     crypto::randomBytes(32)};
    const crypto::Ed25519PrivateKey signer =
        script_.misbehave == "otherSigningKey" ? crypto::Ed25519PrivateKey::generate() : identity_;
    const support::Bytes helloBytes = hostHelloTranscript(parts);
    OwnedReadHello hello;
    hello.version = 1;
    hello.owner = parts.owner;
    hello.sessionID = parts.sessionID;
    hello.identityPublicKey = b64(parts.identity);
    hello.ephemeralPublicKey = b64(parts.ephemeral);
    hello.nonce = b64(parts.nonce);
    hello.signature = b64(signer.sign(helloBytes));
    sendLine("hello", support::json::encode(hello));

    const auto auth = support::json::decode<OwnedReadAuth>(readLine(4096, "auth"));
    clientID_ = auth.clientID;
    const auto known = enrolled_.find(auth.clientID);
    if (known == enrolled_.end() || b64(known->second) != auth.identityPublicKey) fail("auth: not enrolled");
    const support::Bytes clientEphemeral = decodeExactBase64(auth.ephemeralPublicKey, 32);
    const support::Bytes clientNonce = decodeExactBase64(auth.nonce, 32);
    support::Bytes authBytes = labelled(ownedHostAuthLabel);
    appendField(authBytes, helloBytes);
    appendField(authBytes, crypto::bytesOf(auth.clientID));
    appendField(authBytes, known->second);
    appendField(authBytes, clientEphemeral);
    appendField(authBytes, clientNonce);
    if (!crypto::Ed25519PublicKey::fromRawRepresentation(known->second)
             .isValidSignature(decodeExactBase64(auth.signature, 64), authBytes)) {
      fail("auth: signature");
    }

    const auto shared = ephemeral.sharedSecret(crypto::X25519PublicKey::fromRawRepresentation(clientEphemeral));
    const auto hash = crypto::sha256(authBytes);
    support::Bytes salt = clientNonce;
    salt.insert(salt.end(), parts.nonce.begin(), parts.nonce.end());
    const auto key = [&](std::string_view direction) {
      support::Bytes info;
      for (std::string_view piece : {ownedHostKeyLabelPrefix, direction, ownedHostKeyLabelSuffix}) {
        info.insert(info.end(), piece.begin(), piece.end());
      }
      info.push_back(0);
      info.insert(info.end(), hash.begin(), hash.end());
      return crypto::hkdfSha256(shared, salt, info, 32);
    };
    const auto clientToHost = key(ownedHostKeyClientToHost);
    const auto hostToClient = key(ownedHostKeyHostToClient);

    std::string confirmation(ownedHostReadyLabel);
    if (script_.misbehave == "readyOffByOne") confirmation.back() = static_cast<char>(confirmation.back() + 1);
    OwnedReadReady ready;
    ready.sessionID = parts.sessionID;
    ready.packet = b64(crypto::chachaPolySeal(hostToClient, crypto::bytesOf(confirmation), sequenceBytes(0)));
    sendLine("ready", support::json::encode(ready));

    const auto packet = support::json::decode<OwnedReadPacket>(readLine(maximumLine, "request"));
    if (packet.version != 1 || packet.sequence != 1) fail("request: packet");
    const auto box = support::base64Decode(packet.packet);
    if (!box) fail("request: packet");
    const support::Bytes plaintext = crypto::chachaPolyOpen(clientToHost, *box, sequenceBytes(1));
    const auto request = support::json::decode<OwnedReadRequest>(plaintext.view());
    command_ = request.command;
    payload_ = request.payload;
    if (request.version != 1 || request.clientID != auth.clientID || !(request.owner == parts.owner) ||
        request.challenge != hex(parts.nonce)) {
      fail("request: binding");
    }

    std::string reply;
    if (request.command == "snapshot") {
      reply = encodeReply<OwnedReadSnapshotReply>(request, snapshotFor(script_));
    } else if (request.command == "receipt") {
      reply = encodeReply<OwnedReadReportReply>(request, reportFor(script_));
    } else {
      fail("request: command");
    }
    const support::Bytes sealed = crypto::chachaPolySeal(hostToClient, crypto::bytesOf(reply), sequenceBytes(1));
    OwnedReadPacket answer;
    answer.sequence = 1;
    answer.packet = b64(sealed);
    sendLine("reply", support::json::encode(answer));
  }

  template <class Reply, class Result>
  std::string encodeReply(const OwnedReadRequest& request, Result result) {
    Reply reply;
    reply.requestID = script_.misbehave == "otherRequestID" ? lowerUuid() : request.requestID;
    reply.owner = request.owner;
    reply.challenge = request.challenge;
    if (script_.misbehave == "otherChallenge") reply.challenge = std::string(64, 'f');
    reply.outcome = script_.misbehave == "otherOutcome" ? "refused" : "returned";
    if (script_.misbehave == "errorText") reply.error = "The host is busy.";
    reply.result = std::move(result);
    return support::json::encode(reply);
  }

  [[noreturn]] void fail(const std::string& where) {
    stopped_ = where;
    throw Stop();
  }

  void sendLine(const std::string& step, std::string line) {
    if (script_.step == step) {
      if (script_.misbehave == "delay") {
        say("waiting " + step);
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::clamp<std::int64_t>(script_.delayMilliseconds, 0, longestDelayMilliseconds)));
      } else if (script_.misbehave == "silence") {
        say("waiting " + step);
        char byte;
        while (::read(fd_, &byte, 1) > 0) {}
        fail("silent at " + step);
      } else if (script_.misbehave == "halfLine") {
        writeAll(line.substr(0, line.size() / 2));
        fail("half line at " + step);
      }
    }
    line.push_back('\n');
    writeAll(line);
  }

  void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) fail("closed while writing");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string readLine(std::size_t maximum, const std::string& step) {
    std::string line;
    char byte;
    for (;;) {
      const ssize_t n = ::read(fd_, &byte, 1);
      if (n <= 0) fail("closed before " + step);
      if (byte == '\n') return line;
      if (line.size() + 1 >= maximum) fail("too long: " + step);
      line.push_back(byte);
    }
  }

  int fd_;
  const crypto::Ed25519PrivateKey& identity_;
  const std::map<std::string, support::Bytes>& enrolled_;
  const Script script_;
  std::string clientID_;
  std::string command_;
  support::json::Value payload_;
  std::string stopped_;
};

// ---- The host -------------------------------------------------------------------------------

class Host {
 public:
  bool listen() {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) >= 1024 &&
          ::listen(fd_, 8) == 0) {
        port_ = ntohs(address.sin_port);
        return true;
      }
      ::close(fd_);
    }
    return false;
  }

  std::string profile() const {
    return "{\"contractID\":\"korvane.owned-host.read-invite\",\"schemaVersion\":1,\"host\":\"127.0.0.1\",\"port\":" +
           std::to_string(port_) + ",\"hostID\":\"" + hostID + "\",\"identityPublicKey\":\"" +
           b64(identity_.publicKey().rawRepresentation()) + "\",\"workspaceID\":\"" + workspaceID + "\"}";
  }

  void serveConnections() {
    for (int served = 0; served < maximumConnections && !stopping_; ++served) {
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      const timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(socketTimeout).count(), 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      std::map<std::string, support::Bytes> enrolled;
      Script script;
      {
        std::lock_guard lock(lock_);
        enrolled = enrolled_;
        script = script_;
      }
      const std::string received = Session(connection, identity_, enrolled, script).run();
      ::close(connection);
      say("received " + received);
    }
  }

  void command(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    try {
      if (verb == "enroll") return say(enroll(argument) ? "enrolled" : "refused");
      if (verb == "script") {
        Script script = support::json::decode<Script>(argument);
        std::lock_guard lock(lock_);
        script_ = std::move(script);
        return say("scripted");
      }
      say("unknown command");
    } catch (const std::exception& e) {
      say(std::string("refused ") + e.what());
    }
  }

  void stop() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  bool enroll(const std::string& document) {
    const auto enrollment = support::json::decode<OwnedReadEnrollment>(document);
    const support::Bytes key = decodeExactBase64(enrollment.identityPublicKey, 32);
    const support::Bytes nonce = decodeExactBase64(enrollment.nonce, 32);
    if (enrollment.version != 1 || enrollment.clientID != expectedClientID(key)) return false;
    support::Bytes transcript = labelled(ownedClientEnrollmentLabel);
    appendField(transcript, crypto::bytesOf(enrollment.clientID));
    appendField(transcript, key);
    appendField(transcript, nonce);
    if (!crypto::Ed25519PublicKey::fromRawRepresentation(key).isValidSignature(
            decodeExactBase64(enrollment.signature, 64), transcript)) {
      return false;
    }
    std::lock_guard lock(lock_);
    enrolled_[enrollment.clientID] = key;
    return true;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  const crypto::Ed25519PrivateKey identity_ = crypto::Ed25519PrivateKey::generate();
  std::mutex lock_;
  std::map<std::string, support::Bytes> enrolled_;
  Script script_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int main() {
  Host host;
  if (!host.listen()) {
    say("no port");
    return 1;
  }
  say("profile " + host.profile());
  std::thread server([&host] { host.serveConnections(); });
  // A command longer than the buffer ends the host like a closed input.
  std::vector<char> buffer(maximumLine + 1);
  while (std::cin.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    host.command(std::string(buffer.data()));
  }
  host.stop();
  server.join();
  return 0;
}
