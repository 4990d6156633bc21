// Which connection gives way when a listener's table of connections still in their handshake
// is full, or when a newcomer's source already holds its share of it. Anyone who reaches the
// listener can open connections that need nothing until their handshake times out, so:
// - a source (socket_owner.h) holds at most its share, and a newcomer past it takes the place
//   of its own source's longest silent connection, or is refused when all of them have begun;
// - in a full table silent connections (whose peer has sent nothing yet) give way first, among
//   themselves: the source holding the most silent ones first and, within it or among sources
//   holding as many, the longest silent one. So many sources of one silent connection each
//   cannot push out a peer whose first bytes are arriving, however fast they reconnect;
// - only when no connection is silent, a source holding at least two places more than the
//   newcomer's gives way (the source holding the most first, its longest pending connection),
//   so that a few sources whose connections merely said something cannot keep a source that
//   holds nothing out. A connection whose source holds no more than one place above the
//   newcomer's never gives way to it, nor does a held one (a multipeer invitation waiting for
//   the application): the newcomer is refused instead.
//
//   std::vector<PendingPlace> places;   // in order of arrival, the oldest first
//   for (auto& c : pending) places.push_back({c.source(), c.peerHasSent()});
//   RoomChoice choice = chooseRoom(places, newcomer.source(), 16, 4);
//   if (choice.kind == RoomChoice::Kind::displace) close(pending[choice.victim]);
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform::net {

// One connection of the table, as the choice sees it.
struct PendingPlace {
  // The source it counts toward.
  std::string_view source;
  // Its peer has sent its first bytes: read already, or waiting in the socket unread.
  bool begun = false;
  // It never gives way (it has begun, and waits on something other than its peer).
  bool held = false;
};

struct RoomChoice {
  enum class Kind {
    admit,     // there is room: nothing gives way
    displace,  // `victim` gives way, then the newcomer takes its place
    refuse,    // nothing may give way: the newcomer is refused
  };
  Kind kind = Kind::admit;
  // For displace: the index of the connection that gives way in the table handed in.
  std::size_t victim = 0;
  bool operator==(const RoomChoice&) const = default;
};

// What makes room for a newcomer of `source` (which has sent nothing yet) in `pending`, given
// in order of arrival, with at most `maximumPending` connections in all and `maximumPerSource`
// of one source (each taken as at least 1).
RoomChoice chooseRoom(std::span<const PendingPlace> pending, std::string_view source, std::size_t maximumPending,
                      std::size_t maximumPerSource);

}  // namespace platform::net
