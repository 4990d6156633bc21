// The surfaces the assistant shows its work on, and the fixed table of the route identifiers under
// which the Mac host application and the companion open each of them. Both ends read the same
// identifiers, so the table is the contract between the two sets of route names.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoRequestedSurface,
                         (chat, "chat"),
                         (work, "work"),
                         (editor, "editor"),
                         (workpad, "workpad"),
                         (screen, "screen"),
                         (approvals, "approvals"),
                         (receipts, "receipts"),
                         (settings, "settings"),
                         (connections, "connections"));

struct KivoSurfaceRouteContract {
  KivoRequestedSurface surface = KivoRequestedSurface::chat;
  std::string macRouteID;
  std::string kivoHubRouteID;
  bool isContextualToolAction = false;

  // Identified by its surface's raw value.
  std::string id() const;

  friend bool operator==(const KivoSurfaceRouteContract&, const KivoSurfaceRouteContract&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoSurfaceRouteContract, (), (surface, macRouteID, kivoHubRouteID, isContextualToolAction))
SUPPORT_JSON_DECLARE(KivoSurfaceRouteContract);

namespace KivoSurfaceRouteContracts {

// The nine contracts in the surfaces' order.
const std::array<KivoSurfaceRouteContract, 9>& all();

// Every surface has exactly one row.
const KivoSurfaceRouteContract& contract(KivoRequestedSurface surface);

}  // namespace KivoSurfaceRouteContracts

}  // namespace kivo
