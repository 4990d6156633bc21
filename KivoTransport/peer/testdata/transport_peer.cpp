// One end of the peer transport in its own process, on the facades, for the two-process tests:
// the host application's side on KivoHost or the companion's on KivoClient, each over a hub
// with the multipeer session's default stores (KORVANE_MULTIPEER_DIRECTORY, the keychain and
// defaults under XDG_DATA_HOME). The host's remote listener binds 127.0.0.1 on a free port.
// Both handshakes (the multipeer link's and the remote link's) get a bound that a sanitized
// build on a loaded machine meets: the tests check that the peers pair and talk, and the
// bounds themselves are tested where they are made.
//
//   transport_peer host <name>       advertises; asks "decision:..." for each invitation
//   transport_peer client <name>     browses
//
// Output lines: "ready", "found:<name>[,<name>...]", "decision:<peer>:<stableIdentifier or none>",
// "connection:<status>:<peer>:<transport>", "intent:<transport>:<type>:<peer>:<text>" (host),
// "sent:<envelope id>" (client, after chat), "event:<correlation id or none>:<reply text>",
// "state:<behavior>", "frame:<sequence>:<intact or damaged>" (client), "streamed:<count>",
// "listener:yes|no", "port:<n>", "error:<text>", "send-error:<text>", "stream-error:<text>",
// "identity:<stableIdentifier>".
// Commands on standard input, one per line, run on the main queue:
//   identity                 the identity this companion's key and peer ID make
//   invite                   (client) the first listed host
//   accept | decline         (host) the oldest undecided invitation
//   chat <text>              (client) a chat message to the Mac
//   reply <text>             (host) an event to the sender of the latest intent, correlated with it
//   state <behavior>         (host) a snapshot to every companion
//   frames <count>           (host) <count> frames on a screen stream to the sender of the latest intent
//   listen <token>           (host) remote access on 127.0.0.1
//   remote <port> <token>    (client) dials the Mac on 127.0.0.1
//   stop
//   quit
// The process exits on "quit" or when standard input ends.
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "KivoProtocol/screen/packet_codec.h"
#include "KivoTransport/peer/client_facade.h"
#include "KivoTransport/peer/host_facade.h"
#include "KivoTransport/peer/mpc_session.h"
#include "KivoTransport/peer/remote_socket_link.h"
#include "KivoTransport/peer/transport_hub.h"
#include "KivoTransport/peer/transport_paths.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/multipeer/multipeer.h"

namespace {

using kivo::transport::KivoClient;
using kivo::transport::KivoConnectionUpdate;
using kivo::transport::KivoHost;
using kivo::transport::KivoTransport;
using kivo::transport::MPCSession;
using platform::multipeer::MCPeerID;

constexpr double kHandshakeSeconds = 120;

// The platform's fabric, with a handshake bound of kHandshakeSeconds.
std::shared_ptr<MPCSession> makeSession() {
  platform::multipeer::LocalOptions options;
  options.limits.handshakeTime = std::chrono::milliseconds(static_cast<long>(kHandshakeSeconds * 1000));
  return MPCSession::create(nullptr, nullptr, nullptr, platform::multipeer::makeLocalFabric(options));
}

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::cout << line << std::endl;
}

std::string describe(const KivoConnectionUpdate& update) {
  return "connection:" + std::string(rawValue(update.status)) + ":" + update.peerDisplayName + ":" +
         std::string(rawValue(update.transport));
}

// Frame n carries n * 40009 bytes, each (n * 7 + i) & 0xFF, so the reader can check them; from the
// second frame on a frame spans more than one chunk of the remote stream.
kivo::KivoScreenStreamFramePacket frame(std::int64_t n) {
  kivo::KivoScreenStreamFramePacket packet;
  packet.header.sequence = n;
  packet.header.timestamp = support::Date::fromTimeIntervalSince1970(1772357405.0 + static_cast<double>(n));
  packet.header.width = 640;
  packet.header.height = 480;
  const std::size_t size = 40009 * static_cast<std::size_t>(n);
  packet.header.jpegByteCount = static_cast<std::int64_t>(size);
  for (std::size_t i = 0; i < size; ++i) packet.jpegData.push_back(static_cast<std::uint8_t>((n * 7 + i) & 0xFF));
  return packet;
}

bool intact(const kivo::KivoScreenStreamFramePacket& packet) { return packet == frame(packet.header.sequence); }

std::string chatText(const kivo::Intent& intent) {
  if (const auto* chat = std::get_if<kivo::Intent::ChatSend>(&intent.value)) return chat->text;
  return "";
}

void identity() {
  kivo::transport::KeychainMCPairingSigningKeyStore keys(kivo::transport::pairingKeychainService,
                                                         kivo::transport::signingKeyKeychainAccount);
  const auto key = keys.loadOrCreateSigningKey();
  const MCPeerID peer = kivo::transport::MCPeerIDStore::makeDefault()->loadOrCreatePeerID("unused");
  const auto made =
      key ? kivo::transport::KivoPeerIdentity::make(key->publicKey().rawRepresentation(), peer) : std::nullopt;
  say("identity:" + (made ? made->stableIdentifier : std::string("none")));
}

// The Mac's side.
class HostEnd {
 public:
  explicit HostEnd(std::string name) : name_(std::move(name)) {
    link_ = kivo::transport::KivoRemoteSocketLink::create(kHandshakeSeconds, 16, 8, {"127.0.0.1", std::nullopt});
    auto hub = KivoTransport::create(kivo::transport::multipeerPath(makeSession()), kivo::transport::remotePath(link_));
    host_ = KivoHost::create(hub);
    host_->onConnectionUpdate = [](KivoConnectionUpdate update) { say(describe(update)); };
    host_->onError = [](std::string text) { say("error:" + text); };
    host_->onIntentWithTransport = [this](kivo::Envelope<kivo::Intent> intent, MCPeerID peer,
                                          KivoConnectionUpdate::Transport transport) {
      say("intent:" + std::string(rawValue(transport)) + ":" + std::string(intent.payload.type()) + ":" +
          peer.displayName() + ":" + chatText(intent.payload));
      lastIntent_ = intent.id;
      lastSender_ = peer;
    };
    host_->setOnInvitationDecision(
        [this](MCPeerID peer, std::optional<kivo::transport::KivoPeerIdentity> who, MPCSession::DecideFunction decide) {
          {
            std::lock_guard lock(undecidedLock_);
            undecided_.push_back(std::move(decide));
          }
          say("decision:" + peer.displayName() + ":" + (who ? who->stableIdentifier : std::string("none")));
        });
    host_->setOnRemoteListenerStateChange([this](bool ready) {
      say(ready ? "listener:yes" : "listener:no");
      if (const auto port = ready ? link_->boundPort() : std::nullopt) say("port:" + std::to_string(*port));
    });
  }

  void start() { host_->start(name_); }

  void run(const std::string& command, const std::string& rest) {
    if (command == "accept" || command == "decline") {
      MPCSession::DecideFunction decide;
      {
        std::lock_guard lock(undecidedLock_);
        if (undecided_.empty()) return;
        decide = std::move(undecided_.front());
        undecided_.pop_front();
      }
      decide(command == "accept");
    } else if (command == "reply") {
      try {
        host_->send(kivo::Event{kivo::Event::ChatReply{rest, std::nullopt}}, lastIntent_, lastSender_);
      } catch (const std::exception& error) {
        say("send-error:" + std::string(error.what()));
      }
    } else if (command == "state") {
      kivo::KivoState state;
      state.behavior = rest;
      try {
        host_->broadcast(state);
      } catch (const std::exception& error) {
        say("send-error:" + std::string(error.what()));
      }
    } else if (command == "frames") {
      frames(std::stoll(rest));
    } else if (command == "listen") {
      host_->startRemoteAccess(name_, 0, rest);
    } else if (command == "stop") {
      host_->stop();
    }
  }

  void stop() { host_->stop(); }

 private:
  void frames(std::int64_t count) {
    if (!lastSender_) return say("stream-error:no companion");
    try {
      auto stream = host_->openScreenStream(std::string(kivo::KivoScreenStreamCodec::channelName), *lastSender_);
      for (std::int64_t n = 1; n <= count; ++n) kivo::KivoScreenStreamCodec::appendPacketData(frame(n), *stream);
      stream->close();
      say("streamed:" + std::to_string(count));
    } catch (const support::DomainError& error) {
      say("stream-error:" + error.sentence());
    }
  }

  std::string name_;
  std::shared_ptr<kivo::transport::KivoRemoteSocketLink> link_;
  std::shared_ptr<KivoHost> host_;
  std::optional<support::Uuid> lastIntent_;
  std::optional<MCPeerID> lastSender_;
  std::mutex undecidedLock_;
  std::deque<MPCSession::DecideFunction> undecided_;
};

// The companion's side.
class ClientEnd {
 public:
  explicit ClientEnd(std::string name)
      : name_(std::move(name)),
        client_(KivoClient::create(KivoTransport::create(
            kivo::transport::multipeerPath(makeSession()),
            kivo::transport::remotePath(kivo::transport::KivoRemoteSocketLink::create(kHandshakeSeconds, 16, 8))))) {
    client_->onDiscoveredPeersChanged = [this](std::vector<MCPeerID> peers) {
      found_ = peers;
      std::string line = "found:";
      for (std::size_t i = 0; i < peers.size(); ++i) line += (i ? "," : "") + peers[i].displayName();
      say(line);
    };
    client_->onConnectionUpdate = [](KivoConnectionUpdate update) { say(describe(update)); };
    client_->onError = [](std::string text) { say("error:" + text); };
    client_->onEvent = [](kivo::Envelope<kivo::Event> event) {
      const auto* reply = std::get_if<kivo::Event::ChatReply>(&event.payload.value);
      say("event:" + (event.correlationId ? event.correlationId->string() : std::string("none")) + ":" +
          (reply ? reply->text : std::string("?")));
    };
    client_->onState = [](kivo::KivoState state) { say("state:" + state.behavior); };
    client_->onScreenStreamFrame = [](kivo::KivoScreenStreamFramePacket packet, MCPeerID) {
      say("frame:" + std::to_string(packet.header.sequence) + ":" + (intact(packet) ? "intact" : "damaged"));
    };
  }

  void start() { client_->start(name_); }

  void run(const std::string& command, const std::string& rest) {
    if (command == "invite" && !found_.empty()) {
      client_->connect(found_.front());
    } else if (command == "chat") {
      try {
        say("sent:" + client_->sendChat(rest).string());
      } catch (const std::exception& error) {
        say("send-error:" + std::string(error.what()));
      }
    } else if (command == "remote") {
      const std::string port = rest.substr(0, rest.find(' '));
      const std::string token = rest.size() > port.size() ? rest.substr(port.size() + 1) : "";
      client_->connectRemote("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), name_, token);
    } else if (command == "stop") {
      client_->stop();
    }
  }

  void stop() { client_->stop(); }

 private:
  std::string name_;
  std::shared_ptr<KivoClient> client_;
  std::vector<MCPeerID> found_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string role = argv[1];
  if (role != "host" && role != "client") return 64;
  std::optional<HostEnd> host;
  std::optional<ClientEnd> client;
  if (role == "host") {
    host.emplace(argv[2]);
  } else {
    client.emplace(argv[2]);
  }

  auto& loop = platform::dispatch::RunLoop::main();
  auto main = platform::dispatch::mainQueue();
  main.async([&] {
    if (host) host->start();
    if (client) client->start();
    say("ready");
  });

  std::atomic<bool> finished{false};
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      main.async([&, line] {
        const std::string command = line.substr(0, line.find(' '));
        const std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
        if (command == "identity") return identity();
        if (host) host->run(command, rest);
        if (client) client->run(command, rest);
      });
    }
    finished = true;
    main.async([] {});  // wakes the loop to notice
  });
  while (!finished.load()) {
    loop.runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), [&] { return finished.load(); });
  }
  input.join();
  if (host) host->stop();
  if (client) client->stop();
  // Releasing the facades releases their hubs, which stop both paths once more.
  host.reset();
  client.reset();
  return 0;
}
