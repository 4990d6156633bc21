/*
 * Holds the one table that maps each surface to its route names and looks rows up by surface, with
 * the surface's raw value serving as a row's identifier.
 */
#include "KivoProtocol/surfaces/requested_surface.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoSurfaceRouteContract);

std::string KivoSurfaceRouteContract::id() const { return std::string(support::json::rawValue(surface)); }

namespace KivoSurfaceRouteContracts {

const std::array<KivoSurfaceRouteContract, 9>& all() {
  using enum KivoRequestedSurface;
  // Built on the first call and never changed, so references to its rows stay valid until the
  // program ends. Fields go by position: surface, Mac route, hub route, contextual flag.
  static const std::array<KivoSurfaceRouteContract, 9> table{{
      {chat, "chat", "ask", false},
      {work, "work", "workpad", true},
      {editor, "editor", "workpad", true},
      {workpad, "workpad", "workpad", true},
      {screen, "screen", "screen", true},
      {approvals, "approvals", "inbox", true},
      {receipts, "receipts", "receipts", true},
      {settings, "settings", "settings", true},
      {connections, "connections", "connections", true},
  }};
  return table;
}

const KivoSurfaceRouteContract& contract(KivoRequestedSurface surface) {
  for (const auto& row : all()) {
    if (row.surface == surface) return row;
  }
  return all().front();  // unreachable: the table has a row for every surface
}

}  // namespace KivoSurfaceRouteContracts

}  // namespace kivo
