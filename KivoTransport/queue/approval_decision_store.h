// Approval decisions carried between the processes of the app group through its defaults
// suite: the mirrored list of pending approvals, a bounded queue of staged decisions awaiting
// delivery to the host application (each attempt recorded, removed on acknowledgement), a
// bounded queue of approvals to review in the app, and a one-shot request to open the inbox.
// Every read-modify-write runs under the store's lock and the intent queue's file lock, so
// an app acknowledging while an extension stages loses neither write. Nothing reports an
// error: unreadable queues are dropped and start empty; an unreadable approval list reads empty.
//
//   auto& store = KivoApprovalDecisionStore::shared();
//   store.stageApprovalDecision(resolution, support::Uuid::random(), support::Date::now());
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/queue/staged_approval_decision.h"
#include "KivoProtocol/state/platform_approval.h"
#include "KivoTransport/queue/queue_file_lock.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

class KivoApprovalDecisionStore {
 public:
  static constexpr std::string_view pendingApprovalsKey = "kivohub.shared.pendingApprovals.v1";
  static constexpr std::string_view stagedReviewQueueKey = "kivohub.approval.stagedReviewQueue.v2";
  static constexpr std::string_view legacyStagedReviewKey = "kivohub.approval.stagedReview.v1";
  static constexpr std::string_view stagedDecisionQueueKey = "kivohub.approval.stagedDecisionQueue.v1";
  static constexpr std::string_view stagedInboxOpenKey = "kivohub.approval.stagedInboxOpen.v1";
  static constexpr std::size_t stagedReviewCapacity = 32;
  static constexpr double stagedReviewRetention = 604'800;  // 7 days, in seconds
  static constexpr std::size_t stagedDecisionCapacity = 32;
  static constexpr double stagedDecisionRetention = 604'800;
  static constexpr double stagedDecisionRetryDelay = 15;

  struct Environment {
    const support::Clock* clock = &support::SystemClock::shared();
    KivoQueueLockPlace lockPlace = KivoQueueLockPlace::process(appGroupID());
  };

  // The intent queue's app group, shared with it.
  static const std::string& appGroupID();
  // The process-wide store on the `appGroupID` suite (the standard defaults when it cannot be
  // opened), made on first use.
  static KivoApprovalDecisionStore& shared();

  explicit KivoApprovalDecisionStore(std::shared_ptr<platform::defaults::UserDefaults> defaults);
  KivoApprovalDecisionStore(std::shared_ptr<platform::defaults::UserDefaults> defaults, Environment environment);
  KivoApprovalDecisionStore(const KivoApprovalDecisionStore&) = delete;
  KivoApprovalDecisionStore& operator=(const KivoApprovalDecisionStore&) = delete;

  // Writes only when the encoding differs from what is stored.
  void setPendingApprovals(const std::vector<KivoPlatformApprovalSummary>& approvals);
  std::vector<KivoPlatformApprovalSummary> pendingApprovals();

  // The approval decision policy over the mirrored pending approvals.
  KivoApprovalDecisionDisposition evaluate(std::string_view approvalID, KivoApprovalDecision decision,
                                           KivoApprovalDecisionSource source, KivoApprovalConfirmation confirmation);
  KivoApprovalDecisionDisposition evaluate(const KivoPlatformApprovalResolution& resolution);

  // A blank id stages nothing; a staged id moves to the end with the new time.
  void stageInAppReview(std::string_view approvalID, support::Date stagedAt);
  std::vector<std::string> stagedInAppReviewIDs(support::Date now);
  // Takes out the ids `predicate` accepts, oldest first. The predicate runs under both locks
  // and must call neither this store nor the intent queue.
  std::vector<std::string> consumeStagedInAppReviews(support::Date now,
                                                     const std::function<bool(const std::string&)>& predicate);

  // The staged entry's id (an earlier entry's for the same approval and verdict), or absent
  // for a blank approval id.
  std::optional<support::Uuid> stageApprovalDecision(const KivoPlatformApprovalResolution& resolution,
                                                     support::Uuid handoffID, support::Date stagedAt);
  std::vector<KivoStagedApprovalDecision> stagedApprovalDecisions(support::Date now);
  void markStagedApprovalDecisionAttempted(const support::Uuid& id, const support::Uuid& requestID,
                                           support::Date attemptedAt);
  void markStagedApprovalDecisionFailed(const support::Uuid& id, const support::Uuid& requestID,
                                        support::Date failedAt);
  // Removes the entries with `id` whose request is `requestID`, or all with `id` when none is given.
  void acknowledgeStagedApprovalDecision(const support::Uuid& id, std::optional<support::Uuid> requestID);

  void stageInboxOpen();
  bool consumeStagedInboxOpen();

 private:
  template <class Body>
  auto locked(Body&& body);

  std::shared_ptr<platform::defaults::UserDefaults> defaults_;
  Environment environment_;
  std::mutex lock_;
};

}  // namespace kivo::transport
