/*
 * Counts the slots, frames and bytes that connections hold, and closes connections when a count
 * passes its limit. A connection enters through `admit(writer, peer)`; its Ticket then reports by
 * id a frame's start, its length, the bytes reserved as it arrives, and its end: `frameRead` turns
 * the frame's cost into a hold for its call, `frameEnded` just drops it. `shared_->mutex` guards
 * the counts, and `shared_->changed` wakes waiters when something is given back. Victims are
 * picked and uncounted under the lock, but their writers are closed after it is released.
 */
#include "Platform/xpc/serve_budget.h"

#include <poll.h>

#include <algorithm>
#include <tuple>

namespace platform::xpc {

std::size_t ServeBudget::Held::of(Resource resource) const {
  switch (resource) {
    case Resource::connections:
      return connections;
    case Resource::frames:
      return frames;
    case Resource::bytes:
      return bytes;
  }
  return 0;
}

ServeBudget::ServeBudget(ServeLimits limits) : limits_(limits) {}

// The moved-from ticket loses its budget, so its destructor does not release the slot the new
// ticket now stands for. A ticket keeps a plain pointer: the budget must outlive it.
ServeBudget::Ticket::Ticket(Ticket&& other) noexcept : budget_(other.budget_), id_(other.id_) {
  other.budget_ = nullptr;
}

ServeBudget::Ticket::~Ticket() {
  if (budget_ != nullptr) budget_->release(id_);
}

bool ServeBudget::Ticket::frameStarted() { return budget_ != nullptr && budget_->frameStarted(id_); }
bool ServeBudget::Ticket::admit(std::size_t frameBytes) {
  return budget_ != nullptr && budget_->admit(id_, frameBytes);
}
bool ServeBudget::Ticket::reserve(std::size_t bytes) { return budget_ != nullptr && budget_->reserve(id_, bytes); }
void ServeBudget::Ticket::frameEnded() {
  if (budget_ != nullptr) budget_->frameEnded(id_);
}
FrameHold ServeBudget::Ticket::frameRead() { return budget_ != nullptr ? budget_->frameRead(id_) : FrameHold(); }

namespace {

void closeAll(const std::vector<std::shared_ptr<detail::ConnectionWriter>>& victims) {
  for (const auto& victim : victims) victim->close();
}

// How often a connection waiting for room looks whether its peer is still there.
constexpr auto kRoomWaitSlice = std::chrono::milliseconds(250);

// Whether the peer of `fd` has hung up (or the socket failed): its frame will never complete.
bool peerHungUp(int fd) {
  // A zero timeout makes this a glance that never blocks. POLLRDHUP also reports a peer that shut
  // down just its writing side; a failed poll counts as still connected.
  pollfd watched{fd, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Bytes held by calls are kept apart from `peers_` because they can outlast the peer's
// connections: a peer with no entry there may still hold bytes.
std::size_t ServeBudget::amount(pid_t peer, Resource resource) const {
  auto held = peers_.find(peer);
  std::size_t sum = held == peers_.end() ? 0 : held->second.of(resource);
  if (resource == Resource::bytes) {
    auto calls = shared_->callBytes.find(peer);
    if (calls != shared_->callBytes.end()) sum += calls->second;
  }
  return sum;
}

std::size_t ServeBudget::totalAmount(Resource resource) const {
  return total_.of(resource) + (resource == Resource::bytes ? shared_->totalCallBytes : 0);
}

// Since when the record has held the resource; nothing means it cannot be picked as a victim. A
// connection with a frame in progress counts from that frame's start, even when a slot is wanted.
std::optional<ServeBudget::Clock::time_point> ServeBudget::holdingSince(const Record& record,
                                                                        Resource resource) const {
  if (record.closed) return std::nullopt;
  if (record.frameSince) return record.frameSince;
  // Only a frame in progress holds frames or bytes; a slot is also held by sitting idle.
  if (resource == Resource::connections && record.writer->idle()) return record.writer->idleSince();
  return std::nullopt;
}

ServeBudget::Record* ServeBudget::pickVictim(Resource resource, std::optional<pid_t> peer) {
  Record* chosen = nullptr;
  std::size_t chosenHeld = 0;
  Clock::time_point chosenSince;
  for (auto& [id, record] : records_) {
    if (peer && record.peer != *peer) continue;
    std::optional<Clock::time_point> since = holdingSince(record, resource);
    if (!since) continue;
    const std::size_t held = amount(record.peer, resource);
    // The peer holding the most first; of its connections, the one holding longest.
    if (chosen == nullptr || std::tie(held, chosenSince) > std::tie(chosenHeld, *since)) {
      chosen = &record;
      chosenHeld = held;
      chosenSince = *since;
    }
  }
  return chosen;
}

// Takes what the record holds out of its peer's counts and the totals, but leaves the record in
// `records_`, since its ticket still refers to it. It must run once per record: the counts are
// unsigned, and a second subtraction would wrap them.
void ServeBudget::forget(Record& record) {
  Held& peer = heldBy(record.peer);
  peer.connections--;
  total_.connections--;
  if (record.frameSince) {
    peer.frames--;
    total_.frames--;
  }
  peer.bytes -= record.bytes;
  total_.bytes -= record.bytes;
  peer.admitted -= record.admitted;
  total_.admitted -= record.admitted;
  record.frameSince.reset();
  record.bytes = 0;
  record.admitted = 0;
  // Comes last, as erasing ends the life of `peer`. A connection still waiting for a slot keeps
  // the entry, because its own count is stored there.
  if (peer.connections == 0 && peer.waiting == 0) peers_.erase(record.peer);
}

// The room is free as soon as this returns, before the socket is closed. `victims` shares
// ownership of the writer, so it survives even if the ticket is released in between.
void ServeBudget::close(Record& record, Victims& victims) {
  forget(record);
  record.closed = true;
  victims.push_back(record.writer);
  closedToMakeRoom_++;
  shared_->changed.notify_all();
}

void ServeBudget::makeRoom(Resource resource, pid_t peer, Victims& victims) {
  std::size_t perPeer = 0, total = 0;
  switch (resource) {
    case Resource::connections:
      perPeer = limits_.connectionsPerPeer;
      total = limits_.connections;
      break;
    case Resource::frames:
      perPeer = limits_.framesInProgressPerPeer;
      total = limits_.framesInProgress;
      break;
    case Resource::bytes:
      perPeer = limits_.bytesBufferedPerPeer;
      total = limits_.bytesBuffered;
      break;
  }
  // With the default 16 frames per peer, a 17th gives 17 > 16 and one victim is closed. Closing
  // the peer's last connection can remove its entry, which ends the loop too.
  while (peers_.count(peer) != 0 && amount(peer, resource) > perPeer) {
    Record* victim = pickVictim(resource, peer);
    // What remains over the limit is then held by calls, which closing a connection cannot give
    // back.
    if (victim == nullptr) break;
    close(*victim, victims);
  }
  while (totalAmount(resource) > total) {
    Record* victim = pickVictim(resource, std::nullopt);
    if (victim == nullptr) break;
    close(*victim, victims);
  }
}

// Each pass takes a slot, closes one victim and tries again, waits, or refuses. The peer's own
// share is checked before the total, so a peer at its limit pays with its own connections and not
// with another's.
std::optional<ServeBudget::Ticket> ServeBudget::admit(const std::shared_ptr<detail::ConnectionWriter>& writer,
                                                      pid_t peer) {
  const Clock::time_point giveUp = Clock::now() + limits_.roomWait;
  std::unique_lock lock(shared_->mutex);
  bool waiting = false;
  auto stopWaiting = [&] {
    if (!waiting) return;
    waiting = false;
    Held& held = heldBy(peer);
    held.waiting--;
    if (held.connections == 0 && held.waiting == 0) peers_.erase(peer);
  };
  for (;;) {
    if (stopped_) {
      stopWaiting();
      return std::nullopt;
    }
    Victims victims;
    const Held& held = heldBy(peer);
    // Waiting connections count towards the share, but this one must not count itself. With 60
    // connections and 4 waiting, this one included, 60 + 4 - 1 = 63 is below 64 and it may go on.
    if (held.connections + held.waiting - (waiting ? 1 : 0) >= limits_.connectionsPerPeer) {
      // The peer's own connections make room for it, or it gets none.
      Record* victim = pickVictim(Resource::connections, peer);
      if (victim == nullptr) {
        stopWaiting();
        // Looking the peer up has created an entry; an empty one is not left behind for a refused
        // peer.
        if (peers_[peer].connections == 0 && peers_[peer].waiting == 0) peers_.erase(peer);
        return std::nullopt;
      }
      close(*victim, victims);
    } else if (total_.connections >= limits_.connections) {
      Record* victim = pickVictim(Resource::connections, std::nullopt);
      if (victim != nullptr) {
        close(*victim, victims);
      } else {
        // Every slot is at work: calls finish, frames complete or time out, so one frees soon.
        // A peer that hangs up meanwhile, or outwaits the bound, is not served.
        if (!waiting) {
          waiting = true;
          heldBy(peer).waiting++;
        }
        shared_->changed.wait_for(lock, std::chrono::milliseconds(100));
        // The peer is polled without the lock, so other connections can go on reporting meanwhile.
        lock.unlock();
        const bool hungUp = peerHungUp(writer->fd());
        lock.lock();
        if (hungUp || Clock::now() >= giveUp) {
          stopWaiting();
          return std::nullopt;
        }
        continue;
      }
    } else {
      // May erase the peer's entry and leave `held` dangling, hence the fresh lookup below.
      stopWaiting();
      const std::uint64_t id = nextID_++;
      records_.emplace(id, Record{peer, writer, std::nullopt, 0, 0, false});
      heldBy(peer).connections++;
      total_.connections++;
      return Ticket(this, id);
    }
    // Another thread may take the freed slot while the lock is off, so the next pass checks
    // everything again.
    lock.unlock();
    closeAll(victims);  // outside the lock: closing never waits on the budget
    lock.lock();
  }
}

bool ServeBudget::frameStarted(std::uint64_t id) {
  Victims victims;
  bool kept = false;
  {
    std::lock_guard lock(shared_->mutex);
    auto found = records_.find(id);
    if (found == records_.end() || found->second.closed) return false;
    Record& record = found->second;
    // A repeated report for the same frame changes nothing, so a frame is counted once and keeps
    // its first start time.
    if (!record.frameSince) {
      record.frameSince = Clock::now();
      heldBy(record.peer).frames++;
      total_.frames++;
      makeRoom(Resource::frames, record.peer, victims);
    }
    // Making room may have closed this very connection; the reader then has to stop.
    kept = !record.closed;
  }
  closeAll(victims);
  return kept;
}

// Weighs what frames were admitted for, not the bytes that have arrived so far, which `amount`
// counts. With a 96 MiB share, a peer holding 60 MiB waits with a 40 MiB frame, since 100 > 96.
bool ServeBudget::hasRoom(pid_t peer, std::size_t cost) const {
  // Frames admitted and still arriving count with the calls: the bytes they were admitted for
  // are on their way, and a second large frame read alongside them would overrun the share.
  const auto calls = shared_->callBytes.find(peer);
  const auto held = peers_.find(peer);
  const std::size_t peerHeld =
      (calls == shared_->callBytes.end() ? 0 : calls->second) + (held == peers_.end() ? 0 : held->second.admitted);
  const std::size_t allHeld = shared_->totalCallBytes + total_.admitted;
  return (peerHeld == 0 || peerHeld + cost <= limits_.bytesBufferedPerPeer) &&
         (allHeld == 0 || allHeld + cost <= limits_.bytesBuffered);
}

// Waits until the frame fits, and gives false if the connection ends first. Call it once per frame
// and after the frame's start was reported: the cost is added to the totals but assigned to the
// record, and `endFrame` gives it back for a started frame.
bool ServeBudget::admit(std::uint64_t id, std::size_t frameBytes) {
  // A frame in progress is never let hold more than a share (reserve closes it first), so it is
  // admitted for no more than that: a peer announcing a body beyond its share holds up no other.
  const std::size_t cost = std::min({frameBytes + kCallAllowance, limits_.bytesBufferedPerPeer, limits_.bytesBuffered});
  const Clock::time_point giveUp = Clock::now() + limits_.roomWait;
  std::unique_lock lock(shared_->mutex);
  bool waiting = false;
  auto finish = [&](bool admitted) {
    if (waiting) waitingForRoom_--;
    return admitted;
  };
  for (;;) {
    // Looked up anew on each pass, as the connection may have been closed to make room while the
    // lock was off.
    auto found = records_.find(id);
    if (stopped_ || found == records_.end() || found->second.closed) return finish(false);
    Record& record = found->second;
    const std::shared_ptr<detail::ConnectionWriter> writer = record.writer;
    if (writer->closed()) return finish(false);
    if (hasRoom(record.peer, cost)) {
      record.admitted = cost;
      heldBy(record.peer).admitted += cost;
      total_.admitted += cost;
      return finish(true);
    }
    const Clock::time_point now = Clock::now();
    // Room is tested before the deadline, so a frame that fits at the last moment still goes. The
    // record is not marked closed here: its slot stays counted until the ticket is released.
    if (now >= giveUp) {
      lock.unlock();
      writer->close();
      lock.lock();
      return finish(false);
    }
    if (!waiting) {
      waiting = true;
      waitingForRoom_++;
    }
    // A hang-up does not signal `changed`, so the wait is cut into slices. Near the end the slice
    // shrinks: with 100 ms left it waits 100, not 250.
    shared_->changed.wait_for(lock, std::min<Clock::duration>(giveUp - now, kRoomWaitSlice));
    lock.unlock();
    const bool hungUp = peerHungUp(writer->fd());
    lock.lock();
    if (hungUp) return finish(false);
  }
}

bool ServeBudget::reserve(std::uint64_t id, std::size_t bytes) {
  Victims victims;
  bool kept = false;
  {
    std::lock_guard lock(shared_->mutex);
    auto found = records_.find(id);
    if (found == records_.end() || found->second.closed) return false;
    Record& record = found->second;
    if (!record.frameSince) {  // bytes belong to a frame in progress; a reader reports its start first
      record.frameSince = Clock::now();
      heldBy(record.peer).frames++;
      total_.frames++;
    }
    record.bytes += bytes;
    heldBy(record.peer).bytes += bytes;
    total_.bytes += bytes;
    makeRoom(Resource::bytes, record.peer, victims);
    // Measured after room was made, so the peak leaves out bytes whose connection was just closed
    // for them.
    peakBytes_ = std::max(peakBytes_, totalAmount(Resource::bytes));
    kept = !record.closed;
  }
  closeAll(victims);
  return kept;
}

// Gives back the frame but keeps the connection's slot. Without a frame in progress it does
// nothing, and the signal lets waiting connections check for room again.
void ServeBudget::endFrame(Record& record) {
  if (!record.frameSince) return;
  Held& peer = heldBy(record.peer);
  peer.frames--;
  total_.frames--;
  peer.bytes -= record.bytes;
  total_.bytes -= record.bytes;
  peer.admitted -= record.admitted;
  total_.admitted -= record.admitted;
  record.frameSince.reset();
  record.bytes = 0;
  record.admitted = 0;
  shared_->changed.notify_all();
}

void ServeBudget::frameEnded(std::uint64_t id) {
  std::lock_guard lock(shared_->mutex);
  auto found = records_.find(id);
  if (found == records_.end() || found->second.closed) return;
  endFrame(found->second);
}

FrameHold ServeBudget::frameRead(std::uint64_t id) {
  std::lock_guard lock(shared_->mutex);
  auto found = records_.find(id);
  if (found == records_.end() || found->second.closed) return {};
  Record& record = found->second;
  const pid_t peer = record.peer;
  // A frame that was never admitted for a length still costs its call the 1024-byte allowance.
  const std::size_t held = std::max(record.admitted, kCallAllowance);
  endFrame(record);
  // Happens under the same lock as `endFrame`, so no waiter can see the frame's bytes as free
  // before they count for the call.
  shared_->callBytes[peer] += held;
  shared_->totalCallBytes += held;
  peakBytes_ = std::max(peakBytes_, totalAmount(Resource::bytes));
  // Captures the shared state and not the budget, so it can run after the budget is gone. The
  // peer's entry goes when its last held byte does.
  return FrameHold([shared = shared_, peer, held] {
    std::lock_guard lock(shared->mutex);
    auto calls = shared->callBytes.find(peer);
    if (calls != shared->callBytes.end() && (calls->second -= held) == 0) shared->callBytes.erase(calls);
    shared->totalCallBytes -= held;
    shared->changed.notify_all();
  });
}

void ServeBudget::release(std::uint64_t id) {
  std::shared_ptr<detail::ConnectionWriter> writer;  // let go of outside the lock
  // Locked after `writer` is declared, so the mutex is released before that reference is dropped.
  std::lock_guard lock(shared_->mutex);
  auto found = records_.find(id);
  if (found == records_.end()) return;
  // A connection closed to make room was already taken out of the counts.
  if (!found->second.closed) forget(found->second);
  writer = std::move(found->second.writer);
  records_.erase(found);
  shared_->changed.notify_all();
}

// Closes no connection and cannot be undone; tickets still out go on reporting and releasing as
// before.
void ServeBudget::stop() {
  std::lock_guard lock(shared_->mutex);
  stopped_ = true;
  shared_->changed.notify_all();
}

// `bytesBuffered` already includes `bytesHeldByCalls`, while `bytesAdmitted` overlaps with the
// bytes of frames in progress, so the three must not be added up.
ServeUsage ServeBudget::usage() const {
  std::lock_guard lock(shared_->mutex);
  return ServeUsage{.connections = total_.connections,
                    .framesInProgress = total_.frames,
                    .bytesBuffered = totalAmount(Resource::bytes),
                    .bytesHeldByCalls = shared_->totalCallBytes,
                    .bytesAdmitted = total_.admitted,
                    .peakBytesBuffered = peakBytes_,
                    .closedToMakeRoom = closedToMakeRoom_,
                    .waitingForRoom = waitingForRoom_};
}

}  // namespace platform::xpc
