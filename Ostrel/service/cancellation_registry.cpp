/*
 * Moves a key between four containers as a mutation and its cancellation meet. An early cancel
 * puts it in pending_, registerRequest turns that into active_ plus cancelled_, and finish clears
 * all three and records it in completed_. A key is therefore in cancelled_ only while it is also
 * in active_, and these two sets have no expiry, so only finish empties them. The two timed maps
 * share earliestExpiry_, and each new expiry must go through noteExpiry or a sweep could miss it.
 */
#include "Ostrel/service/cancellation_registry.h"

namespace ostrel {

// Only a reference is kept, so the clock must outlive the registry.
WorkspaceMutationCancellationRegistry::WorkspaceMutationCancellationRegistry(const support::Clock& clock)
    : clock_(clock) {}

WorkspaceMutationCancellationRegistry& WorkspaceMutationCancellationRegistry::shared() {
  static WorkspaceMutationCancellationRegistry registry;
  return registry;
}

void WorkspaceMutationCancellationRegistry::sweep(support::Date now) {
  // Every mutation's checkpoints land here; walking the full maps each time cost a few percent
  // of a small mutation, so the walk waits until the earliest expiry has come.
  if (!earliestExpiry_ || now < *earliestExpiry_) return;
  // Cleared before the walk because noteExpiry only ever lowers the value. The surviving entries
  // then rebuild it; a stale minimum would make each later call walk the maps.
  earliestExpiry_.reset();
  const auto keepLive = [&](Expiries& map) {
    // An entry expiring exactly now is gone: one recorded at t=0 no longer counts at t=30.
    std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
    for (const auto& entry : map) noteExpiry(entry.second);
  };
  keepLive(pending_);
  keepLive(completed_);
}

void WorkspaceMutationCancellationRegistry::noteExpiry(support::Date expiry) {
  if (!earliestExpiry_ || expiry < *earliestExpiry_) earliestExpiry_ = expiry;
}

// Scans the whole map because it is ordered by key, not by expiry. An empty map is left alone.
void WorkspaceMutationCancellationRegistry::evictEarliest(Expiries& map) {
  auto earliest = map.begin();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second < earliest->second) earliest = it;  // the first minimum stays on ties
  }
  if (earliest != map.end()) map.erase(earliest);
}

bool WorkspaceMutationCancellationRegistry::registerRequest(const support::Uuid& requestID,
                                                            const support::Uuid& cancellationID) {
  const std::lock_guard lock(mutex_);
  sweep(clock_.now());
  const Key key{requestID, cancellationID};
  active_.insert(key);
  // Uses up the early cancellation: from here on the key is flagged in cancelled_, which does not
  // expire during a long mutation.
  if (pending_.erase(key) > 0) {
    cancelled_.insert(key);
    return true;
  }
  return cancelled_.contains(key);
}

void WorkspaceMutationCancellationRegistry::cancel(const support::Uuid& requestID,
                                                   const support::Uuid& cancellationID) {
  const std::lock_guard lock(mutex_);
  const support::Date now = clock_.now();
  sweep(now);
  const Key key{requestID, cancellationID};
  // Checked before completed_, since a key registered again within 30 seconds of finishing is in
  // both and must still be cancellable.
  if (active_.contains(key)) {
    cancelled_.insert(key);
    return;
  }
  if (completed_.contains(key)) return;
  const support::Date expiry = now.addingTimeInterval(retentionSeconds);
  noteExpiry(expiry);
  // A repeated cancellation restarts the 30 seconds and returns before the capacity check, so a
  // refresh evicts nothing.
  if (auto found = pending_.find(key); found != pending_.end()) {
    found->second = expiry;
    return;
  }
  if (pending_.size() >= pendingCapacity) evictEarliest(pending_);
  pending_.emplace(key, expiry);
}

void WorkspaceMutationCancellationRegistry::finish(const support::Uuid& requestID,
                                                   const support::Uuid& cancellationID) {
  const std::lock_guard lock(mutex_);
  const support::Date now = clock_.now();
  sweep(now);
  const Key key{requestID, cancellationID};
  active_.erase(key);
  cancelled_.erase(key);
  pending_.erase(key);
  // A key that is already remembered is overwritten in place, so room is made only for a new one.
  if (!completed_.contains(key) && completed_.size() >= completedCapacity) evictEarliest(completed_);
  const support::Date expiry = now.addingTimeInterval(retentionSeconds);
  noteExpiry(expiry);
  completed_.insert_or_assign(key, expiry);
}

bool WorkspaceMutationCancellationRegistry::isCancelled(const support::Uuid& requestID,
                                                        const support::Uuid& cancellationID) {
  const std::lock_guard lock(mutex_);
  sweep(clock_.now());
  return cancelled_.contains(Key{requestID, cancellationID});
}

WorkspaceMutationCancellationRegistry::KeyState WorkspaceMutationCancellationRegistry::state(
    const support::Uuid& requestID, const support::Uuid& cancellationID) {
  const std::lock_guard lock(mutex_);
  sweep(clock_.now());
  const Key key{requestID, cancellationID};
  return {.pending = pending_.contains(key),
          .active = active_.contains(key),
          .cancelled = cancelled_.contains(key),
          .completed = completed_.contains(key)};
}

std::size_t WorkspaceMutationCancellationRegistry::pendingCount() {
  const std::lock_guard lock(mutex_);
  sweep(clock_.now());
  return pending_.size();
}

std::size_t WorkspaceMutationCancellationRegistry::completedCount() {
  const std::lock_guard lock(mutex_);
  sweep(clock_.now());
  return completed_.size();
}

}  // namespace ostrel
