// A companion's change to the host application's settings: every field optional, a present field
// a new value for that one setting. The library defines, compares and codes a patch and says
// whether it is empty; applying it is the host application's work.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"

namespace kivo {

struct KivoSettingsPatch {
  std::optional<bool> muted{};
  std::optional<bool> quietModeEnabled{};
  std::optional<bool> voiceEnabled{};
  std::optional<bool> screenWatchEnabled{};
  std::optional<std::string> remoteAccessMode{};
  std::optional<std::string> tailscaleHostname{};
  std::optional<std::string> remoteAccessToken{};  // the user's secret: carried, never logged
  std::optional<bool> allowPairedKivoHubWake{};

  // No field present (an empty text or false is present).
  bool isEmpty() const;

  friend bool operator==(const KivoSettingsPatch& a, const KivoSettingsPatch& b);
};
BOOST_DESCRIBE_STRUCT(KivoSettingsPatch, (),
                      (muted, quietModeEnabled, voiceEnabled, screenWatchEnabled, remoteAccessMode, tailscaleHostname,
                       remoteAccessToken, allowPairedKivoHubWake))
SUPPORT_JSON_DECLARE(KivoSettingsPatch);

}  // namespace kivo
