// The lifecycle of one autonomous task: its phases, who may cause a change of phase, the one
// fixed table of allowed changes, and the event recorded for every accepted change. A change is
// checked by `validatedTransition`, which returns a fresh event (upper-case random UUID id) or
// throws KivoTaskTransitionError; it never changes anything itself. Events read with the plain
// keyed form: all seven keys required, unknown keys ignored. Texts compare under canonical
// equivalence.
//
//   KivoTaskTransitionEvent event = validatedTransition(phase, KivoTaskLifecyclePhase::executing,
//                                                       KivoTaskTransitionActor::executor, "approved", {}, now);
//   phase = event.to;
#pragma once

#include <boost/describe/class.hpp>
#include <map>
#include <stdexcept>
#include <string>

#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoTaskLifecyclePhase,
                         (idle, "idle"),
                         (understanding, "understanding"),
                         (planning, "planning"),
                         (awaitingApproval, "awaiting_approval"),
                         (executing, "executing"),
                         (verifying, "verifying"),
                         (completed, "completed"),
                         (blocked, "blocked"),
                         (recovering, "recovering"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

SUPPORT_JSON_STRING_ENUM(KivoTaskTransitionActor,
                         (user, "user"),
                         (planner, "planner"),
                         (executor, "executor"),
                         (verifier, "verifier"),
                         (advisor, "advisor"),
                         (specialist, "specialist"),
                         (recovery, "recovery"),
                         (system, "system"));

// completed, failed and cancelled: nothing leaves them but the same-phase change.
constexpr bool isTerminal(KivoTaskLifecyclePhase phase) {
  using enum KivoTaskLifecyclePhase;
  return phase == completed || phase == failed || phase == cancelled;
}

// Where a task resumes after the host restarts: work in progress (understanding, planning,
// executing, verifying) goes to recovering; every other phase is kept.
constexpr KivoTaskLifecyclePhase restartRecoveryPhase(KivoTaskLifecyclePhase phase) {
  using enum KivoTaskLifecyclePhase;
  switch (phase) {
    case understanding:
    case planning:
    case executing:
    case verifying: return recovering;
    default: return phase;
  }
}

// The task status that stands for a phase; taken back with `lifecyclePhase` it is the same phase.
constexpr KivoAutonomyTaskStatus compatibilityStatus(KivoTaskLifecyclePhase phase) {
  using Phase = KivoTaskLifecyclePhase;
  using Status = KivoAutonomyTaskStatus;
  switch (phase) {
    case Phase::idle: return Status::queued;
    case Phase::understanding: return Status::understanding;
    case Phase::planning: return Status::planning;
    case Phase::awaitingApproval: return Status::awaitingApproval;
    case Phase::executing: return Status::running;
    case Phase::verifying: return Status::verifying;
    case Phase::completed: return Status::completed;
    case Phase::blocked: return Status::blocked;
    case Phase::recovering: return Status::recovering;
    case Phase::failed: return Status::failed;
    case Phase::cancelled: return Status::cancelled;
  }
  return Status::queued;
}

// The phase that stands for a task status: ready plans, a recommendation or a partial result is
// blocked, running executes, queued is idle; the others keep their name.
constexpr KivoTaskLifecyclePhase lifecyclePhase(KivoAutonomyTaskStatus status) {
  using Phase = KivoTaskLifecyclePhase;
  using Status = KivoAutonomyTaskStatus;
  switch (status) {
    case Status::queued: return Phase::idle;
    case Status::understanding: return Phase::understanding;
    case Status::planning:
    case Status::ready: return Phase::planning;
    case Status::running: return Phase::executing;
    case Status::recommendation:
    case Status::partial:
    case Status::blocked: return Phase::blocked;
    case Status::awaitingApproval: return Phase::awaitingApproval;
    case Status::verifying: return Phase::verifying;
    case Status::recovering: return Phase::recovering;
    case Status::completed: return Phase::completed;
    case Status::failed: return Phase::failed;
    case Status::cancelled: return Phase::cancelled;
  }
  return Phase::idle;
}

// Whether a task in `from` may change to `to`: every phase to itself; every non-terminal phase
// to failed or cancelled; otherwise only the edges of the fixed table.
bool allowsTransition(KivoTaskLifecyclePhase from, KivoTaskLifecyclePhase to);

struct KivoTaskTransitionEvent {
  std::string id;
  KivoTaskLifecyclePhase from = KivoTaskLifecyclePhase::idle;
  KivoTaskLifecyclePhase to = KivoTaskLifecyclePhase::idle;
  KivoTaskTransitionActor actor = KivoTaskTransitionActor::system;
  std::string reason;
  std::map<std::string, std::string> diagnostics;
  support::Date timestamp;

  friend bool operator==(const KivoTaskTransitionEvent& a, const KivoTaskTransitionEvent& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskTransitionEvent, (), (id, from, to, actor, reason, diagnostics, timestamp))
SUPPORT_JSON_DECLARE(KivoTaskTransitionEvent);

// A refused change; equal when both phases are. Its text reads
// "invalid task transition idle -> completed" (raw values of the phases).
class KivoTaskTransitionError : public std::runtime_error {
 public:
  KivoTaskTransitionError(KivoTaskLifecyclePhase from, KivoTaskLifecyclePhase to);

  KivoTaskLifecyclePhase from() const { return from_; }
  KivoTaskLifecyclePhase to() const { return to_; }
  std::string description() const { return what(); }

  friend bool operator==(const KivoTaskTransitionError& a, const KivoTaskTransitionError& b) {
    return a.from_ == b.from_ && a.to_ == b.to_;
  }

 private:
  KivoTaskLifecyclePhase from_;
  KivoTaskLifecyclePhase to_;
};

// The event of a change from `from` to `to` with a fresh identifier and the caller's actor,
// reason, diagnostics and timestamp as given; throws KivoTaskTransitionError when the change is
// not allowed.
KivoTaskTransitionEvent validatedTransition(KivoTaskLifecyclePhase from, KivoTaskLifecyclePhase to,
                                            KivoTaskTransitionActor actor, std::string reason,
                                            std::map<std::string, std::string> diagnostics, support::Date timestamp);

}  // namespace kivo
