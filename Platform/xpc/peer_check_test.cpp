#include "Platform/xpc/peer_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/codesign/requirement.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/unique_fd.h"

namespace platform::xpc {
namespace {

// A connected pair of sockets: the service's end and the peer's, both in this process.
struct Pair {
  fs::UniqueFd service;
  fs::UniqueFd peer;
};

Pair connectedPair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{fs::UniqueFd(fds[0]), fs::UniqueFd(fds[1])};
}

enum class PeerEnd { connected, sentThenWaits, shutDownWriting, closed };

void leave(Pair& pair, PeerEnd end) {
  switch (end) {
    case PeerEnd::connected: break;
    case PeerEnd::sentThenWaits: ASSERT_EQ(::write(pair.peer.get(), "call", 4), 4); break;
    case PeerEnd::shutDownWriting: ::shutdown(pair.peer.get(), SHUT_WR); break;
    case PeerEnd::closed: pair.peer.reset(); break;
  }
}

const struct {
  const char* name;
  PeerEnd end;
  bool hungUp;
} kPeerEnds[] = {
    {"still connected", PeerEnd::connected, false},
    {"sent a call and waits", PeerEnd::sentThenWaits, false},
    {"shut down its writing", PeerEnd::shutDownWriting, true},
    {"closed", PeerEnd::closed, true},
};

// This test program is not signed, so the check refuses it; whether it had hung up decides
// whether the refusal is worth telling.
TEST(PeerCheck, ARefusalSaysWhetherThePeerHadHungUp) {
  const codesign::Result<codesign::Requirement> requirement =
      codesign::Requirement::parse("identifier \"com.velmora.korvane\"");
  ASSERT_TRUE(requirement.ok());
  const codesign::TrustSettings trust;
  for (const auto& entry : kPeerEnds) {
    Pair pair = connectedPair();
    leave(pair, entry.end);
    const PeerDecision checked = checkPeer(pair.service.get(), *requirement, trust);
    EXPECT_FALSE(checked.accepted) << entry.name;
    EXPECT_EQ(checked.refusal, PeerRefusal::codeRejected) << entry.name;
    EXPECT_EQ(checked.hungUp, entry.hungUp) << entry.name;

    const PeerDecision refused = refusePeer(pair.service.get(), PeerRefusal::noRequirement);
    EXPECT_EQ(refused.pid, ::getpid()) << entry.name;
    EXPECT_EQ(refused.hungUp, entry.hungUp) << entry.name;
  }
}

// Whether the peer hung up is seen without reading: what it sent is still there to be read.
TEST(PeerCheck, LookingForAHangUpReadsNothing) {
  Pair pair = connectedPair();
  ASSERT_EQ(::write(pair.peer.get(), "call", 4), 4);
  pair.peer.reset();
  EXPECT_TRUE(refusePeer(pair.service.get(), PeerRefusal::noRequirement).hungUp);
  char buffer[8] = {};
  EXPECT_EQ(::read(pair.service.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "call");
}

}  // namespace
}  // namespace platform::xpc
