// One model route of an autonomous task (role, provider, model, reasoning effort, route),
// identified by its role. Plain keyed JSON: `role` required, the rest absent when missing or null.
// Texts compare under canonical equivalence.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

struct KivoAutonomyModelSelection {
  std::string role;
  std::optional<std::string> provider = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> reasoningEffort = std::nullopt;
  std::optional<std::string> route = std::nullopt;

  // Two selections for the same role share one identity, whatever else differs.
  const std::string& id() const { return role; }

  friend bool operator==(const KivoAutonomyModelSelection& a, const KivoAutonomyModelSelection& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyModelSelection, (), (role, provider, model, reasoningEffort, route))
SUPPORT_JSON_DECLARE(KivoAutonomyModelSelection);

}  // namespace kivo
