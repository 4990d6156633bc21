// The runner service's operator mode: safe, pro or dev, dev with an optional expiry. Older
// settings stored it as JSON (keys "kind" and "devExpiresAt"); the authorization profile
// migration reads those copies. Decoding refuses any kind but the three exact raw texts and
// ignores unknown keys; an absent or null expiry is absent.
//
//   OperatorMode mode = support::json::decode<OperatorMode>(R"({"kind":"pro"})");
#pragma once

#include <boost/describe/class.hpp>
#include <optional>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace ostrel {

SUPPORT_JSON_STRING_ENUM(OperatorModeKind, (safe, "safe"), (pro, "pro"), (dev, "dev"));

struct OperatorMode {
  OperatorModeKind kind = OperatorModeKind::safe;
  std::optional<support::Date> devExpiresAt{};

  friend bool operator==(const OperatorMode&, const OperatorMode&) = default;
};
BOOST_DESCRIBE_STRUCT(OperatorMode, (), (kind, devExpiresAt))
SUPPORT_JSON_DECLARE(OperatorMode);

// The shared default: safe, no expiry.
inline constexpr OperatorMode defaultOperatorMode() { return OperatorMode{}; }

}  // namespace ostrel
