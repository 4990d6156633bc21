/*
 * Turns a mode into a full set of switches, decides which mode is in force at a given moment, and
 * reads and writes profiles as JSON. `make` and `fromJSON` both fill the switches through
 * `applyModeSwitchDefaults`, so a fresh profile and a stored one with gaps agree on what a mode
 * permits. In both, the mode is made canonical before the switches are filled; decoding then lays
 * the stored keys over those defaults. `effectiveMode` only derives an answer from the stored mode
 * and expiry and leaves the switches as they are.
 */
#include "KivoProtocol/tasks/authorization_profile.h"

#include <optional>
#include <string_view>

#include "Support/json/codec.h"

namespace kivo {

namespace json = support::json;

namespace {

constexpr double kExpandedToolsGrantSeconds = 3600;

// The member under `key` when it is present and not null: tolerant reading treats both alike.
std::optional<json::Node> presentMember(const json::Node& object, std::string_view key) {
  std::optional<json::Node> member = json::findMember(object, key);
  if (member && member->isNull()) return std::nullopt;
  return member;
}

// Reads `key` into `out` when present; otherwise `out` keeps the default it already holds.
template <class T>
void readIfPresent(const json::Node& object, std::string_view key, T& out) {
  const std::optional<json::Node> member = presentMember(object, key);
  if (!member) return;
  // Decodes into a temporary, so that a throw leaves `out` with its default and not with a
  // half-read value.
  T value{};
  try {
    json::decodeValue(*member, value);
  } catch (json::DecodingError& error) {
    // Puts the key at the front of the error's path as it passes, so `{"fileReads":"yes"}` reports
    // the path `fileReads`. The catch is by reference and the bare `throw` passes on the same
    // object, which keeps this change.
    error.prependKey(key);
    throw;
  }
  out = std::move(value);
}

}  // namespace

void applyModeSwitchDefaults(KivoActionMode mode, KivoAuthorizationProfile& profile) {
  // These two facts decide the whole table. autoReview and custom are both permissive but not
  // expanded, so they get identical switches: no terminal commands and a limit of 50.
  const bool permissive = !isRestrictive(mode);
  const bool expanded = canonicalMode(mode) == KivoActionMode::expandedTools;
  profile.automaticObservation = true;
  profile.appLaunching = permissive;
  profile.appControl = permissive;
  profile.browserNavigation = permissive;
  profile.browserInteraction = permissive;
  profile.fileReads = true;
  profile.fileCreation = permissive;
  profile.fileEdits = permissive;
  profile.fileMovement = permissive;
  profile.deletion = permissive ? "quarantine" : "block";
  profile.registeredTerminalCommands = expanded;
  profile.externalCommitments = permissive ? "ask" : "block";
  profile.verificationRequired = true;
  profile.receiptRequired = true;
  profile.trustMemoryEnabled = permissive;
  profile.actionQuantityLimit = expanded ? 100 : 50;
}

KivoAuthorizationProfile KivoAuthorizationProfile::make(KivoActionMode mode, support::Date now) {
  KivoAuthorizationProfile profile;
  profile.schemaVersion = currentSchemaVersion;
  profile.mode = canonicalMode(mode);
  // Other modes keep an empty expiry. With `now` at 760,000,000 seconds the grant ends at
  // 760,003,600.
  if (profile.mode == KivoActionMode::expandedTools) {
    profile.expandedToolsExpiresAt = now.addingTimeInterval(kExpandedToolsGrantSeconds);
  }
  applyModeSwitchDefaults(profile.mode, profile);
  profile.updatedAt = now;
  return profile;
}

KivoActionMode KivoAuthorizationProfile::effectiveMode(support::Date now) const {
  const KivoActionMode canonical = canonicalMode(mode);
  // An expiry left over on another mode is ignored: a custom profile whose expiry has passed is
  // still custom.
  if (canonical != KivoActionMode::expandedTools || !expandedToolsExpiresAt) return canonical;
  // The expiry instant is already outside the grant, hence `<=`.
  return *expandedToolsExpiresAt <= now ? KivoActionMode::safe : KivoActionMode::expandedTools;
}

KivoActionMode KivoAuthorizationProfile::effectiveMode() const { return effectiveMode(support::Date::now()); }

// Writing needs no mode logic and is left to the codec; reading is done by hand because the value
// of a missing key depends on the mode.
void toJSON(json::Writer& writer, const KivoAuthorizationProfile& value) { json::encodeDerived(writer, value); }

void fromJSON(const json::Node& node, KivoAuthorizationProfile& value) {
  // An array such as `[]` is refused here, before any member is looked up.
  if (node.type() != json::NodeType::object) json::throwUnexpected(node, "Dictionary<String, Any>");

  // The mode comes first: every missing switch takes the default of the decoded mode.
  KivoActionMode mode = KivoActionMode::safe;
  readIfPresent(node, "mode", mode);
  // Built apart from `value` and moved over at the end, so a key that fails to decode leaves the
  // caller's profile untouched.
  KivoAuthorizationProfile profile;
  profile.mode = canonicalMode(mode);
  applyModeSwitchDefaults(profile.mode, profile);
  // Has to replace the initializer's current version before the key is read, or a text without a
  // version would claim to be version 3.
  profile.schemaVersion = 1;  // a profile without a version predates versioning

  readIfPresent(node, "schemaVersion", profile.schemaVersion);
  readIfPresent(node, "expandedToolsExpiresAt", profile.expandedToolsExpiresAt);
  readIfPresent(node, "automaticObservation", profile.automaticObservation);
  readIfPresent(node, "appLaunching", profile.appLaunching);
  readIfPresent(node, "appControl", profile.appControl);
  readIfPresent(node, "browserNavigation", profile.browserNavigation);
  readIfPresent(node, "browserInteraction", profile.browserInteraction);
  readIfPresent(node, "fileReads", profile.fileReads);
  readIfPresent(node, "fileCreation", profile.fileCreation);
  readIfPresent(node, "fileEdits", profile.fileEdits);
  readIfPresent(node, "fileMovement", profile.fileMovement);
  readIfPresent(node, "deletion", profile.deletion);
  readIfPresent(node, "registeredTerminalCommands", profile.registeredTerminalCommands);
  readIfPresent(node, "externalCommitments", profile.externalCommitments);
  readIfPresent(node, "verificationRequired", profile.verificationRequired);
  // `receiptRequired` is never read: receipts cannot be switched off by a stored value.
  readIfPresent(node, "trustMemoryEnabled", profile.trustMemoryEnabled);
  readIfPresent(node, "actionQuantityLimit", profile.actionQuantityLimit);
  readIfPresent(node, "appAllowlistEnabled", profile.appAllowlistEnabled);
  readIfPresent(node, "allowedApps", profile.allowedApps);
  readIfPresent(node, "domainAllowlistEnabled", profile.domainAllowlistEnabled);
  readIfPresent(node, "allowedDomains", profile.allowedDomains);
  // The optional tells a missing or null date from a stored one. The clock fills the gap, so
  // decoding the same text twice can give unequal profiles.
  std::optional<support::Date> updatedAt;
  readIfPresent(node, "updatedAt", updatedAt);
  profile.updatedAt = updatedAt ? *updatedAt : support::Date::now();
  value = std::move(profile);
}

}  // namespace kivo
