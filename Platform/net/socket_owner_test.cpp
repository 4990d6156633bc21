#include "Platform/net/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/net/testing/other_user_socket.h"

namespace platform::net {
namespace {

using testing::canActAsOtherUser;
using testing::otherUser;
using testing::socketOwnedBy;

TEST(ConnectionSource, TheOwnerElseTheSlash64ElseTheIPv4Address) {
  struct Case {
    const char* address;
    std::optional<uid_t> owner;
    const char* source;
  };
  const Case cases[] = {
      // A known owner is the whole source, whatever the address.
      {"127.0.0.3", 1000, "uid 1000"},
      {"127.45.6.7", 1000, "uid 1000"},
      {"::1", 0, "uid 0"},
      {"2001:db8:1:2::9", 1000, "uid 1000"},
      // IPv4, and IPv4 carried in IPv6, by the address.
      {"127.0.0.3", std::nullopt, "127.0.0.3"},
      {"192.0.2.200", std::nullopt, "192.0.2.200"},
      {"::ffff:192.0.2.200", std::nullopt, "192.0.2.200"},
      // IPv6 by its /64.
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", std::nullopt, "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", std::nullopt, "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", std::nullopt, "2001:db8:1:3::/64"},
      {"fd00::ffff:1.2.3.4", std::nullopt, "fd00::/64"},
      // Nothing to read: kept as it is.
      {"", std::nullopt, ""},
      {"example.org", std::nullopt, "example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(connectionSource(c.address, c.owner), c.source);
  }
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

  // Connects `dialer` (from `from` when given) and accepts; the accepted socket or invalid.
  fs::UniqueFd connect(const fs::UniqueFd& dialer, const char* from = nullptr) {
    if (!dialer) return fs::UniqueFd();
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
    EXPECT_EQ(localPeerOwner(accepted.get()), ::geteuid());
    EXPECT_EQ(localPeerOwner(dialer.get()), ::geteuid());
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
    EXPECT_EQ(localPeerOwner(accepted.get()), otherUser);
    // Seen from the other user's end, the accepted socket is ours.
    EXPECT_EQ(localPeerOwner(dialer.get()), ::geteuid());
  }
}

TEST(LocalPeerOwner, APeerThatLetGoOfItsSocketHasNoOwner) {
  Loopback loopback("127.0.0.1");
  ASSERT_TRUE(loopback.listening());
  fs::UniqueFd dialer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const fs::UniqueFd accepted = loopback.connect(dialer, "127.0.0.4");
  ASSERT_TRUE(accepted);
  ASSERT_EQ(localPeerOwner(accepted.get()), ::geteuid());
  dialer.reset();
  // The closed socket lingers in the kernel's table, held by no process: it counts by address.
  EXPECT_EQ(localPeerOwner(accepted.get()), std::nullopt);
  EXPECT_EQ(localPeerOwner(-1), std::nullopt);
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
    if (localPeerOwner(connection.accepted.get()) == connection.owner) right++;
  }
  EXPECT_EQ(right, open.size());
  open.clear();
  if (files.rlim_cur != now.rlim_cur) (void)::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace
}  // namespace platform::net
