// The action cues shown next to the chat: small cards (pair the Mac, review approvals, fix
// access, open a tool surface, open receipts, chat) built from the typed request and the state
// the host reports, ordered by priority and cut to a limit. The chat cue is always there.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/surfaces/requested_surface.h"
#include "KivoProtocol/surfaces/surface_visibility.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoSurfaceActionKind, (ask, "ask"), (openWork, "openWork"), (openEditor, "openEditor"),
                         (openWorkpad, "openWorkpad"), (openScreen, "openScreen"),
                         (reviewApprovals, "reviewApprovals"), (openReceipts, "openReceipts"),
                         (repairAccess, "repairAccess"), (pairMac, "pairMac"));

SUPPORT_JSON_STRING_ENUM(KivoSurfaceActionEmphasis, (accent, "accent"), (info, "info"), (success, "success"),
                         (warning, "warning"));

struct KivoSurfaceActionPresentation {
  std::string badgeTitle;
  std::string statusTitle;
  KivoSurfaceActionEmphasis emphasis = KivoSurfaceActionEmphasis::accent;

  friend bool operator==(const KivoSurfaceActionPresentation&, const KivoSurfaceActionPresentation&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoSurfaceActionPresentation, (), (badgeTitle, statusTitle, emphasis))
SUPPORT_JSON_DECLARE(KivoSurfaceActionPresentation);

struct KivoSurfaceActionCue {
  std::string id;
  KivoSurfaceActionKind kind = KivoSurfaceActionKind::ask;
  KivoRequestedSurface surface = KivoRequestedSurface::chat;
  KivoSurfaceVisibilityRole visibilityRole = KivoSurfaceVisibilityRole::primary;
  std::string title;
  std::string detail;
  std::string reason;
  std::string systemImage;
  std::int64_t priority = 0;
  std::optional<std::string> targetID = std::nullopt;
  std::optional<std::string> command = std::nullopt;

  // Derived from the kind alone.
  KivoSurfaceActionPresentation presentation() const;

  friend bool operator==(const KivoSurfaceActionCue&, const KivoSurfaceActionCue&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoSurfaceActionCue, (),
                      (id, kind, surface, visibilityRole, title, detail, reason, systemImage, priority, targetID,
                       command))
SUPPORT_JSON_DECLARE(KivoSurfaceActionCue);

namespace KivoSurfaceRoutingPolicy {

struct ActionCueState {
  bool hasAttachedWorkspace = false;
  bool hasActiveWork = false;
  bool hasStagedReceiptContinuation = false;
  std::int64_t pendingApprovalCount = 0;
  std::int64_t receiptCount = 0;
  std::optional<std::string> latestReceiptID = std::nullopt;
  bool screenAvailable = false;
  bool needsAccessSetup = false;
  bool isConnected = false;
  std::int64_t limit = 0;
};

// Best first; at least one cue, at most `limit` when it is 2 or more.
std::vector<KivoSurfaceActionCue> actionCues(std::string_view request, const ActionCueState& state);

}  // namespace KivoSurfaceRoutingPolicy

}  // namespace kivo
