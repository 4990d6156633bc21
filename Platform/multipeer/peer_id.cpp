#include "Platform/multipeer/peer_id.h"

#include <atomic>

#include "Support/text/graphemes.h"

namespace platform::multipeer {

namespace {
std::atomic<std::uint64_t> nextIdentity{1};
}

MCPeerID::MCPeerID(std::string displayName)
    : identity_(std::make_shared<const Identity>(
          Identity{std::move(displayName), nextIdentity.fetch_add(1, std::memory_order_relaxed)})) {}

std::string fittingDisplayName(std::string_view name) {
    if (name.size() <= MCPeerID::maximumDisplayNameBytes) return std::string(name);
    // Characters are cut from the end until the bytes fit; prefixCharacters never splits one.
    std::size_t characters = support::text::characterCount(name);
    std::string_view fitting = name;
    while (fitting.size() > MCPeerID::maximumDisplayNameBytes && characters > 0) {
        --characters;
        fitting = support::text::prefixCharacters(name, characters);
    }
    return std::string(fitting);
}

}  // namespace platform::multipeer
