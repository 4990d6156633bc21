// What the assistant's web operator is doing, for the user and the paired companion: engine,
// session, status and trust wording, waiting approvals, and as far as they exist the browser
// profile and runtime, mission, replay, spotlight, download vault, Chromium lab and WebMCP state.
// Carried by the platform state and the autonomy state. Required keys decode strictly, and so does
// every nested record except `webMCP`, which is lenient; nothing is checked across fields.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/surfaces/browser_download_vault_summary.h"
#include "KivoProtocol/surfaces/browser_mission_summary.h"
#include "KivoProtocol/surfaces/browser_runtime_summary.h"
#include "KivoProtocol/surfaces/browser_spotlight_summary.h"
#include "KivoProtocol/surfaces/webmcp_state.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoWebOperatorSummary {
  bool isActive = false;
  std::string engineID;
  std::string engineLabel;
  std::optional<std::string> sessionTitle;
  std::optional<std::string> sessionURL;
  std::string status;  // free text
  std::string trustSummary;
  std::int64_t pendingApprovals = 0;  // kept as given, also when negative
  std::optional<std::string> lastTimelineEvent;
  bool isUserBrowserSession = false;
  std::optional<KivoBrowserProfileSummary> browserProfile;
  std::optional<KivoBrowserRuntimeSummary> browserRuntime;
  std::optional<KivoBrowserMissionSummary> mission;
  std::optional<KivoBrowserReplaySummary> replay;
  std::optional<KivoBrowserSpotlightSummary> spotlight;
  std::optional<KivoBrowserDownloadVaultSummary> downloadVault;
  std::optional<KivoChromiumLabSummary> chromiumLab;
  std::optional<KivoWebMCPState> webMCP;
  support::Date updatedAt;

  friend bool operator==(const KivoWebOperatorSummary&, const KivoWebOperatorSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoWebOperatorSummary, (),
                      (isActive, engineID, engineLabel, sessionTitle, sessionURL, status, trustSummary,
                       pendingApprovals, lastTimelineEvent, isUserBrowserSession, browserProfile, browserRuntime,
                       mission, replay, spotlight, downloadVault, chromiumLab, webMCP, updatedAt))
SUPPORT_JSON_DECLARE(KivoWebOperatorSummary);

}  // namespace kivo
