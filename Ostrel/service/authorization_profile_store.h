// Where the runner service keeps the user's authorization profile: JSON bytes under
// "kivo.authorization.profile.v2" in the operator defaults. A load repairs the stored profile to
// the current rules and writes it back only when the repair changed it; a missing or unreadable
// profile is rebuilt from the older settings (mode words, the legacy operator mode and capability
// switches, never written or removed) and written. Every write posts
// "KivoAuthorizationProfileStore.didChange" on the process's notification center. Nothing here
// reports an error: unreadable values count as absent and a failed write is skipped.
//
//   KivoAuthorizationProfile profile = KivoAuthorizationProfileStore::load(operatorUserDefaults(), Date::now());
#pragma once

#include <optional>
#include <string_view>

#include "KivoProtocol/tasks/authorization_profile.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/base64/base64.h"
#include "Support/time/date.h"

namespace ostrel {

class KivoAuthorizationProfileStore {
 public:
  static constexpr std::string_view profileKey = "kivo.authorization.profile.v2";
  static constexpr std::string_view didChangeNotification = "KivoAuthorizationProfileStore.didChange";
  // Older settings, read only by the migration.
  static constexpr std::string_view presetModeKey = "kivo.composer.permission_preset.v1";
  static constexpr std::string_view systemModeKey = "system_action_mode_v1";
  static constexpr std::string_view legacyOperatorModeKey = "operator.policy.mode";
  static constexpr std::string_view legacyOperatorModeFallbackKey = "operator_mode";
  static constexpr std::string_view legacyCapabilitiesKey = "operator.policy.capabilities";

  KivoAuthorizationProfileStore() = delete;

  // The stored profile, repaired (and written back when the repair changed it), or the migrated
  // one (always written). Never fails.
  static kivo::KivoAuthorizationProfile load(platform::defaults::UserDefaults& defaults, support::Date now);

  // Writes the profile's JSON and announces the change; an encoding or write failure leaves the
  // stored value as it was and announces nothing.
  static void save(const kivo::KivoAuthorizationProfile& profile, platform::defaults::UserDefaults& defaults);

  // A profile built from the older settings: a legacy mode word (preset first, then the system
  // mode), else the legacy operator mode with its dev expiry and capability switches, else safe.
  static kivo::KivoAuthorizationProfile migrateLegacySettings(const platform::defaults::UserDefaults& defaults,
                                                              support::Date now);

  // The profile under the current rules: schema 3, guided and expired expanded tools as safe with
  // the safe switches, the quantity limit within 1...500, receipts required, known deletion and
  // commitment words, and no change time later than `now`.
  static kivo::KivoAuthorizationProfile normalized(kivo::KivoAuthorizationProfile profile, support::Date now);

  // The mode's switch values (see applyModeSwitchDefaults).
  static void applyModeDefaults(kivo::KivoActionMode mode, kivo::KivoAuthorizationProfile& profile);

  // The profile decoded from stored bytes through a process-wide cache of the last bytes that
  // decoded; nothing when they do not decode (the cache is then left as it was).
  static std::optional<kivo::KivoAuthorizationProfile> decodeCached(const support::Bytes& bytes);

  // The mode a legacy mode word names, trimmed and lower-cased; nothing for an unknown word.
  static std::optional<kivo::KivoActionMode> legacyActionMode(std::string_view text);
};

}  // namespace ostrel
