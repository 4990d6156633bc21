/*
 * Supplies the four ready-made runtime summaries and the JSON coding definitions that match the
 * declarations in the header.
 */
#include "KivoProtocol/surfaces/browser_runtime_summary.h"

#include "Support/json/codec.h"

namespace kivo {

KivoBrowserRuntimeSummary KivoBrowserRuntimeSummary::webKitAppOwned() {
  // Values follow field order, with the flags as app-owned, page snapshots, target refs, DevTools
  // protocol. Swapping two flags still compiles, so new fields need care here.
  static const KivoBrowserRuntimeSummary preset{
      KivoBrowserRuntimeKind::webKitAppOwned, "WebKit \u00B7 app-owned", true, true, true, false};
  return preset;
}

KivoBrowserRuntimeSummary KivoBrowserRuntimeSummary::chromiumEmbedded() {
  static const KivoBrowserRuntimeSummary preset{
      KivoBrowserRuntimeKind::chromiumEmbedded, "Chromium \u00B7 embedded", true, true, true, true};
  return preset;
}

KivoBrowserRuntimeSummary KivoBrowserRuntimeSummary::userBrowserBridge() {
  static const KivoBrowserRuntimeSummary preset{
      KivoBrowserRuntimeKind::userBrowserBridge, "User browser bridge", false, true, false, false};
  return preset;
}

KivoBrowserRuntimeSummary KivoBrowserRuntimeSummary::visualControl() {
  static const KivoBrowserRuntimeSummary preset{
      KivoBrowserRuntimeKind::visualControl, "Visual control", false, false, false, false};
  return preset;
}

// Kept in this source file, so users of the header need not include the codec.
SUPPORT_JSON_DEFINE(KivoBrowserRuntimeSummary);
SUPPORT_JSON_DEFINE(KivoBrowserProfileSummary);

}  // namespace kivo
