#include "Platform/net/socket_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform::net {

namespace {

// An endpoint as the kernel's socket tables print it: the address words as they lie in memory,
// each as eight upper-case hexadecimal digits, then ':' and the port in four.
std::string tableForm(const sockaddr_storage& address) {
  char text[64] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::uint32_t word = 0;
    std::memcpy(&word, &v4.sin_addr, sizeof word);
    std::snprintf(text, sizeof text, "%08X:%04X", word, ntohs(v4.sin_port));
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4] = {};
    std::memcpy(words, &v6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(v6.sin6_port));
  }
  return text;
}

}  // namespace

std::optional<uid_t> localPeerOwner(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t ownLength = sizeof own, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return std::nullopt;
  }
  if (own.ss_family != peer.ss_family || (own.ss_family != AF_INET && own.ss_family != AF_INET6)) return std::nullopt;
  // The other end's socket lists our end as its remote one.
  const std::string theirLocal = tableForm(peer);
  const std::string theirRemote = tableForm(own);
  std::ifstream table(own.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local == theirLocal && remote == theirRemote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::string connectionSource(const std::string& address, std::optional<uid_t> owner) {
  if (!owner) return address;
  return address + " uid " + std::to_string(*owner);
}

}  // namespace platform::net
