// Where a workspace mutation and its cancellation meet, by the (requestID, cancellationID) pair
// both carry. A cancellation that arrives first is remembered for 30 seconds and wins over the
// registration; one that arrives while the mutation runs flags it for its next checkpoint; one
// that arrives after the mutation finished (within 30 seconds) is dropped. In memory only; every
// operation runs under one lock and first sweeps out expired entries. Early cancellations are
// capped at 128 and finished keys at 256; a full map drops its earliest-expiring entry.
//
//   if (registry.registerRequest(requestID, cancellationID)) answerCancelled();
//   ... if (registry.isCancelled(requestID, cancellationID)) stop(); ...
//   registry.finish(requestID, cancellationID);
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace ostrel {

class WorkspaceMutationCancellationRegistry {
 public:
  static constexpr double retentionSeconds = 30.0;
  static constexpr std::size_t pendingCapacity = 128;
  static constexpr std::size_t completedCapacity = 256;

  explicit WorkspaceMutationCancellationRegistry(const support::Clock& clock = support::SystemClock::shared());
  WorkspaceMutationCancellationRegistry(const WorkspaceMutationCancellationRegistry&) = delete;
  WorkspaceMutationCancellationRegistry& operator=(const WorkspaceMutationCancellationRegistry&) = delete;

  // The process-wide registry, shared by the broker and the cancellation call.
  static WorkspaceMutationCancellationRegistry& shared();

  // Marks the mutation active; true when a cancellation for it is already known, and then it
  // must not start.
  bool registerRequest(const support::Uuid& requestID, const support::Uuid& cancellationID);
  // Never fails; whether anything was recorded is not reported.
  void cancel(const support::Uuid& requestID, const support::Uuid& cancellationID);
  // Exactly once at the end of every registered mutation.
  void finish(const support::Uuid& requestID, const support::Uuid& cancellationID);
  bool isCancelled(const support::Uuid& requestID, const support::Uuid& cancellationID);

  // Where a key stands now (after a sweep); for diagnostics and tests.
  struct KeyState {
    bool pending = false;
    bool active = false;
    bool cancelled = false;
    bool completed = false;
    friend bool operator==(const KeyState&, const KeyState&) = default;
  };
  KeyState state(const support::Uuid& requestID, const support::Uuid& cancellationID);
  std::size_t pendingCount();
  std::size_t completedCount();

 private:
  using Key = std::pair<support::Uuid, support::Uuid>;  // requestID first
  using Expiries = std::map<Key, support::Date>;

  void sweep(support::Date now);  // caller holds mutex_
  void noteExpiry(support::Date expiry);  // caller holds mutex_
  static void evictEarliest(Expiries& map);

  const support::Clock& clock_;
  std::mutex mutex_;
  Expiries pending_;
  std::set<Key> active_;
  std::set<Key> cancelled_;
  Expiries completed_;
  // No later than any expiry in pending_ or completed_ (entries removed early leave it behind,
  // which only makes the next sweep walk the maps); empty when both were empty at the last walk
  // and nothing was added since.
  std::optional<support::Date> earliestExpiry_;
};

}  // namespace ostrel
