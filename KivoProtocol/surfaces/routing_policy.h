// Which surface answers a typed request and whether to open it now: an ordered chain of rules
// over the request text and three facts about the assistant's state, the first rule that applies
// deciding, each with one fixed sentence for the user. The chat is the default; soft phrasings
// name a tool surface without opening it.
#pragma once

#include <boost/describe/class.hpp>
#include <string>
#include <string_view>

#include "KivoProtocol/surfaces/request_classifiers.h"
#include "KivoProtocol/surfaces/requested_surface.h"
#include "Support/json/declare.h"

namespace kivo {

struct KivoSurfaceRoutingRecommendation {
  KivoRequestedSurface surface = KivoRequestedSurface::chat;
  bool shouldOpenSurface = false;
  std::string reason;

  // Opens the editor, the workpad or the screen now.
  bool opensPreferredWorkTool() const;

  friend bool operator==(const KivoSurfaceRoutingRecommendation&, const KivoSurfaceRoutingRecommendation&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoSurfaceRoutingRecommendation, (), (surface, shouldOpenSurface, reason))
SUPPORT_JSON_DECLARE(KivoSurfaceRoutingRecommendation);

namespace KivoSurfaceRoutingPolicy {

KivoSurfaceRoutingRecommendation recommendation(std::string_view request, bool hasAttachedWorkspace, bool hasActiveWork,
                                                bool hasStagedReceiptContinuation);

// The surface of `recommendation` without a staged receipt continuation.
KivoRequestedSurface destination(std::string_view request, bool hasAttachedWorkspace, bool hasActiveWork);

// The rule chain's own recognisers, over the actionable clauses of a request.
bool isWorkpadRequest(std::string_view text);
bool isReadOnlyNamedFileQuestion(std::string_view text);
bool isWorkspaceInspectionRequest(std::string_view text);
bool isEditorRequest(std::string_view text, bool hasAttachedWorkspace);

}  // namespace KivoSurfaceRoutingPolicy

}  // namespace kivo
