// Which list holds a pending approval, and the one de-duplicated list of pending approvals that
// surfaces show: the platform rows first, then the autonomy approvals converted to rows. Pure
// functions over the two lists; ids compare under canonical equivalence and are never trimmed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "KivoProtocol/autonomy/activity_approval_surface.h"
#include "KivoProtocol/state/platform_approval.h"

namespace kivo {

// Never encoded.
enum class KivoPendingApprovalOwner { platform, autonomy };

struct KivoEffectivePendingApprovalProjection {
  std::vector<KivoPlatformApprovalSummary> approvals;

  std::size_t count() const { return approvals.size(); }

  friend bool operator==(const KivoEffectivePendingApprovalProjection&,
                         const KivoEffectivePendingApprovalProjection&) = default;
};

struct KivoPendingApprovalProjection {
  KivoPendingApprovalProjection() = delete;

  // An id held by both lists belongs to the platform.
  static std::optional<KivoPendingApprovalOwner> owner(std::string_view id,
                                                       const std::vector<KivoPlatformApprovalSummary>& platform,
                                                       const std::vector<KivoAutonomyApprovalSummary>& autonomy);

  // Platform rows first (the first of each id), then autonomy approvals of new ids converted to
  // high-risk pending rows. An autonomy approval created at the same instant as a kept platform
  // row is taken for that row's mirror and left out; autonomy approvals never hide each other by
  // instant, since two raised in the same second are distinct approvals.
  static std::vector<KivoPlatformApprovalSummary> merged(const std::vector<KivoPlatformApprovalSummary>& platform,
                                                         const std::vector<KivoAutonomyApprovalSummary>& autonomy);

  static KivoEffectivePendingApprovalProjection effective(const std::vector<KivoPlatformApprovalSummary>& platform,
                                                          const std::vector<KivoAutonomyApprovalSummary>& autonomy) {
    return {merged(platform, autonomy)};
  }
};

}  // namespace kivo
