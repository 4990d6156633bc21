#include "Platform/net/pending_room.h"

#include <algorithm>

namespace platform::net {

namespace {

bool silent(const PendingPlace& place) { return !place.begun && !place.held; }

template <class Which>
std::size_t countOf(std::span<const PendingPlace> pending, std::string_view source, Which which) {
  return static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), [&](const PendingPlace& place) {
    return place.source == source && which(place);
  }));
}

RoomChoice displace(std::size_t victim) { return RoomChoice{RoomChoice::Kind::displace, victim}; }

constexpr RoomChoice refuse{RoomChoice::Kind::refuse, 0};

}  // namespace

RoomChoice chooseRoom(std::span<const PendingPlace> pending, std::string_view source, std::size_t maximumPending,
                      std::size_t maximumPerSource) {
  maximumPending = std::max<std::size_t>(maximumPending, 1);
  maximumPerSource = std::max<std::size_t>(maximumPerSource, 1);
  const auto any = [](const PendingPlace&) { return true; };
  const std::size_t ofSource = countOf(pending, source, any);
  if (ofSource >= maximumPerSource) {
    // The source has its share: its own longest silent connection gives way, which also frees
    // a place in a full table.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (silent(pending[i]) && pending[i].source == source) return displace(i);
    }
    return refuse;
  }
  if (pending.size() < maximumPending) return RoomChoice{};
  // In order of arrival: the first connection met of a source is its longest pending of its
  // kind, and of sources holding as many, the one met first has the longest pending of all.
  std::size_t most = 0;
  std::size_t victim = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!silent(pending[i])) continue;
    const std::size_t silentOfSource = countOf(pending, pending[i].source, silent);
    if (silentOfSource > most) {
      most = silentOfSource;
      victim = i;
    }
  }
  if (most > 0) return displace(victim);
  // Nothing silent: a source holding two places more than the newcomer's gives one up.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i].held) continue;
    const std::size_t places = countOf(pending, pending[i].source, any);
    if (places >= ofSource + 2 && places > most) {
      most = places;
      victim = i;
    }
  }
  return most > 0 ? displace(victim) : refuse;
}

}  // namespace platform::net
