/*
 * Decides which moves between checkpoint states, and between teardown states, are legal. Both
 * allowsTransition overloads work alike: an unchanged state passes at once, then a switch on the
 * current state checks the new one against that state's targets. Nothing is remembered between
 * calls, so the caller supplies the current state each time.
 */
#include "KivoProtocol/contracts/execution_checkpoint_state.h"

#include <algorithm>
#include <initializer_list>

namespace kivo {

namespace {

template <class E>
bool contains(std::initializer_list<E> targets, E value) noexcept {
  return std::find(targets.begin(), targets.end(), value) != targets.end();
}

}  // namespace

bool isTerminal(KivoExecutionCheckpointState state) noexcept {
  using S = KivoExecutionCheckpointState;
  // Must list the same states as the group that returns false in the switch below.
  return state == S::verified || state == S::failed || state == S::cancelled || state == S::blocked;
}

bool allowsTransition(KivoExecutionCheckpointState from, KivoExecutionCheckpointState to) noexcept {
  using S = KivoExecutionCheckpointState;
  // Has to precede the switch: verified to verified is allowed, yet the verified case returns
  // false.
  if (from == to) return true;
  switch (from) {
    // Written as an exclusion, so a state added to the enum becomes reachable from started without
    // an edit here.
    case S::started: return to != S::verified;
    case S::completed:
      return contains({S::verifying, S::verified, S::reconciling, S::needsReconciliation, S::failed, S::blocked}, to);
    case S::interrupted:
      return contains({S::reconciling, S::needsReconciliation, S::cancelled, S::failed, S::blocked}, to);
    case S::reconciling:
      return contains({S::started, S::completed, S::verifying, S::verified, S::needsReconciliation, S::failed,
                       S::cancelled, S::blocked},
                      to);
    case S::awaitingApproval: return contains({S::started, S::interrupted, S::failed, S::cancelled, S::blocked}, to);
    case S::verifying:
      return contains({S::verified, S::completed, S::interrupted, S::reconciling, S::needsReconciliation, S::failed,
                       S::cancelled, S::blocked},
                      to);
    case S::needsReconciliation:
      return contains(
          {S::started, S::completed, S::verifying, S::verified, S::reconciling, S::failed, S::cancelled, S::blocked},
          to);
    case S::verified:
    case S::failed:
    case S::cancelled:
    case S::blocked: return false;
  }
  // Reached only by a value that is none of the enumerators, such as a bad cast.
  return false;
}

bool allowsTransition(KivoExecutionTeardownState from, KivoExecutionTeardownState to) noexcept {
  using T = KivoExecutionTeardownState;
  if (from == to) return true;
  switch (from) {
    case T::notStarted: return to == T::requested;
    case T::requested: return contains({T::inProgress, T::failed, T::unresolved}, to);
    case T::inProgress: return contains({T::completed, T::failed, T::unresolved}, to);
    case T::completed: return false;
    case T::failed:
    // A teardown that failed or stayed unresolved can only be requested again; it cannot jump
    // straight to inProgress.
    case T::unresolved: return to == T::requested;
  }
  return false;
}

}  // namespace kivo
