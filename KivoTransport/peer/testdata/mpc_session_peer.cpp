// One multipeer session end in its own process, for the two-process tests. It uses the
// session's default construction: the platform fabric (KORVANE_MULTIPEER_DIRECTORY), the
// keychain and standard defaults under XDG_DATA_HOME.
//
//   mpc_session_peer host <name>       advertises and asks "decision:..." for each invitation
//   mpc_session_peer client <name>     browses
//
// Output lines: "ready", "found:<name>[,<name>...]" (the listed hosts, empty when none),
// "decision:<peer>:<stableIdentifier or none>", "peer:<name>:<state>", "data:<name>:<text>",
// "stream:<peer>:<name>:<text>" once a stream ended, "streamed:<name>" or
// "stream-error:<domain>:<code>:<sentence>", "error:<text>", "notice:<text>",
// "proof-required:<name>", "identity:<stableIdentifier>".
// Commands on standard input, one per line, run on the main queue:
//   invite                 the first listed host
//   accept | decline       the oldest undecided invitation
//   send <text>            to every connected peer
//   stream <name> <text>   a named stream to the first connected peer, written whole, then closed
//   identity               the identity this companion's key and peer ID make
//   quit
// The process exits on "quit" or when standard input ends.
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "KivoTransport/peer/mpc_session.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/run_loop.h"

namespace {

using kivo::transport::MPCSession;
using platform::multipeer::MCPeerID;

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::cout << line << std::endl;
}

// Reads a received stream until its end (bounded), then reports what came.
void drain(std::shared_ptr<platform::stream::InputStream> stream, std::string name, std::string peer) {
  std::thread([stream, name, peer] {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::uint8_t buffer[4096];
      const std::ptrdiff_t n = stream->read(buffer, sizeof buffer);
      if (n > 0) {
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        continue;
      }
      const auto status = stream->status();
      if (n < 0 || status == platform::stream::StreamStatus::atEnd || status == platform::stream::StreamStatus::error)
        break;
      stream->waitForActivity(std::chrono::milliseconds(100));
    }
    stream->close();
    say("stream:" + peer + ":" + name + ":" + text);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string role = argv[1];
  const std::string name = argv[2];
  auto mpc = MPCSession::create();

  std::vector<MCPeerID> found;
  std::deque<MPCSession::DecideFunction> undecided;
  std::mutex undecidedLock;

  mpc->onDiscoveredPeersChanged = [&](std::vector<MCPeerID> peers) {
    found = peers;
    std::string line = "found:";
    for (std::size_t i = 0; i < peers.size(); ++i) line += (i ? "," : "") + peers[i].displayName();
    say(line);
  };
  mpc->onPeerStateChange = [](MCPeerID peer, platform::multipeer::MCSessionState state) {
    say("peer:" + peer.displayName() + ":" + platform::multipeer::describe(state));
  };
  mpc->onData = [](support::Bytes data, MCPeerID peer) {
    say("data:" + peer.displayName() + ":" + std::string(data.view()));
  };
  mpc->onStream = [](std::shared_ptr<platform::stream::InputStream> stream, std::string streamName, MCPeerID peer) {
    stream->open();
    drain(stream, streamName, peer.displayName());
  };
  mpc->onError = [](std::string text) { say("error:" + text); };
  mpc->onDiscoveryNotice = [](std::string text) { say("notice:" + text); };
  mpc->onPairingProofRequired = [](MCPeerID peer) { say("proof-required:" + peer.displayName()); };
  mpc->onInvitationDecision = [&](MCPeerID peer, std::optional<kivo::transport::KivoPeerIdentity> identity,
                                  MPCSession::DecideFunction decide) {
    {
      std::lock_guard lock(undecidedLock);
      undecided.push_back(std::move(decide));
    }
    say("decision:" + peer.displayName() + ":" + (identity ? identity->stableIdentifier : std::string("none")));
  };

  auto& loop = platform::dispatch::RunLoop::main();
  auto main = platform::dispatch::mainQueue();
  main.async([&] {
    if (role == "host") {
      mpc->startHost(name);
    } else {
      mpc->startClient(name);
    }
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
        if (command == "invite" && !found.empty()) {
          mpc->invite(found.front());
        } else if (command == "accept" || command == "decline") {
          MPCSession::DecideFunction decide;
          {
            std::lock_guard lock(undecidedLock);
            if (undecided.empty()) return;
            decide = std::move(undecided.front());
            undecided.pop_front();
          }
          decide(command == "accept");
        } else if (command == "send") {
          if (auto error = mpc->send(support::Bytes::fromString(rest))) say("send-error:" + error->sentence());
        } else if (command == "stream") {
          const auto peers = mpc->connectedPeers();
          if (peers.empty()) return say("stream-error:none:0:no connected peer");
          const std::string streamName = rest.substr(0, rest.find(' '));
          const std::string text = rest.size() > streamName.size() ? rest.substr(streamName.size() + 1) : "";
          auto opened = mpc->openStream(streamName, peers.front());
          if (!opened) {
            const auto& e = opened.failure();
            return say("stream-error:" + e.domain() + ":" + std::to_string(e.code()) + ":" + e.sentence());
          }
          auto output = opened.value();
          std::size_t written = 0;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (written < text.size() && std::chrono::steady_clock::now() < deadline) {
            const auto n =
                output->write(reinterpret_cast<const std::uint8_t*>(text.data()) + written, text.size() - written);
            if (n < 0) break;
            written += static_cast<std::size_t>(n);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          output->close();
          say("streamed:" + streamName);
        } else if (command == "identity") {
          kivo::transport::KeychainMCPairingSigningKeyStore keys(kivo::transport::pairingKeychainService,
                                                                 kivo::transport::signingKeyKeychainAccount);
          const auto key = keys.loadOrCreateSigningKey();
          const MCPeerID peer = kivo::transport::MCPeerIDStore::makeDefault()->loadOrCreatePeerID("unused");
          const auto identity =
              key ? kivo::transport::KivoPeerIdentity::make(key->publicKey().rawRepresentation(), peer) : std::nullopt;
          say("identity:" + (identity ? identity->stableIdentifier : std::string("none")));
        }
      });
    }
    finished = true;
    main.async([] {});  // wakes the loop to notice
  });
  while (!finished.load()) {
    loop.runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), [&] { return finished.load(); });
  }
  input.join();
  mpc->stop();
  return 0;
}
