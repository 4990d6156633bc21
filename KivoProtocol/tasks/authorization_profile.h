// One user's authorization settings: the chosen mode, the end of a temporary expanded-tools
// grant, a switch per class of capability, how deletions and external commitments are handled,
// the action quantity limit, optional app and domain allowlists, and the time of the last change.
// `make` builds the full defaults of a mode; `effectiveMode` says which mode is in force now (an
// expired expanded-tools grant counts as safe). Decoding is tolerant: any key may be missing or
// null and then takes its mode's default; only a wrongly typed value or an unknown mode fails.
// A decoded profile always requires receipts.
//
//   KivoAuthorizationProfile profile = KivoAuthorizationProfile::make(KivoActionMode::autoReview, now);
//   if (profile.effectiveMode(now) == KivoActionMode::safe) askFirst();
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/tasks/action_mode.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoAuthorizationProfile {
  static constexpr std::int64_t currentSchemaVersion = 3;

  // The member initializers are the safe mode's defaults.
  std::int64_t schemaVersion = currentSchemaVersion;
  KivoActionMode mode = KivoActionMode::safe;
  std::optional<support::Date> expandedToolsExpiresAt;
  bool automaticObservation = true;
  bool appLaunching = false;
  bool appControl = false;
  bool browserNavigation = false;
  bool browserInteraction = false;
  bool fileReads = true;
  bool fileCreation = false;
  bool fileEdits = false;
  bool fileMovement = false;
  std::string deletion = "block";  // "ask", "block" or "quarantine"
  bool registeredTerminalCommands = false;
  std::string externalCommitments = "block";  // "ask" or "block"
  bool verificationRequired = true;
  bool receiptRequired = true;
  bool trustMemoryEnabled = false;
  std::int64_t actionQuantityLimit = 50;
  bool appAllowlistEnabled = false;
  std::vector<std::string> allowedApps;
  bool domainAllowlistEnabled = false;
  std::vector<std::string> allowedDomains;
  support::Date updatedAt;

  // The complete defaults of `mode` (guided gives the safe profile) at `now`: expanded tools
  // expire one hour after `now`; `updatedAt` is `now`.
  static KivoAuthorizationProfile make(KivoActionMode mode, support::Date now);

  // The mode in force at `now`: guided counts as safe, and expanded tools whose expiry is not
  // later than `now` count as safe (without an expiry they stay expanded).
  KivoActionMode effectiveMode(support::Date now) const;
  // The same against the system clock.
  KivoActionMode effectiveMode() const;

  friend bool operator==(const KivoAuthorizationProfile&, const KivoAuthorizationProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoAuthorizationProfile, (),
                      (schemaVersion, mode, expandedToolsExpiresAt, automaticObservation, appLaunching, appControl,
                       browserNavigation, browserInteraction, fileReads, fileCreation, fileEdits, fileMovement,
                       deletion, registeredTerminalCommands, externalCommitments, verificationRequired, receiptRequired,
                       trustMemoryEnabled, actionQuantityLimit, appAllowlistEnabled, allowedApps,
                       domainAllowlistEnabled, allowedDomains, updatedAt))
SUPPORT_JSON_DECLARE(KivoAuthorizationProfile);

// The per-mode switch values of `make`, set on `profile` (mode, expiry, allowlists, `updatedAt`
// and `schemaVersion` are left alone). Restrictive modes (safe, guided) allow only observation
// and reads; the others allow everything, terminal commands only for expanded tools.
void applyModeSwitchDefaults(KivoActionMode mode, KivoAuthorizationProfile& profile);

}  // namespace kivo
