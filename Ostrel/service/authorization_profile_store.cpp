/*
 * Keeps the authorization profile in user defaults and hands out a version that obeys the current
 * rules. A load decodes the stored bytes through a process-wide cache, normalizes the result and
 * writes it back only if that changed something. When nothing usable is stored, it builds a
 * profile from older settings and saves that. Successful saves post a change notification.
 */
#include "Ostrel/service/authorization_profile_store.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "Ostrel/service/capability_settings.h"
#include "Ostrel/service/operator_mode.h"
#include "Platform/defaults/notification_center.h"
#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"
#include "Support/text/whitespace.h"

namespace ostrel {

using kivo::KivoActionMode;
using kivo::KivoAuthorizationProfile;
using platform::defaults::DefaultsValue;
using platform::defaults::UserDefaults;

namespace {

constexpr std::int64_t kMinimumActionQuantity = 1;
constexpr std::int64_t kMaximumActionQuantity = 500;

// The last stored bytes that decoded, and their profile; shared by every load in the process.
struct DecodeCache {
  // Guards both fields below, which are replaced together so that the profile belongs to the bytes
  // beside it.
  std::mutex mutex;
  std::optional<support::Bytes> bytes;
  std::optional<KivoAuthorizationProfile> profile;
};

DecodeCache& decodeCache() {
  static DecodeCache cache;
  return cache;
}

// The stored value under `key` when it is data that decodes as T; anything else counts as absent.
template <class T>
std::optional<T> decodeStored(const UserDefaults& defaults, std::string_view key) {
  const std::optional<support::Bytes> bytes = defaults.data(key);
  if (!bytes) return std::nullopt;
  try {
    return support::json::decode<T>(bytes->view());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An unknown word counts as absent, so the caller moves on to its next source.
std::optional<KivoActionMode> storedModeWord(const UserDefaults& defaults, std::string_view key) {
  const std::optional<std::string> text = defaults.string(key);
  if (!text) return std::nullopt;
  return KivoAuthorizationProfileStore::legacyActionMode(*text);
}

// The stored kind pro becomes autoReview here, whereas the plain word "pro" goes through
// legacyActionMode() and becomes safe.
KivoActionMode modeOf(OperatorModeKind kind) {
  switch (kind) {
    case OperatorModeKind::pro: return KivoActionMode::autoReview;
    case OperatorModeKind::dev: return KivoActionMode::expandedTools;
    case OperatorModeKind::safe: break;
  }
  return KivoActionMode::safe;
}

// Clears the expiry as well, so no deadline of expanded tools outlives the mode.
void fallBackToSafe(KivoAuthorizationProfile& profile) {
  profile.mode = KivoActionMode::safe;
  profile.expandedToolsExpiresAt.reset();
  KivoAuthorizationProfileStore::applyModeDefaults(KivoActionMode::safe, profile);
}

// Without an explicit mode word, the legacy operator mode's expiry and the legacy capability
// switches refine the profile.
void applyLegacyOperatorSettings(const UserDefaults& defaults, const std::optional<OperatorMode>& legacyMode,
                                 support::Date now, KivoAuthorizationProfile& profile) {
  if (legacyMode && legacyMode->kind == OperatorModeKind::dev) {
    // The original deadline is carried over, so migration does not extend it. A dev mode with no
    // expiry, or one equal to now, counts as expired.
    if (legacyMode->devExpiresAt && *legacyMode->devExpiresAt > now) {
      profile.expandedToolsExpiresAt = legacyMode->devExpiresAt;
    } else {
      fallBackToSafe(profile);
    }
  }
  const std::optional<OperatorCapabilitySettings> capabilities =
      decodeStored<OperatorCapabilitySettings>(defaults, KivoAuthorizationProfileStore::legacyCapabilitiesKey);
  if (!capabilities) return;
  // Read after the possible fallback above, so an expired dev mode is compared as safe.
  const bool open = profile.mode != KivoActionMode::safe;
  // The switches fit the mode when file actions and shortcuts both equal open and app launching is
  // on. With pro, file actions on but shortcuts off, the profile becomes custom. That matters most
  // for safe, because normalized() applies the safe defaults again to a profile still in that
  // mode.
  if (capabilities->fileActionsEnabled != open || capabilities->shortcutsEnabled != open ||
      !capabilities->appLaunchEnabled) {
    profile.mode = KivoActionMode::custom;
  }
  profile.fileCreation = capabilities->fileActionsEnabled;
  profile.fileEdits = capabilities->fileActionsEnabled;
  profile.fileMovement = capabilities->fileActionsEnabled;
  profile.appLaunching = capabilities->appLaunchEnabled;
  // App control has no approval step of its own here: it is on only if launching is allowed and
  // approval was not required.
  profile.appControl = capabilities->appLaunchEnabled && !capabilities->requireApprovalForAppControl;
  profile.registeredTerminalCommands = capabilities->shortcutsEnabled;
}

}  // namespace

// Loading can write: stored data that does not decode is treated like missing data and replaced by
// the migrated profile.
KivoAuthorizationProfile KivoAuthorizationProfileStore::load(UserDefaults& defaults, support::Date now) {
  if (const std::optional<support::Bytes> bytes = defaults.data(profileKey)) {
    if (std::optional<KivoAuthorizationProfile> decoded = decodeCached(*bytes)) {
      KivoAuthorizationProfile repaired = normalized(*decoded, now);
      // A stored quantity limit of 900 comes back as 500 and is saved once; the next load finds
      // nothing to repair and neither writes nor notifies.
      if (repaired != *decoded) save(repaired, defaults);
      return repaired;
    }
  }
  KivoAuthorizationProfile migrated = migrateLegacySettings(defaults, now);
  save(migrated, defaults);
  return migrated;
}

// Fails silently: if encoding throws or the defaults refuse the value, the stored profile stays
// and no notification is posted.
void KivoAuthorizationProfileStore::save(const KivoAuthorizationProfile& profile, UserDefaults& defaults) {
  std::string json;
  try {
    json = support::json::encode(profile);
  } catch (const std::exception&) {
    return;
  }
  if (!defaults.set(profileKey, DefaultsValue(support::Bytes::fromString(json)))) return;
  platform::defaults::NotificationCenter::defaultCenter().post(didChangeNotification);
}

// The first source present decides the mode: preset word, system word, operator mode, then safe. A
// preset "custom" beats a system "safe".
KivoAuthorizationProfile KivoAuthorizationProfileStore::migrateLegacySettings(const UserDefaults& defaults,
                                                                              support::Date now) {
  const std::optional<KivoActionMode> presetMode = storedModeWord(defaults, presetModeKey);
  const std::optional<KivoActionMode> systemMode = storedModeWord(defaults, systemModeKey);
  // With either word present, the old expiry and capability switches are ignored.
  const bool explicitMode = presetMode || systemMode;

  std::optional<OperatorMode> legacyMode = decodeStored<OperatorMode>(defaults, legacyOperatorModeKey);
  // The fallback key is read only if the first is absent or does not decode.
  if (!legacyMode) legacyMode = decodeStored<OperatorMode>(defaults, legacyOperatorModeFallbackKey);

  KivoActionMode mode = KivoActionMode::safe;
  if (presetMode) {
    mode = *presetMode;
  } else if (systemMode) {
    mode = *systemMode;
  } else if (legacyMode) {
    mode = modeOf(legacyMode->kind);
  }

  KivoAuthorizationProfile profile = KivoAuthorizationProfile::make(mode, now);
  if (!explicitMode) applyLegacyOperatorSettings(defaults, legacyMode, now, profile);
  profile.updatedAt = now;
  return normalized(std::move(profile), now);
}

KivoAuthorizationProfile KivoAuthorizationProfileStore::normalized(KivoAuthorizationProfile profile,
                                                                   support::Date now) {
  profile.schemaVersion = KivoAuthorizationProfile::currentSchemaVersion;
  // Must precede the comparisons below, which look at the canonical mode.
  profile.mode = kivo::canonicalMode(profile.mode);
  // Clamps to 1 to 500, so 0 becomes 1.
  profile.actionQuantityLimit = std::clamp(profile.actionQuantityLimit, kMinimumActionQuantity, kMaximumActionQuantity);
  // Only an expiry that is present and reached ends the mode here; expanded tools without one
  // stay.
  if (profile.mode == KivoActionMode::expandedTools && profile.expandedToolsExpiresAt &&
      *profile.expandedToolsExpiresAt <= now) {
    fallBackToSafe(profile);
  }
  // Applies the safe defaults on every pass, so switches changed in a stored safe profile do not
  // last.
  if (profile.mode == KivoActionMode::safe) fallBackToSafe(profile);
  profile.receiptRequired = true;
  // An unknown word becomes "quarantine" here and "ask" below, rather than failing the load.
  if (profile.deletion != "block" && profile.deletion != "quarantine" && profile.deletion != "ask") {
    profile.deletion = "quarantine";
  }
  if (profile.externalCommitments != "ask" && profile.externalCommitments != "block") {
    profile.externalCommitments = "ask";
  }
  // A time in the future is pulled back to now.
  profile.updatedAt = std::min(profile.updatedAt, now);
  return profile;
}

void KivoAuthorizationProfileStore::applyModeDefaults(KivoActionMode mode, KivoAuthorizationProfile& profile) {
  kivo::applyModeSwitchDefaults(mode, profile);
}

// The cache holds the profile as decoded, not normalized, so a cached expiry is still judged
// against the current time on each load.
std::optional<KivoAuthorizationProfile> KivoAuthorizationProfileStore::decodeCached(const support::Bytes& bytes) {
  DecodeCache& cache = decodeCache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.profile && cache.bytes == bytes) return cache.profile;
  }
  // Decoding runs without the lock. Two threads may decode the same bytes, which costs time but
  // gives equal results; a failure leaves the earlier cache entry in place.
  KivoAuthorizationProfile profile;
  try {
    profile = support::json::decode<KivoAuthorizationProfile>(bytes.view());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::lock_guard lock(cache.mutex);
  cache.bytes = bytes;
  cache.profile = profile;
  return profile;
}

std::optional<KivoActionMode> KivoAuthorizationProfileStore::legacyActionMode(std::string_view text) {
  // Case and surrounding whitespace do not count: " Full_Send" is read as "full_send" and gives
  // expandedTools.
  const std::string word = support::text::lowercased(support::text::trimWhitespaceAndNewlines(text));
  if (word == "safe" || word == "safe_mode" || word == "guided" || word == "assist" || word == "pro") {
    return KivoActionMode::safe;
  }
  if (word == "auto_review" || word == "auto-review") return KivoActionMode::autoReview;
  if (word == "full_send" || word == "power" || word == "dev" || word == "expanded_tools") {
    return KivoActionMode::expandedTools;
  }
  if (word == "custom") return KivoActionMode::custom;
  return std::nullopt;
}

}  // namespace ostrel
