#include "Platform/net/socket_owner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/net/testing/other_user_socket.h"
#include "Platform/process/test_child.h"

namespace platform::net {

void PrintTo(const PeerOrigin& origin, std::ostream* out) {
  *out << (origin.local ? "local" : "not local") << ", owner ";
  if (origin.owner)
    *out << *origin.owner;
  else
    *out << "unknown";
}

namespace {

using testing::canActAsOtherUser;
using testing::otherUser;
using testing::socketOwnedBy;

TEST(ConnectionSource, TheOwnerElseTheLocalSourceElseTheSlash64ElseTheIPv4Address) {
  struct Case {
    const char* address;
    PeerOrigin origin;
    const char* source;
  };
  const PeerOrigin remote{};
  const PeerOrigin localUnknown{true, std::nullopt};
  const Case cases[] = {
      // A known owner is the whole source, whatever the address.
      {"127.0.0.3", {true, 1000}, "uid 1000"},
      {"127.45.6.7", {true, 1000}, "uid 1000"},
      {"::1", {true, 0}, "uid 0"},
      {"2001:db8:1:2::9", {true, 1000}, "uid 1000"},
      {"2001:db8:1:2::9", {false, 1000}, "uid 1000"},
      // A local peer whose owner cannot be named: one source for all of them, never the
      // address, which a local user picks at will.
      {"127.0.0.3", localUnknown, "local"},
      {"127.200.1.1", localUnknown, "local"},
      {"::1", localUnknown, "local"},
      {"::ffff:127.0.0.3", localUnknown, "local"},
      {"2001:db8:1:2::9", localUnknown, "local"},
      // A remote IPv4 address, or IPv4 carried in IPv6, by the address.
      {"127.0.0.3", remote, "127.0.0.3"},
      {"192.0.2.200", remote, "192.0.2.200"},
      {"::ffff:192.0.2.200", remote, "192.0.2.200"},
      // A remote IPv6 address by its /64.
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", remote, "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", remote, "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", remote, "2001:db8:1:3::/64"},
      {"fd00::ffff:1.2.3.4", remote, "fd00::/64"},
      // Nothing to read: kept as it is.
      {"", remote, ""},
      {"example.org", remote, "example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(connectionSource(c.address, c.origin), c.source);
  }
  EXPECT_EQ(unknownLocalSource, "local");
}

// Whether this process may bind a socket to a device: any user may since Linux 5.7.
bool canBindToADevice() {
  const fs::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && ::setsockopt(probe.get(), SOL_SOCKET, SO_BINDTODEVICE, "lo", 2) == 0;
}

// A listening socket on a loopback address and the connections accepted from it.
class Loopback {
 public:
  // `address`: "127.0.0.1", "::1", or "::ffff:127.0.0.1" for an IPv6 socket taking IPv4.
  explicit Loopback(const std::string& address) : address_(address) {
    family_ = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    listener_.reset(::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage bound = socketAddress(address, 0);
    socklen_t length = sizeof bound;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
        ::listen(listener_.get(), 4096) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      listener_.reset();
      return;
    }
    port_ = family_ == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port)
                               : ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  }
  bool listening() const { return listener_.valid(); }

  // Connects `dialer` (from `from` when given, bound to `device` when given) and accepts; the
  // accepted socket or invalid.
  fs::UniqueFd connect(const fs::UniqueFd& dialer, const char* from = nullptr, const char* device = nullptr) {
    if (!dialer) return fs::UniqueFd();
    if (device != nullptr && ::setsockopt(dialer.get(), SOL_SOCKET, SO_BINDTODEVICE, device,
                                          static_cast<socklen_t>(std::strlen(device))) != 0) {
      return fs::UniqueFd();
    }
    // An IPv4 dialer reaches an IPv6 socket taking IPv4 at the plain IPv4 address.
    const bool plainIPv4 = address_.rfind("::ffff:", 0) == 0;
    const std::string target = plainIPv4 ? address_.substr(7) : address_;
    if (from != nullptr) {
      sockaddr_storage source = socketAddress(from, 0);
      if (::bind(dialer.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return fs::UniqueFd();
    }
    sockaddr_storage to = socketAddress(target, port_);
    if (::connect(dialer.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return fs::UniqueFd();
    return fs::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  int dialerFamily() const { return address_.rfind("::ffff:", 0) == 0 ? AF_INET : family_; }

 private:
  static sockaddr_storage socketAddress(const std::string& text, std::uint16_t port) {
    sockaddr_storage storage{};
    if (text.find(':') == std::string::npos) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      (void)::inet_pton(AF_INET, text.c_str(), &v4.sin_addr);
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      (void)::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr);
    }
    return storage;
  }

  std::string address_;
  int family_ = AF_INET;
  fs::UniqueFd listener_;
  std::uint16_t port_ = 0;
};

TEST(LocalPeerOwner, BothEndsOfAnOwnLoopbackConnectionInEachFamily) {
  for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(address);
    Loopback loopback(address);
    ASSERT_TRUE(loopback.listening());
    fs::UniqueFd dialer(::socket(loopback.dialerFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    const fs::UniqueFd accepted = loopback.connect(dialer);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(peerOrigin(accepted.get()).owner, ::geteuid());
    EXPECT_EQ(peerOrigin(dialer.get()).owner, ::geteuid());
  }
}

TEST(LocalPeerOwner, AnotherUsersSocketIsThatUsersFromAnyLoopbackAddress) {
  if (!canActAsOtherUser()) GTEST_SKIP() << "making a socket as another user needs root";
  Loopback loopback("127.0.0.1");
  ASSERT_TRUE(loopback.listening());
  for (const char* from : {"127.0.0.1", "127.0.0.9", "127.200.100.50"}) {
    SCOPED_TRACE(from);
    const fs::UniqueFd dialer = socketOwnedBy(otherUser);
    ASSERT_TRUE(dialer);
    const fs::UniqueFd accepted = loopback.connect(dialer, from);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(peerOrigin(accepted.get()).owner, otherUser);
    // Seen from the other user's end, the accepted socket is ours.
    EXPECT_EQ(peerOrigin(dialer.get()).owner, ::geteuid());
  }
}

// Any user may bind a socket to a device (SO_BINDTODEVICE, Linux 5.7 and later), and the
// kernel's exact lookup finds such a socket only when asked with that device: the owner is
// still found, from any loopback address, in each family.
TEST(LocalPeerOwner, ASocketBoundToTheLoopbackDeviceIsStillItsOwners) {
  if (!canBindToADevice()) GTEST_SKIP() << "binding to a device needs Linux 5.7 or privileges";
  for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(address);
    Loopback loopback(address);
    ASSERT_TRUE(loopback.listening());
    fs::UniqueFd dialer(::socket(loopback.dialerFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    const char* from = loopback.dialerFamily() == AF_INET ? "127.0.0.7" : nullptr;
    const fs::UniqueFd accepted = loopback.connect(dialer, from, "lo");
    ASSERT_TRUE(accepted) << "binding to lo: " << std::strerror(errno);
    EXPECT_EQ(peerOrigin(accepted.get()), (PeerOrigin{true, ::geteuid()}));
    EXPECT_EQ(peerOrigin(accepted.get()).owner, ::geteuid());
  }
}

// A socket bound to another device of this host, dialling an address of this host: the
// connection comes through the loopback device, yet the socket is found only when asked with
// its own device, which the lookup tries once asking with the loopback device found nothing.
// In a network namespace of its own (a forked child's), with a veth pair for devices.
TEST(LocalPeerOwner, ASocketBoundToAnotherDeviceOfThisHostIsStillItsOwners) {
  if (!canActAsOtherUser() || ::access("/usr/sbin/ip", X_OK) != 0)
    GTEST_SKIP() << "a network namespace of its own needs root and /usr/sbin/ip";
  const int status = process::testing::runInForkedChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return 1;
    if (std::system("set -e; PATH=/usr/sbin:/usr/bin:/sbin:/bin; ip link set lo up;"
                    " ip link add kv0 type veth peer name kv1; ip link set kv0 up; ip link set kv1 up;"
                    " ip addr add 198.18.9.1/24 dev kv0; ip addr add 198.18.9.3/24 dev kv0") != 0) {
      return 2;
    }
    Loopback listener("198.18.9.1");  // an address of this host, not a loopback one
    if (!listener.listening()) return 3;
    // From each of kv0's two addresses, each socket bound to kv0.
    for (const uid_t owner : {::geteuid(), otherUser}) {
      for (const char* from : {"198.18.9.1", "198.18.9.3"}) {
        fs::UniqueFd dialer = socketOwnedBy(owner);
        const timeval patience{5, 0};
        (void)::setsockopt(dialer.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const fs::UniqueFd accepted = listener.connect(dialer, from, "kv0");
        if (!accepted) return 4;
        if (peerOrigin(accepted.get()) != PeerOrigin{true, owner}) return 5;
        dialer.reset();
        if (peerOrigin(accepted.get()) != PeerOrigin{true, std::nullopt}) return 6;
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The table the listeners count by, on real connections: a local socket is its owner's however
// it is bound; a local peer whose owner cannot be named is the shared local source.
TEST(LocalPeerOwner, EachLocalConnectionCountsAsItsOwnersOrAsTheSharedLocalSource) {
  const std::string me = "uid " + std::to_string(::geteuid());
  const std::string other = "uid " + std::to_string(otherUser);
  struct Case {
    const char* what;
    const char* listener;
    std::optional<uid_t> owner;  // the dialer's, or this process's user when empty
    const char* from;
    const char* device;
    bool letGo;
    std::string source;
  };
  const Case cases[] = {
      {"own, unbound", "127.0.0.1", std::nullopt, "127.0.0.5", nullptr, false, me},
      {"own, bound to lo", "127.0.0.1", std::nullopt, "127.0.0.6", "lo", false, me},
      {"own, bound to lo, IPv6", "::1", std::nullopt, nullptr, "lo", false, me},
      {"own, bound to lo, IPv4 to an IPv6 socket", "::ffff:127.0.0.1", std::nullopt, "127.0.0.8", "lo", false, me},
      {"another user's, bound to lo", "127.0.0.1", otherUser, "127.0.0.9", "lo", false, other},
      {"another user's, unbound", "127.0.0.1", otherUser, "127.0.0.10", nullptr, false, other},
      {"let go of, unbound", "127.0.0.1", std::nullopt, "127.0.0.11", nullptr, true, "local"},
      {"let go of, bound to lo", "127.0.0.1", std::nullopt, "127.0.0.12", "lo", true, "local"},
      {"let go of, IPv6, bound to lo", "::1", std::nullopt, nullptr, "lo", true, "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.owner && !canActAsOtherUser()) || (c.device != nullptr && !canBindToADevice())) {
      std::printf("skipped (needs root, or Linux 5.7 to bind to a device): %s\n", c.what);
      continue;
    }
    Loopback loopback(c.listener);
    ASSERT_TRUE(loopback.listening());
    fs::UniqueFd dialer = c.owner ? socketOwnedBy(*c.owner, loopback.dialerFamily())
                                  : fs::UniqueFd(::socket(loopback.dialerFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    const fs::UniqueFd accepted = loopback.connect(dialer, c.from, c.device);
    ASSERT_TRUE(accepted);
    if (c.letGo) dialer.reset();
    const PeerOrigin origin = peerOrigin(accepted.get());
    EXPECT_TRUE(origin.local);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(peer).sin_addr, text, sizeof text);
    else
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    EXPECT_EQ(connectionSource(text, origin), c.source) << text;
  }
}

TEST(LocalPeerOwner, APeerThatLetGoOfItsSocketHasNoOwner) {
  Loopback loopback("127.0.0.1");
  ASSERT_TRUE(loopback.listening());
  fs::UniqueFd dialer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const fs::UniqueFd accepted = loopback.connect(dialer, "127.0.0.4");
  ASSERT_TRUE(accepted);
  ASSERT_EQ(peerOrigin(accepted.get()).owner, ::geteuid());
  dialer.reset();
  // The closed socket lingers in the kernel's table, held by no process: still local, but it
  // has no owner to count toward.
  EXPECT_EQ(peerOrigin(accepted.get()).owner, std::nullopt);
  EXPECT_EQ(peerOrigin(accepted.get()), (PeerOrigin{true, std::nullopt}));
  EXPECT_EQ(peerOrigin(-1).owner, std::nullopt);
  EXPECT_EQ(peerOrigin(-1), PeerOrigin{});
}

// Each connection is looked up by its own ends, not found by walking a table: with a thousand
// connections of two owners open at once, every one is still put to its own owner.
TEST(LocalPeerOwner, EachOfManyOpenConnectionsIsPutToItsOwnOwner) {
  constexpr std::size_t wanted = 1000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2 * wanted + 64 && files.rlim_max > files.rlim_cur) {
    rlimit raised = files;
    raised.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * wanted + 64);
    (void)::setrlimit(RLIMIT_NOFILE, &raised);
  }
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  const std::size_t count = std::min<std::size_t>(wanted, (now.rlim_cur - 64) / 2);
  ASSERT_GE(count, 200u) << "too few descriptors to open many connections";

  Loopback loopback("127.0.0.1");
  ASSERT_TRUE(loopback.listening());
  const uid_t second = canActAsOtherUser() ? otherUser : ::geteuid();
  struct Open {
    fs::UniqueFd dialer;
    fs::UniqueFd accepted;
    uid_t owner;
  };
  std::vector<Open> open;
  for (std::size_t i = 0; i < count; ++i) {
    const uid_t owner = i % 2 == 0 ? ::geteuid() : second;
    fs::UniqueFd dialer = socketOwnedBy(owner);
    const std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    fs::UniqueFd accepted = loopback.connect(dialer, from.c_str());
    ASSERT_TRUE(accepted) << from;
    open.push_back(Open{std::move(dialer), std::move(accepted), owner});
  }
  std::size_t right = 0;
  for (const Open& connection : open) {
    if (peerOrigin(connection.accepted.get()).owner == connection.owner) right++;
  }
  EXPECT_EQ(right, open.size());
  open.clear();
  if (files.rlim_cur != now.rlim_cur) (void)::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace
}  // namespace platform::net
