#include "Platform/net/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "Platform/fs/unique_fd.h"

namespace platform::net {

namespace {

// Devices asked about past the first lookup at most: a host has a handful; one with thousands
// (made by root) must not make every local connection cost thousands of lookups.
constexpr std::size_t mostDevicesAsked = 64;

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

// 127.0.0.0/8 (IPv4-mapped) or ::1: this host's whatever the routes say.
bool loopback(const End& end) {
  static constexpr std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return mapped(end) ? end.address[12] == 127 : end.address == one;
}

void place(const End& end, bool asIPv4, __be32 (&words)[4], __be16& port) {
  if (asIPv4)
    std::memcpy(&words[0], &end.address[12], 4);
  else
    std::memcpy(words, end.address.data(), 16);
  port = end.port;
}

// A netlink socket whose requests the kernel answers while it takes them, so each answer is
// queued before sendto returns: nothing to wait for.
class Netlink {
 public:
  explicit Netlink(int protocol) : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol)) {}
  bool open() const { return fd_.valid(); }

  // Sends `request` (nlmsg_len set) and reads its answer into `reply`: the answer's message,
  // or null when there is none (no socket, a short or foreign answer).
  nlmsghdr* ask(nlmsghdr& request, std::span<std::uint8_t> reply) {
    if (!fd_) return nullptr;
    request.nlmsg_seq = ++sequence_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_.get(), &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(request.nlmsg_len)) {
      return nullptr;
    }
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t length = ::recvfrom(fd_.get(), reply.data(), reply.size(), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length <= 0 || sender.nl_pid != 0) return nullptr;
    auto* message = reinterpret_cast<nlmsghdr*>(reply.data());
    if (!NLMSG_OK(message, static_cast<std::size_t>(length)) || message->nlmsg_seq != sequence_) return nullptr;
    return message;
  }

 private:
  fs::UniqueFd fd_;
  std::uint32_t sequence_ = 0;
};

// What one exact lookup found at the other end.
struct Found {
  enum class Kind {
    nothing,  // no socket of these ends with this device
    letGo,    // the socket, no longer held by a process (closed, in time-wait)
    held,     // the socket, held: `owner` owns it
  } kind = Kind::nothing;
  uid_t owner = 0;
};

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The socket whose own end is `peer` and whose remote end is `own`, asked with `device`: the
// kernel finds a socket bound to a device only when asked with that device (an unbound one
// with any).
Found lookUp(Netlink& diag, const End& own, const End& peer, bool asIPv4, std::uint32_t device) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = asIPv4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  place(peer, asIPv4, request.body.id.idiag_src, request.body.id.idiag_sport);
  place(own, asIPv4, request.body.id.idiag_dst, request.body.id.idiag_dport);
  request.body.id.idiag_if = device;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  alignas(nlmsghdr) std::uint8_t reply[2048];
  const nlmsghdr* message = diag.ask(request.header, reply);
  if (message == nullptr || message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return {};  // NLMSG_ERROR: no such socket
  }
  const auto* found = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(message));
  // A lookup with no connected socket of that 4-tuple falls back to a listener on the port.
  if (endOf(found->idiag_family, found->id.idiag_src, found->id.idiag_sport) != peer ||
      endOf(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport) != own) {
    return {};
  }
  // A socket its process has let go of (closed, in time-wait) reports no inode and no owner of
  // its own.
  if (found->idiag_inode == 0) return {Found::Kind::letGo, 0};
  return {Found::Kind::held, static_cast<uid_t>(found->idiag_uid)};
}

// Where this host's routes send `peer`: whether the address is this host's own, and the device
// the route names (loopback for every local address, as local traffic goes through it).
struct Route {
  bool local = false;
  std::uint32_t device = 0;
};

std::optional<Route> routeTo(const End& peer, bool asIPv4, std::uint32_t scope) {
  Netlink routes(NETLINK_ROUTE);
  if (!routes.open()) return std::nullopt;
  struct {
    nlmsghdr header;
    rtmsg body;
    alignas(NLMSG_ALIGNTO) std::uint8_t attributes[RTA_SPACE(16) + RTA_SPACE(sizeof(std::uint32_t))];
  } request{};
  static_assert(offsetof(decltype(request), attributes) == NLMSG_LENGTH(sizeof(rtmsg)));
  const std::size_t addressLength = asIPv4 ? 4 : 16;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.rtm_family = asIPv4 ? AF_INET : AF_INET6;
  request.body.rtm_dst_len = static_cast<unsigned char>(addressLength * 8);
  auto* destination = reinterpret_cast<rtattr*>(request.attributes);
  destination->rta_type = RTA_DST;
  destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(addressLength));
  std::memcpy(RTA_DATA(destination), asIPv4 ? &peer.address[12] : peer.address.data(), addressLength);
  std::size_t used = RTA_SPACE(addressLength);
  if (scope != 0) {
    auto* device = reinterpret_cast<rtattr*>(request.attributes + used);
    device->rta_type = RTA_OIF;
    device->rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof scope));
    std::memcpy(RTA_DATA(device), &scope, sizeof scope);
    used += RTA_SPACE(sizeof scope);
  }
  request.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(rtmsg)) + used);
  alignas(nlmsghdr) std::uint8_t reply[4096];
  nlmsghdr* message = routes.ask(request.header, reply);
  if (message == nullptr || message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return std::nullopt;  // NLMSG_ERROR: no route
  }
  auto* found = static_cast<rtmsg*>(NLMSG_DATA(message));
  Route route;
  route.local = found->rtm_type == RTN_LOCAL;
  int left = static_cast<int>(RTM_PAYLOAD(message));
  for (rtattr* attribute = RTM_RTA(found); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
      std::memcpy(&route.device, RTA_DATA(attribute), sizeof(std::uint32_t));
  }
  return route;
}

// This host's devices, at most mostDevicesAsked of them.
std::vector<std::uint32_t> deviceIndexes() {
  std::vector<std::uint32_t> indexes;
  struct if_nameindex* devices = ::if_nameindex();
  if (devices == nullptr) return indexes;
  for (const struct if_nameindex* device = devices; device->if_index != 0 && indexes.size() < mostDevicesAsked;
       ++device)
    indexes.push_back(device->if_index);
  ::if_freenameindex(devices);
  return indexes;
}

}  // namespace

PeerOrigin peerOrigin(int fd) {
  sockaddr_storage ownAddress{}, peerAddress{};
  socklen_t ownLength = sizeof ownAddress, peerLength = sizeof peerAddress;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ownAddress), &ownLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0) {
    return {};
  }
  const auto own = endOf(ownAddress);
  const auto peer = endOf(peerAddress);
  if (!own || !peer) return {};
  // Both ends of an IPv4 connection that reached an IPv6 socket are IPv4-mapped; the kernel
  // finds the other end under IPv4, whichever family its socket has.
  const bool asIPv4 = mapped(*own) && mapped(*peer);
  if (mapped(*own) != mapped(*peer)) return {};
  const std::uint32_t scope =
      asIPv4 ? 0 : static_cast<std::uint32_t>(reinterpret_cast<const sockaddr_in6&>(peerAddress).sin6_scope_id);

  // The other end's socket has our peer's end as its own and ours as its remote one.
  Netlink diag(NETLINK_SOCK_DIAG);
  Found found = lookUp(diag, *own, *peer, asIPv4, scope);
  if (found.kind == Found::Kind::nothing) {
    // A socket bound to a device hides from that lookup (as does one gone altogether), and only
    // a local one can be asked about again: a peer elsewhere has no socket here under any device.
    const std::optional<Route> route = routeTo(*peer, asIPv4, scope);
    if (!loopback(*peer) && !(route && route->local)) return {};
    std::vector<std::uint32_t> asked = {scope};
    const auto askWith = [&](std::uint32_t device) {
      if (std::find(asked.begin(), asked.end(), device) != asked.end()) return;
      asked.push_back(device);
      found = lookUp(diag, *own, *peer, asIPv4, device);
    };
    // The device the address's route names first (loopback, through which every local
    // connection arrives), then every other one.
    if (route && route->device != 0) askWith(route->device);
    if (found.kind == Found::Kind::nothing) {
      for (const std::uint32_t device : deviceIndexes()) {
        askWith(device);
        if (found.kind != Found::Kind::nothing) break;
      }
    }
    if (found.kind != Found::Kind::held) return PeerOrigin{true, std::nullopt};
  }
  // A socket of this network namespace has the peer's address as its own: the address is local.
  if (found.kind == Found::Kind::letGo) return PeerOrigin{true, std::nullopt};
  return PeerOrigin{true, found.owner};
}

std::string connectionSource(const std::string& address, const PeerOrigin& origin) {
  if (origin.owner) return "uid " + std::to_string(*origin.owner);
  if (origin.local) return std::string(unknownLocalSource);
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
