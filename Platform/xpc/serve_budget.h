// What the served connections of one listener may hold at once, per peer process and in
// total: serving slots, frames in progress (a frame whose first byte has arrived and whose
// last has not) and bytes buffered for those frames. The service serves one user only (the
// peer check refuses every other), so the total is also that user's budget.
//
// When a budget is reached, room is made by closing a connection that merely holds: one idle
// between frames with no call pending, or one with a frame in progress. The victim is taken
// from the peer holding the most of the resource in question, and of that peer's connections
// the one that has held longest goes first; so a peer that spreads frames over every slot, or
// buffers large bodies, is cut back before anyone else, and a client sending a whole frame at
// once is not. A connection with a call at work holds nothing; when only such connections fill
// the slots a new one waits for a slot.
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
  // Room for one largest body per peer, and for a few at once in total.
  std::size_t bytesBuffered = std::size_t{256} << 20;
  std::size_t bytesBufferedPerPeer = std::size_t{96} << 20;
};

// What the served connections hold right now, and the most bytes they held at once.
struct ServeUsage {
  std::size_t connections = 0;
  std::size_t framesInProgress = 0;
  std::size_t bytesBuffered = 0;
  std::size_t peakBytesBuffered = 0;
  std::size_t closedToMakeRoom = 0;
};

class ServeBudget {
 public:
  explicit ServeBudget(ServeLimits limits = {});
  ServeBudget(const ServeBudget&) = delete;
  ServeBudget& operator=(const ServeBudget&) = delete;

  // One admitted connection's share; handed to the connection's frame reader, which reports
  // each frame's start and asks before its body buffer grows. A refusal means the connection
  // has been closed to make room. Releases everything it holds when destroyed.
  class Ticket : public FrameAccount {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() override;

    bool frameStarted() override;
    bool reserve(std::size_t bytes) override;
    void frameEnded() override;

   private:
    friend class ServeBudget;
    Ticket(ServeBudget* budget, std::uint64_t id) : budget_(budget), id_(id) {}
    ServeBudget* budget_;
    std::uint64_t id_;
  };

  // A serving slot for a connection of peer `peer`, closing a holding connection when a
  // budget is full. Nothing when the peer already has its share of connections, none of them
  // holding, or once stop() has run. May wait while every slot is at work.
  std::optional<Ticket> admit(const std::shared_ptr<detail::ConnectionWriter>& writer, pid_t peer);

  // Ends every wait in admit (which then admits nothing).
  void stop();

  ServeUsage usage() const;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Resource { connections, frames, bytes };
  struct Held {
    std::size_t connections = 0;
    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::size_t waiting = 0;  // connections of the peer waiting for a slot
    std::size_t of(Resource resource) const;
  };
  struct Record {
    pid_t peer = 0;
    std::shared_ptr<detail::ConnectionWriter> writer;
    std::optional<Clock::time_point> frameSince;
    std::size_t bytes = 0;
    bool closed = false;  // closed to make room; counts nothing any more
  };
  using Victims = std::vector<std::shared_ptr<detail::ConnectionWriter>>;

  std::optional<Clock::time_point> holdingSince(const Record& record, Resource resource) const;
  Record* pickVictim(Resource resource, std::optional<pid_t> peer);
  void close(Record& record, Victims& victims);
  // Closes victims until `peer` and the total are within the resource's budgets.
  void makeRoom(Resource resource, pid_t peer, Victims& victims);
  void forget(Record& record);
  Held& heldBy(pid_t peer) { return peers_[peer]; }

  bool frameStarted(std::uint64_t id);
  bool reserve(std::uint64_t id, std::size_t bytes);
  void frameEnded(std::uint64_t id);
  void release(std::uint64_t id);

  const ServeLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Record> records_;
  std::map<pid_t, Held> peers_;
  Held total_;
  std::uint64_t nextID_ = 1;
  std::size_t peakBytes_ = 0;
  std::size_t closedToMakeRoom_ = 0;
  bool stopped_ = false;
};

}  // namespace platform::xpc
