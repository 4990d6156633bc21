// One multipeer peer on the platform fabric, driven over standard streams, for the tests that
// run two of them as processes. Its argument is its display name; the rendezvous directory
// comes from the environment. It prints one line per event:
//   "ready:<archive base64>", "found:<name>:<archive base64>:<key=value,...>", "lost:<name>",
//   "invitation:<name>:<archive base64>:<context or none>", "peer:<name>:<state>",
//   "certificate:<name>:<chain size>" (always admitted), "data:<name>:<text>",
//   "stream:<name>:<stream>:<bytes>:<ok or bad>" once a stream ended, "streamed:<stream>:<bytes>",
//   "failed:<what>:<code>".
// Commands, one a line:
//   advertise <type> [key=value ...]   browse <type>      invite <timeout ms> [context]
//   accept | decline                    send <text>        stream <name> <bytes>
//   disconnect                          quit
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/multipeer/multipeer.h"

namespace {

using namespace platform::multipeer;
using namespace std::chrono_literals;

// Stream threads and the command loop print at the same time; the lock keeps each line whole.
std::mutex outputMutex;

void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  // std::endl flushes each line at once. Output to a pipe is otherwise buffered, and a test
  // waiting for the line would stall.
  std::cout << line << std::endl;
}

std::string archiveText(const MCPeerID& peer) {
  auto archive = peer.archive();
  return archive ? support::base64Encode(archive.value().view()) : "none";
}

// The byte at `index` of every test stream, so that order and content can be checked.
std::uint8_t patternByte(std::size_t index) { return static_cast<std::uint8_t>((index * 131 + 7) % 251); }

// Reads a received stream to its end (bounded), then reports how much came and whether it was the pattern.
void drain(std::shared_ptr<platform::stream::InputStream> input, std::string name, std::string peer) {
  // Reading may take up to the deadline, so it gets its own thread and the delegate callback
  // returns at once. The captures are copies, because the thread outlives this call.
  std::thread([input, name, peer] {
    input->open();
    std::size_t count = 0;
    bool intact = true;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::uint8_t buffer[8192];
      const std::ptrdiff_t n = input->read(buffer, sizeof buffer);
      // count is the stream offset of buffer[0], so the pattern runs on across reads: after a
      // first read of 8192 bytes the next one is compared from index 8192. A result of 0 or less
      // skips the loop.
      for (std::ptrdiff_t i = 0; i < n; ++i)
        intact = intact && buffer[i] == patternByte(count + static_cast<std::size_t>(i));
      if (n > 0) count += static_cast<std::size_t>(n);
      const auto status = input->status();
      // Tested after the bytes are counted, so data that arrives together with the end is
      // included.
      if (n < 0 || status == platform::stream::StreamStatus::atEnd || status == platform::stream::StreamStatus::error) {
        // Matching bytes are not enough here: a failed read or a stream in error is reported as
        // "bad".
        intact = intact && status == platform::stream::StreamStatus::atEnd;
        break;
      }
      // Waits for activity instead of spinning, at most 100 ms at a time so that the deadline is
      // tested again.
      if (n == 0) input->waitForActivity(100ms);
    }
    input->close();
    say("stream:" + peer + ":" + name + ":" + std::to_string(count) + ":" + (intact ? "ok" : "bad"));
  }).detach();
}

// One object serves as delegate of the session, the advertiser and the browser. Most callbacks
// just print; the last peer found and the last invitation are also kept, under mutex_, for the
// command loop to use.
class Peer : public MCSessionDelegate, public MCNearbyServiceAdvertiserDelegate, public MCNearbyServiceBrowserDelegate {
 public:
  void peerDidChangeState(MCSession&, const MCPeerID& peer, MCSessionState state) override {
    say("peer:" + peer.displayName() + ":" + std::string(describe(state)));
  }
  void didReceiveData(MCSession&, const support::Bytes& data, const MCPeerID& peer) override {
    say("data:" + peer.displayName() + ":" + std::string(data.view()));
  }
  void didReceiveStream(MCSession&, std::shared_ptr<platform::stream::InputStream> input, const std::string& name,
                        const MCPeerID& peer) override {
    drain(std::move(input), name, peer.displayName());
  }
  void didReceiveCertificate(MCSession&, const std::vector<support::Bytes>& chain, const MCPeerID& peer,
                             CertificateHandler handler) override {
    say("certificate:" + peer.displayName() + ":" + std::to_string(chain.size()));
    handler(true);
  }
  void didReceiveInvitation(MCNearbyServiceAdvertiser&, const MCPeerID& peer,
                            const std::optional<support::Bytes>& context, InvitationHandler handler) override {
    {
      std::lock_guard lock(mutex_);
      // Stored before the line is printed, so a test that answers "accept" on reading it finds the
      // handler in place. A newer invitation replaces an unanswered one.
      invitation_ = std::move(handler);
    }
    say("invitation:" + peer.displayName() + ":" + archiveText(peer) + ":" +
        (context ? std::string(context->view()) : "none"));
  }
  void didNotStartAdvertising(MCNearbyServiceAdvertiser&, const support::DomainError& error) override {
    say("failed:advertising:" + std::to_string(error.code()));
  }
  void foundPeer(MCNearbyServiceBrowser&, const MCPeerID& peer, const DiscoveryInfo& info) override {
    std::string entries;
    // The comma goes before every entry but the first: a=1 and b=2 give "a=1,b=2".
    for (const auto& [key, value] : info) entries += (entries.empty() ? "" : ",") + key + "=" + value;
    {
      std::lock_guard lock(mutex_);
      // Also set before printing, so that "invite" may follow the "found" line at once. Only the
      // latest peer is kept.
      found_ = peer;
    }
    say("found:" + peer.displayName() + ":" + archiveText(peer) + ":" + entries);
  }
  void lostPeer(MCNearbyServiceBrowser&, const MCPeerID& peer) override { say("lost:" + peer.displayName()); }
  void didNotStartBrowsing(MCNearbyServiceBrowser&, const support::DomainError& error) override {
    say("failed:browsing:" + std::to_string(error.code()));
  }

  std::optional<MCPeerID> found() {
    std::lock_guard lock(mutex_);
    return found_;
  }
  // Moves the handler out, so one invitation is answered at most once, and the caller runs it
  // without holding mutex_.
  InvitationHandler takeInvitation() {
    std::lock_guard lock(mutex_);
    InvitationHandler handler = std::move(invitation_);
    // A moved-from std::function is in an unspecified state; only this makes a second "accept" see
    // an empty one.
    invitation_ = nullptr;
    return handler;
  }

 private:
  std::mutex mutex_;
  std::optional<MCPeerID> found_;
  InvitationHandler invitation_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto fabric = makeLocalFabric();
  const MCPeerID me(argv[1]);
  auto events = std::make_shared<Peer>();
  auto session = fabric->makeSession(me);
  session->setDelegate(events);
  std::shared_ptr<MCNearbyServiceAdvertiser> advertiser;
  std::shared_ptr<MCNearbyServiceBrowser> browser;
  // Printed once the delegate is set, so a test can take this line as the sign to send commands.
  say("ready:" + archiveText(me));

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    // Skips the blanks after the command and keeps those inside the rest. A bare command leaves it
    // empty.
    std::getline(words >> std::ws, rest);
    if (command == "advertise") {
      std::istringstream parts(rest);
      std::string type, entry;
      parts >> type;
      DiscoveryInfo info;
      while (parts >> entry) {
        const auto equals = entry.find('=');
        // Splits at the first '=', so "k=a=b" gives k the value "a=b". A word without '=' is
        // skipped.
        if (equals != std::string::npos) info[entry.substr(0, equals)] = entry.substr(equals + 1);
      }
      advertiser = fabric->makeAdvertiser(me, info, type);
      advertiser->setDelegate(events);
      advertiser->startAdvertisingPeer();
      say("advertising:" + type);
    } else if (command == "browse") {
      browser = fabric->makeBrowser(me, rest);
      browser->setDelegate(events);
      browser->startBrowsingForPeers();
    } else if (command == "invite") {
      const auto found = events->found();
      // An invitation goes out through the browser to the last peer found, so both must exist. The
      // 0 is set here, as there is no error to take a code from.
      if (!browser || !found) {
        say("failed:invite:0");
        continue;
      }
      std::istringstream parts(rest);
      long timeout = 0;
      parts >> timeout;
      std::string context;
      // The context is all that follows the number: "5000 hello there" gives 5000 ms and "hello
      // there". With none, nullopt is sent and not an empty value.
      std::getline(parts >> std::ws, context);
      browser->invitePeer(*found, session,
                          context.empty() ? std::nullopt : std::optional(support::Bytes::fromString(context)),
                          std::chrono::milliseconds(timeout));
    } else if (command == "accept" || command == "decline") {
      auto handler = events->takeInvitation();
      // Without a pending invitation the command does nothing. The session is handed over only on
      // acceptance.
      if (handler) handler(command == "accept", command == "accept" ? session : nullptr);
    } else if (command == "send") {
      // Goes to every peer connected at this moment; success prints nothing.
      if (auto error = session->sendData(support::Bytes::fromString(rest), session->connectedPeers())) {
        say("failed:send:" + std::to_string(error->code()));
      }
    } else if (command == "stream") {
      std::istringstream parts(rest);
      std::string name;
      std::size_t size = 0;
      parts >> name >> size;
      const auto peers = session->connectedPeers();
      if (peers.empty()) {
        say("failed:stream:1");
        continue;
      }
      // Only the first connected peer gets the stream.
      auto started = session->startStream(name, peers.front());
      if (!started) {
        say("failed:stream:" + std::to_string(started.failure().code()));
        continue;
      }
      auto output = started.value();
      output->open();
      std::vector<std::uint8_t> bytes(size);
      // The same formula drain() checks against: the first three bytes are 7, 138 and 18.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = patternByte(i);
      std::size_t written = 0;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      // write() may take only part: if 4096 of 10000 bytes go, the next call starts at byte 4096
      // with 5904 left. 0 is retried after a pause, a negative result gives up. No further command
      // is read until this loop ends.
      while (written < size && std::chrono::steady_clock::now() < deadline) {
        const auto n = output->write(bytes.data() + written, size - written);
        if (n < 0) break;
        written += static_cast<std::size_t>(n);
        if (n == 0) std::this_thread::sleep_for(1ms);
      }
      output->close();
      // A number below the size asked for tells the test that writing stopped early.
      say("streamed:" + name + ":" + std::to_string(written));
    } else if (command == "disconnect") {
      session->disconnect();
    } else if (command == "quit") {
      break;
    }
  }
  // Reached by "quit" and also when standard input closes, so a peer whose test has gone away does
  // not linger.
  if (browser) browser->stopBrowsingForPeers();
  if (advertiser) advertiser->stopAdvertisingPeer();
  session->disconnect();
  return 0;
}
