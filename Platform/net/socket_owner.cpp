#include "Platform/net/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "Platform/fs/unique_fd.h"

namespace platform::net {

namespace {

// One end of a connection: its address in IPv6 form (IPv4 as IPv4-mapped) and its port in
// network byte order, so that ends of either family compare alike.
struct End {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const End&) const = default;
};

std::optional<End> endOf(const sockaddr_storage& socketAddress) {
  End end;
  if (socketAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
    end.address[10] = end.address[11] = 0xFF;
    std::memcpy(&end.address[12], &v4.sin_addr, 4);
    end.port = v4.sin_port;
  } else if (socketAddress.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
    std::memcpy(end.address.data(), &v6.sin6_addr, 16);
    end.port = v6.sin6_port;
  } else {
    return std::nullopt;
  }
  return end;
}

// An end as sock_diag words it for a socket of `family`.
End endOf(std::uint8_t family, const __be32 (&words)[4], __be16 port) {
  End end;
  if (family == AF_INET) {
    end.address[10] = end.address[11] = 0xFF;
    std::memcpy(&end.address[12], &words[0], 4);
  } else {
    std::memcpy(end.address.data(), words, 16);
  }
  end.port = port;
  return end;
}

bool mapped(const End& end) {
  static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(end.address.data(), prefix, sizeof prefix) == 0;
}

void place(const End& end, bool asIPv4, __be32 (&words)[4], __be16& port) {
  if (asIPv4)
    std::memcpy(&words[0], &end.address[12], 4);
  else
    std::memcpy(words, end.address.data(), 16);
  port = end.port;
}

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

}  // namespace

std::optional<uid_t> localPeerOwner(int fd) {
  sockaddr_storage ownAddress{}, peerAddress{};
  socklen_t ownLength = sizeof ownAddress, peerLength = sizeof peerAddress;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ownAddress), &ownLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0) {
    return std::nullopt;
  }
  const auto own = endOf(ownAddress);
  const auto peer = endOf(peerAddress);
  if (!own || !peer) return std::nullopt;
  // Both ends of an IPv4 connection that reached an IPv6 socket are IPv4-mapped; the kernel
  // finds the other end under IPv4, whichever family its socket has.
  const bool asIPv4 = mapped(*own) && mapped(*peer);
  if (mapped(*own) != mapped(*peer)) return std::nullopt;

  // The other end's socket has our peer's end as its own and ours as its remote one.
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = asIPv4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  place(*peer, asIPv4, request.body.id.idiag_src, request.body.id.idiag_sport);
  place(*own, asIPv4, request.body.id.idiag_dst, request.body.id.idiag_dport);
  if (!asIPv4) request.body.id.idiag_if = reinterpret_cast<const sockaddr_in6&>(peerAddress).sin6_scope_id;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  fs::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    return std::nullopt;
  }
  // The kernel answers an exact lookup while it takes the request, so the answer is queued
  // before sendto returns: nothing to wait for.
  alignas(nlmsghdr) std::uint8_t reply[1024];
  sockaddr_nl sender{};
  socklen_t senderLength = sizeof sender;
  const ssize_t length =
      ::recvfrom(diag.get(), reply, sizeof reply, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (length <= 0 || sender.nl_pid != 0) return std::nullopt;
  const auto* message = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(message, static_cast<std::size_t>(length)) || message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      message->nlmsg_seq != request.header.nlmsg_seq || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;  // NLMSG_ERROR: no such socket
  }
  const auto* found = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(message));
  // A lookup with no connected socket of that 4-tuple falls back to a listener on the port;
  // and a socket its process has let go of (closed, in time-wait) reports no inode and no
  // owner of its own.
  if (endOf(found->idiag_family, found->id.idiag_src, found->id.idiag_sport) != *peer ||
      endOf(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport) != *own || found->idiag_inode == 0) {
    return std::nullopt;
  }
  return static_cast<uid_t>(found->idiag_uid);
}

std::string connectionSource(const std::string& address, std::optional<uid_t> owner) {
  if (owner) return "uid " + std::to_string(*owner);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    if (::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text) == nullptr) return address;
    return text;
  }
  std::memset(&v6.s6_addr[8], 0, 8);
  if (::inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) return address;
  return std::string(text) + "/64";
}

}  // namespace platform::net
