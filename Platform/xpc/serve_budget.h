// What the served connections of one listener may hold at once, per peer process and in
// total: serving slots, frames in progress (a frame whose first byte has arrived and whose
// last has not) and the bytes of frames, counted from a frame's first byte until its call's
// reply is written. The service serves one user only (the peer check refuses every other), so
// the total is also that user's budget.
//
// A frame whose length is known is admitted for its length and a fixed allowance for what
// serving its call costs besides (at most a share: a frame in progress that comes to hold more
// is closed); what it was admitted for stays counted while its body arrives and then, held for
// its call, until the reply is written (the hold the reader hands on with the frame). A
// connection reads no further frame body while its peer's admitted frames and calls, with that
// frame, would come to more than the peer's share of bytes, or everyone's to more than the
// total: it waits until frames complete and replies free room (a frame always goes when its
// peer, or everyone, holds nothing, so a body larger than a share is not stuck). So what frames
// and calls hold follows the budget however long they take; a client pipelining calls is slowed
// to the pace of their replies, and a second large call of a peer waits for the first: neither
// is closed for it. A connection waiting for room ends when its peer hangs up, and is closed
// once it has waited longer than the limits allow.
//
// When a budget is reached, room is made by closing a connection that merely holds: one idle
// between frames with no call pending, or one with a frame in progress. The victim is taken
// from the peer holding the most of the resource in question, and of that peer's connections
// the one that has held longest goes first; so a peer that spreads frames over every slot, or
// buffers large bodies, is cut back before anyone else, and a client sending a whole frame at
// once is not. A connection with a call at work holds no slot; when only such connections fill
// the slots a new one waits for a slot. Bytes held by calls are never taken back by closing a
// connection; they count when the bytes of frames in progress are weighed.
//
//   ServeBudget budget(limits);
//   std::optional<ServeBudget::Ticket> ticket = budget.admit(writer, peer.pid);
//   if (ticket) serveCalls(writer, interface, object, bounds, &*ticket);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/xpc/exported_object.h"
#include "Platform/xpc/frame_io.h"

namespace platform::xpc {

struct ServeLimits {
  std::size_t connections = 256;
  std::size_t connectionsPerPeer = 64;
  std::size_t framesInProgress = 64;
  std::size_t framesInProgressPerPeer = 16;
  // Bytes of frames in progress and of frames whose calls are unanswered: room for one largest
  // body per peer, and for a few at once in total.
  std::size_t bytesBuffered = std::size_t{256} << 20;
  std::size_t bytesBufferedPerPeer = std::size_t{96} << 20;
  // The longest a connection waits for room for a frame before it is closed, or for a serving
  // slot before it is refused one.
  std::chrono::steady_clock::duration roomWait = std::chrono::seconds(60);
};

// What the served connections hold right now, and the most bytes they held at once.
struct ServeUsage {
  std::size_t connections = 0;
  std::size_t framesInProgress = 0;
  std::size_t bytesBuffered = 0;  // in frames in progress and held by calls
  std::size_t bytesHeldByCalls = 0;
  std::size_t bytesAdmitted = 0;  // for frames in progress, once their length is known
  std::size_t peakBytesBuffered = 0;
  std::size_t closedToMakeRoom = 0;
  std::size_t waitingForRoom = 0;  // connections waiting to read a frame's body
};

class ServeBudget {
 public:
  // Held for each call besides its frame: its task, its reply handle and their allocations, so
  // that calls of tiny frames are bounded in number too.
  static constexpr std::size_t kCallAllowance = 1024;

  explicit ServeBudget(ServeLimits limits = {});
  ServeBudget(const ServeBudget&) = delete;
  ServeBudget& operator=(const ServeBudget&) = delete;

  // One admitted connection's share; handed to the connection's frame reader, which reports
  // each frame's start, asks for room for the frame once its length is known and before its
  // body buffer grows, and takes a hold for the frame read whole. A refusal means the
  // connection has been closed to make room (or the budget stopped). Releases everything it
  // holds when destroyed, except the holds handed out, which live on with their calls.
  class Ticket : public FrameAccount {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() override;

    bool frameStarted() override;
    bool admit(std::size_t frameBytes) override;
    bool reserve(std::size_t bytes) override;
    void frameEnded() override;
    FrameHold frameRead() override;

   private:
    friend class ServeBudget;
    Ticket(ServeBudget* budget, std::uint64_t id) : budget_(budget), id_(id) {}
    ServeBudget* budget_;
    std::uint64_t id_;
  };

  // A serving slot for a connection of peer `peer`, closing a holding connection when a
  // budget is full. Nothing when the peer already has its share of connections, none of them
  // holding, once stop() has run, or when the peer hangs up or roomWait passes while every slot
  // is at work (it waits then).
  std::optional<Ticket> admit(const std::shared_ptr<detail::ConnectionWriter>& writer, pid_t peer);

  // Ends every wait in admit (which then admits nothing) and every wait for room.
  void stop();

  ServeUsage usage() const;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Resource { connections, frames, bytes };
  struct Held {
    std::size_t connections = 0;
    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::size_t admitted = 0;  // what its frames in progress were admitted for
    std::size_t waiting = 0;   // connections of the peer waiting for a slot
    std::size_t of(Resource resource) const;
  };
  struct Record {
    pid_t peer = 0;
    std::shared_ptr<detail::ConnectionWriter> writer;
    std::optional<Clock::time_point> frameSince;
    std::size_t bytes = 0;
    std::size_t admitted = 0;  // what the frame in progress will hold for its call
    bool closed = false;       // closed to make room; counts nothing any more
  };
  // The lock and what calls hold, shared with the holds: a call may still be at work, and its
  // hold alive, when the budget is gone.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<pid_t, std::size_t> callBytes;
    std::size_t totalCallBytes = 0;
  };
  using Victims = std::vector<std::shared_ptr<detail::ConnectionWriter>>;

  std::optional<Clock::time_point> holdingSince(const Record& record, Resource resource) const;
  // What `peer`, or everyone, holds of a resource; bytes held by calls count as bytes.
  std::size_t amount(pid_t peer, Resource resource) const;
  std::size_t totalAmount(Resource resource) const;
  Record* pickVictim(Resource resource, std::optional<pid_t> peer);
  void close(Record& record, Victims& victims);
  // Closes victims until `peer` and the total are within the resource's budgets.
  void makeRoom(Resource resource, pid_t peer, Victims& victims);
  void forget(Record& record);
  // Ends the record's frame in progress, giving back its bytes.
  void endFrame(Record& record);
  // Whether a frame of `cost` fits beside what `peer`'s, and everyone's, frames and calls hold.
  bool hasRoom(pid_t peer, std::size_t cost) const;
  Held& heldBy(pid_t peer) { return peers_[peer]; }

  bool frameStarted(std::uint64_t id);
  bool admit(std::uint64_t id, std::size_t frameBytes);
  bool reserve(std::uint64_t id, std::size_t bytes);
  void frameEnded(std::uint64_t id);
  FrameHold frameRead(std::uint64_t id);
  void release(std::uint64_t id);

  const ServeLimits limits_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::map<std::uint64_t, Record> records_;
  std::map<pid_t, Held> peers_;
  Held total_;
  std::uint64_t nextID_ = 1;
  std::size_t peakBytes_ = 0;
  std::size_t closedToMakeRoom_ = 0;
  std::size_t waitingForRoom_ = 0;
  bool stopped_ = false;
};

}  // namespace platform::xpc
