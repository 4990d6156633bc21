/*
 * Supplies the emptiness test, equality and JSON coding of a settings patch.
 */
#include "KivoProtocol/wire/settings_patch.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

bool KivoSettingsPatch::isEmpty() const {
  // Each new field must be added here too, or a patch holding just that field would count as
  // empty.
  return !muted && !quietModeEnabled && !voiceEnabled && !screenWatchEnabled && !remoteAccessMode &&
         !tailscaleHostname && !remoteAccessToken && !allowPairedKivoHubWake;
}

bool operator==(const KivoSettingsPatch& a, const KivoSettingsPatch& b) { return support::json::canonicalEqual(a, b); }
SUPPORT_JSON_DEFINE(KivoSettingsPatch);

}  // namespace kivo
