// Every bound of a multipeer link in one place: how large a frame may be, how many links may
// wait for their handshake, how long a handshake and an invitation may take, and how many
// bytes of a named stream may be in flight before its writer gets 0.
#pragma once

#include <chrono>
#include <cstddef>

namespace platform::multipeer {

struct LinkLimits {
  // The largest frame body on the wire (the sealed box included); a longer length prefix
  // closes the link before any of the body is read.
  std::size_t maximumFrameBytes = 256 * 1024;
  // Links an advertiser accepted whose invitation is not yet decided (the handshake
  // included). Past this bound the longest silent link (one whose peer has sent nothing yet)
  // of the source holding the most silent links gives way to a newcomer; when no link is
  // silent, a source holding two links more than the newcomer's gives up its longest pending
  // one; a link whose invitation waits for the application's decision never gives way, and
  // when nothing may the newcomer is refused (Platform/net/pending_room.h). Links of decided
  // invitations do not count.
  std::size_t maximumPendingLinks = 16;
  // Of those, the links one source may hold (a source is the local user owning the peer's
  // socket when it is on this machine, or all local peers whose owner cannot be named, else
  // the peer's IPv6 /64 or IPv4 address); a newcomer past it displaces the source's own
  // longest silent link, or is refused when it has none.
  std::size_t maximumPendingLinksPerSource = 4;
  // Invitations of one source waiting for the application's decision at once; a further one
  // is declined without reaching the application, so one source cannot crowd out the others.
  std::size_t maximumUndecidedInvitationsPerSource = 1;
  // A link whose handshake has not completed in this time is closed.
  std::chrono::milliseconds handshakeTime{5000};
  // A link an advertiser accepted that has not brought its invitation in this time (the
  // handshake included) is closed; an invitation then has its own expiry, below.
  std::chrono::milliseconds invitationArrivalTime{5000};
  // An invitation nobody answers expires with its link after its own timeout, capped here.
  std::chrono::milliseconds maximumInvitationTime{120'000};
  // Bytes of one named stream sent but not yet read by the other side.
  std::size_t streamWindowBytes = 64 * 1024;
};

}  // namespace platform::multipeer
