// A peer as the peer-to-peer layers name it: a display name plus an identity of its own.
// Two peer IDs are equal only when they are copies of the same creation; two peers made from
// the same display name are different peers. Copies are cheap and share the identity.
//
//   MCPeerID a("Ada's Mac"), b("Ada's Mac");
//   a == a;  // true        a == b;  // false        a.displayName() == b.displayName();  // true
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::multipeer {

class MCPeerID {
public:
    // Display names longer than this many UTF-8 bytes cannot name a peer on the platform;
    // callers that take names from outside cut them first (see fittingDisplayName).
    static constexpr std::size_t maximumDisplayNameBytes = 63;

    explicit MCPeerID(std::string displayName);

    const std::string& displayName() const noexcept { return identity_->displayName; }
    // The identity shared by all copies, unique within the process.
    std::uint64_t identity() const noexcept { return identity_->number; }

    friend bool operator==(const MCPeerID& a, const MCPeerID& b) noexcept { return a.identity_ == b.identity_; }

private:
    struct Identity {
        std::string displayName;
        std::uint64_t number;
    };
    std::shared_ptr<const Identity> identity_;
};

// The longest prefix of `name` that fits maximumDisplayNameBytes without splitting a
// user-perceived character.
std::string fittingDisplayName(std::string_view name);

}  // namespace platform::multipeer

template <>
struct std::hash<platform::multipeer::MCPeerID> {
    std::size_t operator()(const platform::multipeer::MCPeerID& peer) const noexcept {
        return std::hash<std::uint64_t>{}(peer.identity());
    }
};
