// One end of a remote link in its own process, for the two-process tests.
//
//   remote_link_peer host <token> [listen address]      prints "port <n>" once listening
//   remote_link_peer client <port> <token> [host]        dials 127.0.0.1 unless told another host
//
// The link has the hub's limits: a 5 s handshake, 16 pending and 8 authenticated connections.
// Every callback is printed as one line ("peer:<name>:connected", "data:<name>:<text>",
// "error:<text>", "listener:yes", "stream:<name>:<stream>:<bytes>:<checksum>" once a stream's
// announced length has arrived). Commands, one per line on standard input:
//   send <text>               an envelope to every peer
//   stream <name> <count>     <count> pattern bytes through openStream to the first peer
//   stop                      stops the link (its connections end), then says "stopped"
//   connect                   dials the client's host again
//   quit
// The process exits on "quit" or when standard input ends.
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "KivoTransport/peer/remote_socket_link.h"
#include "Platform/dispatch/queue.h"

namespace {

using kivo::transport::KivoRemoteSocketLink;

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::cout << line << std::endl;
}

std::uint8_t patternByte(std::size_t i) { return static_cast<std::uint8_t>((i * 131 + i / 4099) & 0xFF); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string role = argv[1];
  auto callbacks = platform::dispatch::makeSerialQueue("remote_link_peer.callbacks");
  const std::string listenAddress = role == "host" && argc == 4 ? argv[3] : "127.0.0.1";
  const std::string host = role == "client" && argc == 5 ? argv[4] : "127.0.0.1";
  auto link = KivoRemoteSocketLink::create(5.0, 16, 8, KivoRemoteSocketLink::Options{listenAddress, callbacks});

  // Stream bytes per peer and stream, checked against the pattern as they arrive.
  std::map<std::string, std::size_t> received;
  std::map<std::string, bool> inOrder;
  std::size_t largestChunk = 0;
  link->onError = [](std::string text) { say("error:" + text); };
  link->onListenerStateChange = [](bool ready) { say(ready ? "listener:yes" : "listener:no"); };
  link->onPeerStateChange = [](platform::multipeer::MCPeerID peer, platform::multipeer::MCSessionState state) {
    say("peer:" + peer.displayName() + ":" + platform::multipeer::describe(state));
  };
  link->onData = [](support::Bytes bytes, platform::multipeer::MCPeerID peer) {
    say("data:" + peer.displayName() + ":" + std::string(bytes.view()));
  };
  link->onStreamData = [&](support::Bytes bytes, std::string stream, platform::multipeer::MCPeerID peer) {
    const std::string key = peer.displayName() + ":" + stream;
    std::size_t& count = received[key];
    auto [order, fresh] = inOrder.try_emplace(key, true);
    (void)fresh;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != patternByte(count + i)) order->second = false;
    }
    count += bytes.size();
    largestChunk = std::max(largestChunk, bytes.size());
    say("stream:" + key + ":" + std::to_string(count) + ":" + (order->second ? "ordered" : "disordered") + ":max" +
        std::to_string(largestChunk));
  };

  if (role == "host" && (argc == 3 || argc == 4)) {
    link->startHost("Mac", 0, argv[2]);
    for (int i = 0; i < 500 && !link->boundPort(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto port = link->boundPort();
    if (!port) return 70;
    say("port " + std::to_string(*port));
  } else if (role == "client" && (argc == 4 || argc == 5)) {
    link->connect(host, static_cast<std::uint16_t>(std::stoi(argv[2])), "iPhone", argv[3]);
  } else {
    return 64;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "stop") {
      link->stop();
      link->queue().sync([] {});
      callbacks.sync([] {});
      say("stopped");
    } else if (command == "connect" && role == "client") {
      link->connect(host, static_cast<std::uint16_t>(std::stoi(argv[2])), "iPhone", argv[3]);
    } else if (command == "send") {
      link->send(support::Bytes::fromString(line.substr(5)));
    } else if (command == "stream") {
      std::string name;
      std::size_t count = 0;
      words >> name >> count;
      const auto peers = link->connectedPeers();
      if (peers.empty()) {
        say("stream-failed:no peer");
        continue;
      }
      try {
        auto output = link->openStream(name, peers.front());
        std::size_t sent = 0;
        std::uint8_t chunk[10'000];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sent < count && std::chrono::steady_clock::now() < deadline) {
          const std::size_t n = std::min(sizeof chunk, count - sent);
          for (std::size_t i = 0; i < n; ++i) chunk[i] = patternByte(sent + i);
          const auto written = output->write(chunk, n);
          if (written < 0) break;
          sent += static_cast<std::size_t>(written);
          if (written == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        output->close();
        say("streamed:" + std::to_string(sent));
      } catch (const support::DomainError& error) {
        say("stream-failed:" + error.sentence());
      }
    }
  }
  link->stop();
  link->queue().sync([] {});
  callbacks.sync([] {});
  return 0;
}
