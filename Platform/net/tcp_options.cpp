#include "Platform/net/tcp_options.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform::net {

namespace {

// DSCP AF21 in the upper six bits of the traffic-class byte.
constexpr int responsiveDataTos = 18 << 2;

void setInt(int fd, int level, int name, int value) { (void)::setsockopt(fd, level, name, &value, sizeof value); }

int getInt(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

int family(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return AF_UNSPEC;
  return address.ss_family;
}

}  // namespace

void applyTcpOptions(int fd, const TcpOptions& options) {
  setInt(fd, IPPROTO_TCP, TCP_NODELAY, options.noDelay ? 1 : 0);
  setInt(fd, SOL_SOCKET, SO_KEEPALIVE, options.keepAlive ? 1 : 0);
  if (options.keepAlive) {
    setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds);
    setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds);
    setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount);
  }
  if (options.responsiveData) {
    if (family(fd) == AF_INET6) {
      setInt(fd, IPPROTO_IPV6, IPV6_TCLASS, responsiveDataTos);
    } else {
      setInt(fd, IPPROTO_IP, IP_TOS, responsiveDataTos);
    }
  }
}

TcpOptions readTcpOptions(int fd) {
  TcpOptions options;
  options.noDelay = getInt(fd, IPPROTO_TCP, TCP_NODELAY) > 0;
  options.keepAlive = getInt(fd, SOL_SOCKET, SO_KEEPALIVE) > 0;
  options.keepAliveIdleSeconds = getInt(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  options.keepAliveIntervalSeconds = getInt(fd, IPPROTO_TCP, TCP_KEEPINTVL);
  options.keepAliveCount = getInt(fd, IPPROTO_TCP, TCP_KEEPCNT);
  const int tos = family(fd) == AF_INET6 ? getInt(fd, IPPROTO_IPV6, IPV6_TCLASS) : getInt(fd, IPPROTO_IP, IP_TOS);
  options.responsiveData = (tos & 0xFC) == responsiveDataTos;
  return options;
}

}  // namespace platform::net
