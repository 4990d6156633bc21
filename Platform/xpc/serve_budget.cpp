#include "Platform/xpc/serve_budget.h"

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

ServeBudget::Ticket::Ticket(Ticket&& other) noexcept : budget_(other.budget_), id_(other.id_) {
  other.budget_ = nullptr;
}

ServeBudget::Ticket::~Ticket() {
  if (budget_ != nullptr) budget_->release(id_);
}

bool ServeBudget::Ticket::frameStarted() { return budget_ != nullptr && budget_->frameStarted(id_); }
bool ServeBudget::Ticket::reserve(std::size_t bytes) { return budget_ != nullptr && budget_->reserve(id_, bytes); }
void ServeBudget::Ticket::frameEnded() {
  if (budget_ != nullptr) budget_->frameEnded(id_);
}

namespace {

void closeAll(const std::vector<std::shared_ptr<detail::ConnectionWriter>>& victims) {
  for (const auto& victim : victims) victim->close();
}

}  // namespace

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
    const std::size_t held = heldBy(record.peer).of(resource);
    // The peer holding the most first; of its connections, the one holding longest.
    if (chosen == nullptr || std::tie(held, chosenSince) > std::tie(chosenHeld, *since)) {
      chosen = &record;
      chosenHeld = held;
      chosenSince = *since;
    }
  }
  return chosen;
}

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
  record.frameSince.reset();
  record.bytes = 0;
  if (peer.connections == 0 && peer.waiting == 0) peers_.erase(record.peer);
}

void ServeBudget::close(Record& record, Victims& victims) {
  forget(record);
  record.closed = true;
  victims.push_back(record.writer);
  closedToMakeRoom_++;
  changed_.notify_all();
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
  while (peers_.count(peer) != 0 && heldBy(peer).of(resource) > perPeer) {
    Record* victim = pickVictim(resource, peer);
    if (victim == nullptr) break;
    close(*victim, victims);
  }
  while (total_.of(resource) > total) {
    Record* victim = pickVictim(resource, std::nullopt);
    if (victim == nullptr) break;
    close(*victim, victims);
  }
}

std::optional<ServeBudget::Ticket> ServeBudget::admit(const std::shared_ptr<detail::ConnectionWriter>& writer,
                                                      pid_t peer) {
  std::unique_lock lock(mutex_);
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
    if (held.connections + held.waiting - (waiting ? 1 : 0) >= limits_.connectionsPerPeer) {
      // The peer's own connections make room for it, or it gets none.
      Record* victim = pickVictim(Resource::connections, peer);
      if (victim == nullptr) {
        stopWaiting();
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
        if (!waiting) {
          waiting = true;
          heldBy(peer).waiting++;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        continue;
      }
    } else {
      stopWaiting();
      const std::uint64_t id = nextID_++;
      records_.emplace(id, Record{peer, writer, std::nullopt, 0, false});
      heldBy(peer).connections++;
      total_.connections++;
      return Ticket(this, id);
    }
    lock.unlock();
    closeAll(victims);  // outside the lock: closing never waits on the budget
    lock.lock();
  }
}

bool ServeBudget::frameStarted(std::uint64_t id) {
  Victims victims;
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    auto found = records_.find(id);
    if (found == records_.end() || found->second.closed) return false;
    Record& record = found->second;
    if (!record.frameSince) {
      record.frameSince = Clock::now();
      heldBy(record.peer).frames++;
      total_.frames++;
      makeRoom(Resource::frames, record.peer, victims);
    }
    kept = !record.closed;
  }
  closeAll(victims);
  return kept;
}

bool ServeBudget::reserve(std::uint64_t id, std::size_t bytes) {
  Victims victims;
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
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
    peakBytes_ = std::max(peakBytes_, total_.bytes);
    kept = !record.closed;
  }
  closeAll(victims);
  return kept;
}

void ServeBudget::frameEnded(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = records_.find(id);
  if (found == records_.end() || found->second.closed || !found->second.frameSince) return;
  Record& record = found->second;
  Held& peer = heldBy(record.peer);
  peer.frames--;
  total_.frames--;
  peer.bytes -= record.bytes;
  total_.bytes -= record.bytes;
  record.frameSince.reset();
  record.bytes = 0;
  changed_.notify_all();
}

void ServeBudget::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = records_.find(id);
  if (found == records_.end()) return;
  if (!found->second.closed) forget(found->second);
  records_.erase(found);
  changed_.notify_all();
}

void ServeBudget::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

ServeUsage ServeBudget::usage() const {
  std::lock_guard lock(mutex_);
  return ServeUsage{total_.connections, total_.frames, total_.bytes, peakBytes_, closedToMakeRoom_};
}

}  // namespace platform::xpc
