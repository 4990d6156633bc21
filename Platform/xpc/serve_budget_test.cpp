/*
 * Drives a ServeBudget the way a server would, over real socket pairs, and checks who is admitted,
 * closed, refused or made to wait. A connection gets a Ticket from budget.admit(). The ticket then
 * carries one frame at a time through frameStarted, admit, reserve and either frameEnded or
 * frameRead, and frameRead hands the bytes to a FrameHold until release(). Connections, frames in
 * progress and buffered bytes are limited per peer and in total, and usage() exposes the counts.
 * Calls that may block run in std::async, so that the test thread can make the room, stop the
 * budget or hang up.
 */
#include "Platform/xpc/serve_budget.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace platform::xpc {
namespace {

// One served connection's server side, with the client end kept so that the socket stays up.
struct Link {
  // The writer gets ends[0] and the test keeps ends[1]. If the kept end were closed, writes would
  // fail for that reason too, and closed() could not tell this from the budget's doing.
  Link() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    writer = std::make_shared<detail::ConnectionWriter>(ends[0]);
    client = ends[1];
  }
  ~Link() { ::close(client); }
  // Whether the budget closed the connection: its writes are dropped.
  bool closed() const { return !writer->write("x", {}).ok(); }
  // A connection with no frame started counts as at work until this is set, and only then may it
  // be closed to make way for a newcomer.
  void idle() const { writer->setAwaitingFrame(true); }

  std::shared_ptr<detail::ConnectionWriter> writer;
  // Tests that hang up early set this back to -1, so that the destructor's close fails harmlessly
  // instead of closing a descriptor number that has been reused.
  int client = -1;
};

// Peers are just numbers handed to admit(); no process with these ids has to exist.
constexpr pid_t kGreedy = 100;
constexpr pid_t kOther = 200;

// Each per-peer limit is below its total (3 of 4, 2 of 3, 12 of 16), so one peer can reach its
// share while the total still has room. roomWait keeps its default.
ServeLimits small() {
  ServeLimits limits;
  limits.connections = 4;
  limits.connectionsPerPeer = 3;
  limits.framesInProgress = 3;
  limits.framesInProgressPerPeer = 2;
  limits.bytesBuffered = 16;
  limits.bytesBufferedPerPeer = 12;
  return limits;
}

TEST(ServeBudget, AFullBudgetClosesTheLongestHoldingConnectionOfThePeerHoldingMost) {
  // The per-peer limits rise to 4 so that only the total of 4 connections can be hit: the greedy
  // peer has three connections and the other peer one before the newcomer.
  ServeLimits limits = small();
  limits.connectionsPerPeer = 4;
  limits.framesInProgressPerPeer = 4;
  limits.framesInProgress = 4;
  ServeBudget budget(limits);
  Link links[5];
  // The tickets are kept because a destroyed ticket gives its slot back, which would make room
  // without closing a connection.
  std::vector<ServeBudget::Ticket> tickets;
  // The other peer's connection has sat idle longest of all, yet the greedy peer holds more.
  tickets.push_back(*budget.admit(links[0].writer, kOther));
  links[0].idle();
  for (int i = 1; i <= 3; ++i) {
    tickets.push_back(*budget.admit(links[i].writer, kGreedy));
    ASSERT_TRUE(tickets.back().frameStarted());
  }
  std::optional<ServeBudget::Ticket> newcomer = budget.admit(links[4].writer, kOther);
  ASSERT_TRUE(newcomer.has_value());
  EXPECT_TRUE(links[1].closed()) << "the greedy peer's oldest frame in progress holds its slot longest";
  for (int i : {0, 2, 3, 4}) EXPECT_FALSE(links[i].closed()) << i;
  // Five were admitted and one closed, which leaves 4 connections and 3 - 1 = 2 frames. The closed
  // connection's ticket is still in the vector, so closing alone must free what it counted.
  EXPECT_EQ(budget.usage().connections, 4u);
  EXPECT_EQ(budget.usage().framesInProgress, 2u);
  EXPECT_EQ(budget.usage().closedToMakeRoom, 1u);
}

TEST(ServeBudget, FramesInProgressStayWithinThePeerAndTotalBudgets) {
  ServeBudget budget(small());  // two frames per peer, three in all
  Link links[4];
  std::vector<ServeBudget::Ticket> tickets;
  const pid_t peers[] = {kGreedy, kGreedy, kGreedy, kOther};
  // This fills both the greedy peer's three connections and the total of four.
  for (int i = 0; i < 4; ++i) tickets.push_back(*budget.admit(links[i].writer, peers[i]));
  ASSERT_TRUE(tickets[0].frameStarted());
  ASSERT_TRUE(tickets[1].frameStarted());
  ASSERT_TRUE(tickets[2].frameStarted());  // the peer's third: its first goes
  EXPECT_TRUE(links[0].closed());
  ASSERT_TRUE(tickets[3].frameStarted());  // three in all
  EXPECT_FALSE(links[1].closed());
  EXPECT_EQ(budget.usage().framesInProgress, 3u);
  // A fifth connection fits the total of four because links[0] was closed above and no longer
  // counts. The greedy peer then has two frames in progress and the other peer one, so the next
  // frame is taken from the greedy peer.
  Link late;
  ServeBudget::Ticket fourth = *budget.admit(late.writer, kOther);
  ASSERT_TRUE(fourth.frameStarted());  // a fourth: the greedy peer's oldest goes
  EXPECT_TRUE(links[1].closed());
  EXPECT_FALSE(links[2].closed());
  EXPECT_FALSE(links[3].closed());
}

TEST(ServeBudget, APeerAtItsShareGetsNoMoreUnlessItsOwnConnectionsHold) {
  ServeBudget budget(small());
  Link links[4];
  std::vector<ServeBudget::Ticket> tickets;
  // Three connections reach the peer's share while the total of four has one slot left, so the
  // refusal below comes from the share alone.
  for (int i = 0; i < 3; ++i) tickets.push_back(*budget.admit(links[i].writer, kGreedy));
  // All three are at work (no frame, not idle): the fourth is refused, nobody is closed.
  EXPECT_FALSE(budget.admit(links[3].writer, kGreedy).has_value());
  // links[3] is checked too: a refused newcomer's writer stays open, so it can be offered again
  // below.
  for (const Link& link : links) EXPECT_FALSE(link.closed());
  // Once one sits idle, it makes way for the peer's newcomer.
  links[1].idle();
  EXPECT_TRUE(budget.admit(links[3].writer, kGreedy).has_value());
  EXPECT_TRUE(links[1].closed());
  EXPECT_FALSE(links[0].closed());
}

TEST(ServeBudget, BufferedBytesStayWithinThePeerAndTotalBudgets) {
  ServeBudget budget(small());
  Link links[3];
  ServeBudget::Ticket first = *budget.admit(links[0].writer, kGreedy);
  ServeBudget::Ticket second = *budget.admit(links[1].writer, kGreedy);
  ServeBudget::Ticket other = *budget.admit(links[2].writer, kOther);
  ASSERT_TRUE(first.frameStarted());
  ASSERT_TRUE(second.frameStarted());
  // reserve() counts bytes here without a preceding Ticket::admit(); the tests of waiting frames
  // go through admit() first.
  ASSERT_TRUE(first.reserve(8));
  // 16 for the greedy peer, above its 12: its frame in progress the longest goes.
  ASSERT_TRUE(second.reserve(8));
  EXPECT_TRUE(links[0].closed());
  EXPECT_FALSE(first.reserve(1)) << "a closed connection gets no more";
  ASSERT_TRUE(second.reserve(4));  // 12: at the peer's budget
  ASSERT_TRUE(other.frameStarted());
  // 12 + 6 is above the total of 16: the peer holding most gives way, not the one asking.
  ASSERT_TRUE(other.reserve(6));
  // The second connection's 12 bytes leave with it, so 12 + 6 = 18 never stands: 6 remain, and the
  // recorded peak stays within 16 because room is made before the new bytes are counted.
  EXPECT_TRUE(links[1].closed());
  EXPECT_EQ(budget.usage().bytesBuffered, 6u);
  EXPECT_LE(budget.usage().peakBytesBuffered, 16u);
  // A frame read whole gives its bytes back.
  other.frameEnded();
  EXPECT_EQ(budget.usage().bytesBuffered, 0u);
  EXPECT_EQ(budget.usage().framesInProgress, 0u);
}

TEST(ServeBudget, ANewcomerWaitsWhileEverySlotIsAtWorkAndStopEndsTheWait) {
  ServeLimits limits = small();
  limits.connections = 1;
  ServeBudget budget(limits);
  Link busy, waiting, late;
  // This connection has no frame and is not idle, so it cannot be closed to make way, and it fills
  // the only slot.
  std::optional<ServeBudget::Ticket> working = budget.admit(busy.writer, kGreedy);
  // Whether this admit runs before or after the reset below, it must end with the slot, so the
  // test need not wait until it blocks.
  auto admitted = std::async(std::launch::async, [&] { return budget.admit(waiting.writer, kOther); });
  // Released: the waiting newcomer takes the slot.
  working.reset();
  std::optional<ServeBudget::Ticket> taken = admitted.get();
  EXPECT_TRUE(taken.has_value());
  // The taken ticket still fills the slot. The late admit is refused both when stop() wakes it and
  // when it starts after stop().
  auto stopped = std::async(std::launch::async, [&] { return budget.admit(late.writer, kOther).has_value(); });
  budget.stop();
  EXPECT_FALSE(stopped.get());
}

// Waits (boundedly) until `count` connections wait for room.
bool waitersReach(const ServeBudget& budget, std::size_t count) {
  for (int round = 0; round < 2000; ++round) {
    if (budget.usage().waitingForRoom == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A frame read whole by `ticket`: started, admitted, its body reserved, handed on.
FrameHold readFrame(ServeBudget::Ticket& ticket, std::size_t frameBytes) {
  EXPECT_TRUE(ticket.frameStarted());
  EXPECT_TRUE(ticket.admit(frameBytes));
  EXPECT_TRUE(ticket.reserve(frameBytes));
  return ticket.frameRead();
}

constexpr std::size_t kCall = ServeBudget::kCallAllowance;

TEST(ServeBudget, ACallHoldsItsFrameUntilItsHoldGoesAndFurtherFramesWaitForRoom) {
  struct Case {
    const char* name;
    std::size_t perPeer;
    std::size_t total;
    pid_t second;  // the peer of the frame that waits
    pid_t holder;  // whose calls fill the room it waits for
  };
  const std::size_t frame = 2000;  // a call holds frame + kCall
  // Two calls need 2 * (2000 + kCall) bytes and the tight limit is one byte less, so the first
  // fits and the second must wait. The other limit is set to 1 MiB to keep it out of the way.
  for (const Case& c : {Case{"its peer's share", 2 * (frame + kCall) - 1, 1 << 20, kGreedy, kGreedy},
                        Case{"the total", 1 << 20, 2 * (frame + kCall) - 1, kOther, kGreedy}}) {
    SCOPED_TRACE(c.name);
    ServeLimits limits = small();
    limits.bytesBufferedPerPeer = c.perPeer;
    limits.bytesBuffered = c.total;
    ServeBudget budget(limits);
    Link first, second;
    ServeBudget::Ticket holderTicket = *budget.admit(first.writer, c.holder);
    ServeBudget::Ticket waiterTicket = *budget.admit(second.writer, c.second);
    FrameHold call = readFrame(holderTicket, frame);
    EXPECT_EQ(budget.usage().bytesHeldByCalls, frame + kCall) << "the frame's bytes stay with its call";
    EXPECT_EQ(budget.usage().bytesBuffered, frame + kCall);
    // The frame stops counting as in progress once it is read, although its bytes still count as
    // buffered.
    EXPECT_EQ(budget.usage().framesInProgress, 0u);

    ASSERT_TRUE(waiterTicket.frameStarted());
    auto admitted = std::async(std::launch::async, [&] { return waiterTicket.admit(frame); });
    ASSERT_TRUE(waitersReach(budget, 1));
    EXPECT_FALSE(first.closed()) << "held calls are waited for, never closed";
    EXPECT_FALSE(second.closed());
    call.release();  // the reply is written
    EXPECT_TRUE(admitted.get());
    EXPECT_EQ(budget.usage().waitingForRoom, 0u);
    // The waiter is now admitted, but its frame has not been read, so no call holds bytes.
    EXPECT_EQ(budget.usage().bytesHeldByCalls, 0u);
    call.release();  // once only
    EXPECT_EQ(budget.usage().bytesHeldByCalls, 0u);
  }
}

TEST(ServeBudget, TinyCallsAreBoundedByTheirAllowanceAndAFrameGoesWhenNothingIsHeld) {
  ServeLimits limits = small();
  // Three calls of 10 + kCall bytes fill the share exactly. Counted by their bodies alone they
  // would take 30 bytes and the fourth would not have to wait.
  limits.bytesBufferedPerPeer = 3 * (10 + kCall);
  limits.bytesBuffered = 1 << 20;
  ServeBudget budget(limits);
  Link link;
  ServeBudget::Ticket ticket = *budget.admit(link.writer, kGreedy);
  std::vector<FrameHold> calls;
  // One ticket can have several calls outstanding, since each frameRead ends its frame and leaves
  // only the hold.
  for (int i = 0; i < 3; ++i) calls.push_back(readFrame(ticket, 10));
  ASSERT_TRUE(ticket.frameStarted());
  auto fourth = std::async(std::launch::async, [&] { return ticket.admit(10); });
  ASSERT_TRUE(waitersReach(budget, 1)) << "a fourth tiny call does not fit the share";
  calls.front().release();
  EXPECT_TRUE(fourth.get());
  // The fourth frame is given up and the remaining holds dropped, so that the share is empty for
  // the oversized frame.
  ticket.frameEnded();
  calls.clear();

  // Larger than the whole share, and still read: nothing held could ever make room for it.
  ASSERT_TRUE(ticket.frameStarted());
  EXPECT_TRUE(ticket.admit(limits.bytesBufferedPerPeer * 4));
}

TEST(ServeBudget, AWaitForRoomEndsRefusedWhenTheBudgetStopsAndAHoldOutlivesTheBudget) {
  ServeLimits limits = small();
  // The call below counts 3 * kCall for its frame and kCall as its allowance, which fills this
  // share exactly, so the next frame has to wait.
  limits.bytesBufferedPerPeer = 4 * kCall;
  limits.bytesBuffered = 1 << 20;
  auto budget = std::make_unique<ServeBudget>(limits);
  Link link;
  // Declared outside the block so that the hold outlives both the ticket, which goes at the end of
  // the block, and the budget.
  FrameHold call;
  {
    ServeBudget::Ticket ticket = *budget->admit(link.writer, kGreedy);
    call = readFrame(ticket, 3 * kCall);
    ASSERT_TRUE(ticket.frameStarted());
    auto admitted = std::async(std::launch::async, [&] { return ticket.admit(3 * kCall); });
    ASSERT_TRUE(waitersReach(*budget, 1));
    budget->stop();
    EXPECT_FALSE(admitted.get());
  }
  // The release after this must cope with a budget that no longer exists.
  budget.reset();  // the call is still at work when its listener goes
  call.release();
}

TEST(ServeBudget, AFrameWaitsWhileFramesAdmittedBeforeItAreStillArriving) {
  struct Case {
    const char* name;
    pid_t second;    // the peer of the frame that waits
    bool readWhole;  // the first frame is read whole and its call answered, or given up
  };
  const std::size_t frame = 2000;  // admitted for frame + kCall
  const Case cases[] = {
      {"the peer's share, its first call answered", kGreedy, true},
      {"the peer's share, its first frame given up", kGreedy, false},
      {"the total, the first call answered", kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeLimits limits = small();
    // One limit is a byte short of two frames with their allowances and the other is 1 MiB, so
    // each case waits on the budget it names.
    limits.bytesBufferedPerPeer = c.second == kGreedy ? 2 * (frame + kCall) - 1 : 1 << 20;
    limits.bytesBuffered = c.second == kGreedy ? 1 << 20 : 2 * (frame + kCall) - 1;
    ServeBudget budget(limits);
    Link first, second;
    ServeBudget::Ticket firstTicket = *budget.admit(first.writer, kGreedy);
    ServeBudget::Ticket secondTicket = *budget.admit(second.writer, c.second);
    ASSERT_TRUE(firstTicket.frameStarted());
    ASSERT_TRUE(firstTicket.admit(frame));
    EXPECT_EQ(budget.usage().bytesAdmitted, frame + kCall);
    EXPECT_EQ(budget.usage().bytesHeldByCalls, 0u) << "nothing is held by a call yet";

    ASSERT_TRUE(secondTicket.frameStarted());
    auto admitted = std::async(std::launch::async, [&] { return secondTicket.admit(frame); });
    ASSERT_TRUE(waitersReach(budget, 1)) << "a frame admitted and still arriving leaves no room";
    // The frame was already admitted for these bytes, so their arrival closes neither its own
    // connection nor the waiting one.
    ASSERT_TRUE(firstTicket.reserve(frame));
    EXPECT_FALSE(first.closed()) << "the admitted frame arrives whole";
    FrameHold call;
    // Reading the frame only moves its bytes from admitted to held, so the waiter stays until the
    // call is released. Giving the frame up frees them at once.
    if (c.readWhole) {
      call = firstTicket.frameRead();
      EXPECT_EQ(budget.usage().bytesAdmitted, 0u);
      EXPECT_EQ(budget.usage().bytesHeldByCalls, frame + kCall);
      EXPECT_EQ(budget.usage().waitingForRoom, 1u) << "its call holds what the frame was admitted for";
      call.release();
    } else {
      firstTicket.frameEnded();
    }
    EXPECT_TRUE(admitted.get());
    // These are the second frame's bytes; the first frame's were freed by the release or by
    // frameEnded.
    EXPECT_EQ(budget.usage().bytesAdmitted, frame + kCall);
    secondTicket.frameEnded();
    EXPECT_EQ(budget.usage().bytesAdmitted, 0u);
    EXPECT_EQ(budget.usage().closedToMakeRoom, 0u);
  }
}

TEST(ServeBudget, AWaitForRoomEndsWhenThePeerHangsUpOrItsBoundPasses) {
  struct Case {
    const char* name;
    bool hangUp;
    std::chrono::steady_clock::duration roomWait;
  };
  // The bound of one hour leaves the hang-up as the only thing that can end the first wait. In the
  // second case, 300 ms leaves the 5 ms polling time to see the waiter before the bound passes.
  for (const Case& c : {Case{"the peer hangs up", true, std::chrono::hours(1)},
                        Case{"the wait's bound passes", false, std::chrono::milliseconds(300)}}) {
    SCOPED_TRACE(c.name);
    ServeLimits limits = small();
    limits.bytesBufferedPerPeer = 4 * kCall;
    limits.bytesBuffered = 1 << 20;
    limits.roomWait = c.roomWait;
    ServeBudget budget(limits);
    Link link;
    ServeBudget::Ticket ticket = *budget.admit(link.writer, kGreedy);
    FrameHold call = readFrame(ticket, 3 * kCall);
    ASSERT_TRUE(ticket.frameStarted());
    auto admitted = std::async(std::launch::async, [&] { return ticket.admit(3 * kCall); });
    ASSERT_TRUE(waitersReach(budget, 1));
    if (c.hangUp) {
      ::close(link.client);
      link.client = -1;
    }
    EXPECT_FALSE(admitted.get());
    EXPECT_EQ(budget.usage().waitingForRoom, 0u);
    // Checked only for the passed bound: after a hang-up the probe's write could fail because the
    // client end is gone.
    if (!c.hangUp) EXPECT_TRUE(link.closed()) << "a connection that waited too long is closed";
    EXPECT_EQ(budget.usage().bytesHeldByCalls, 4 * kCall) << "held calls are never taken back";
  }
}

TEST(ServeBudget, AWaitForASlotEndsWhenThePeerHangsUpOrItsBoundPasses) {
  struct Case {
    const char* name;
    bool hangUp;
    std::chrono::steady_clock::duration roomWait;
  };
  for (const Case& c : {Case{"the peer hangs up", true, std::chrono::hours(1)},
                        Case{"the wait's bound passes", false, std::chrono::milliseconds(300)}}) {
    SCOPED_TRACE(c.name);
    ServeLimits limits = small();
    limits.connections = 1;
    limits.roomWait = c.roomWait;
    ServeBudget budget(limits);
    Link busy, waiting;
    std::optional<ServeBudget::Ticket> working = budget.admit(busy.writer, kGreedy);
    ASSERT_TRUE(working.has_value());
    // The hang-up may come before this admit starts or while it waits, and both must end in a
    // refusal, so the test does not wait for the waiter to appear.
    auto admitted = std::async(std::launch::async, [&] { return budget.admit(waiting.writer, kOther).has_value(); });
    if (c.hangUp) {
      ::close(waiting.client);
      waiting.client = -1;
    }
    EXPECT_FALSE(admitted.get());
    // Only the busy connection counts; the refused newcomer leaves nothing behind in the count.
    EXPECT_EQ(budget.usage().connections, 1u) << "the slot at work is kept";
  }
}

}  // namespace
}  // namespace platform::xpc
