// Which browser runtime and which browser profile the web operator uses, and what the runtime can
// do, with one ready-made summary per runtime kind. Plain values, every field required in JSON;
// decoded values are taken as they stand, nothing is checked against the ready-made ones.
#pragma once

#include <boost/describe/class.hpp>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoBrowserRuntimeKind, (webKitAppOwned, "webKitAppOwned"),
                         (chromiumEmbedded, "chromiumEmbedded"), (userBrowserBridge, "userBrowserBridge"),
                         (visualControl, "visualControl"));

struct KivoBrowserRuntimeSummary {
  KivoBrowserRuntimeKind kind = KivoBrowserRuntimeKind::webKitAppOwned;
  std::string displayName;
  bool isAppOwned = false;
  bool supportsPageSnapshots = false;
  bool supportsTargetRefs = false;
  bool supportsDevToolsProtocol = false;

  // The summary of each kind ("WebKit · app-owned", "Chromium · embedded", with U+00B7), built
  // once and returned as a copy.
  static KivoBrowserRuntimeSummary webKitAppOwned();
  static KivoBrowserRuntimeSummary chromiumEmbedded();
  static KivoBrowserRuntimeSummary userBrowserBridge();
  static KivoBrowserRuntimeSummary visualControl();

  friend bool operator==(const KivoBrowserRuntimeSummary&, const KivoBrowserRuntimeSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserRuntimeSummary, (),
                      (kind, displayName, isAppOwned, supportsPageSnapshots, supportsTargetRefs,
                       supportsDevToolsProtocol))
SUPPORT_JSON_DECLARE(KivoBrowserRuntimeSummary);

SUPPORT_JSON_STRING_ENUM(KivoBrowserProfileMode, (ephemeral, "ephemeral"), (workspace, "workspace"));

struct KivoBrowserProfileSummary {
  KivoBrowserProfileMode mode = KivoBrowserProfileMode::ephemeral;
  std::string profileID;
  std::string displayName;
  bool sharesCookiesWithUserBrowsers = false;

  friend bool operator==(const KivoBrowserProfileSummary&, const KivoBrowserProfileSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserProfileSummary, (), (mode, profileID, displayName, sharesCookiesWithUserBrowsers))
SUPPORT_JSON_DECLARE(KivoBrowserProfileSummary);

}  // namespace kivo
