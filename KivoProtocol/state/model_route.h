// One way the companion can reach a language model (on the Mac, on the paired phone, on a PC over
// SSH, or in the cloud), what is shown about it and the actions that may be asked for it; and
// what a piece of work needs from a model. Plain values: routes store what they are given, a
// requirement made by `make` is in normal form (sorted, without duplicates, modalities lower case).
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/state/model_route_capability.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoModelCapabilityProvenance, (providerConfirmed, "provider_confirmed"),
                         (catalogInferred, "catalog_inferred"), (unavailable, "unavailable"));

SUPPORT_JSON_STRING_ENUM(KivoPlatformModelHostKind, (macLocal, "mac_local"), (phoneLocal, "phone_local"),
                         (pcSSH, "pc_ssh"), (cloud, "cloud"));

SUPPORT_JSON_STRING_ENUM(KivoPlatformModelInstallState, (installed, "installed"), (available, "available"),
                         (downloading, "downloading"), (paused, "paused"), (failed, "failed"),
                         (cancelled, "cancelled"), (unavailable, "unavailable"), (notSupported, "not_supported"));

SUPPORT_JSON_STRING_ENUM(KivoPlatformModelPrivacyClass, (local, "local"), (cloud, "cloud"));

SUPPORT_JSON_STRING_ENUM(KivoPlatformModelHardwareFit, (recommended, "recommended"), (usable, "usable"),
                         (notRecommended, "not_recommended"), (incompatible, "incompatible"));

SUPPORT_JSON_STRING_ENUM(KivoPlatformModelRuntimeHealth, (available, "available"), (installing, "installing"),
                         (warming, "warming"), (active, "active"), (idle, "idle"), (failed, "failed"),
                         (incompatible, "incompatible"), (staleMetadata, "stale_metadata"),
                         (highMemoryPressure, "high_memory_pressure"), (offline, "offline"),
                         (unreachable, "unreachable"));

// What a companion may ask the host to do with a model or route.
SUPPORT_JSON_STRING_ENUM(KivoPlatformModelAction, (refresh, "refresh"), (download, "download"),
                         (useForChat, "use_for_chat"), (warm, "warm"), (pauseDownload, "pause_download"),
                         (resumeDownload, "resume_download"), (cancelDownload, "cancel_download"),
                         (doctor, "doctor"));

struct KivoModelCapabilityRequirement {
  std::vector<KivoModelRouteCapability> capabilities;
  std::vector<std::string> inputModalities;
  std::vector<std::string> outputModalities;
  bool requiresLocal = false;

  // The requirement in normal form: capabilities without duplicates in ascending raw-value
  // order; each modality list lower-cased (full Unicode mapping, no trimming), without
  // duplicates, in ascending code-point order. A decoded requirement is kept as decoded.
  static KivoModelCapabilityRequirement make(std::vector<KivoModelRouteCapability> capabilities,
                                             std::vector<std::string> inputModalities,
                                             std::vector<std::string> outputModalities, bool requiresLocal);

  friend bool operator==(const KivoModelCapabilityRequirement& a, const KivoModelCapabilityRequirement& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoModelCapabilityRequirement, (),
                      (capabilities, inputModalities, outputModalities, requiresLocal))
SUPPORT_JSON_DECLARE(KivoModelCapabilityRequirement);

struct KivoPlatformModelRoute {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoPlatformModelRoute);

  std::string id;
  std::string displayName;
  std::string provider;
  KivoPlatformModelHostKind hostKind = KivoPlatformModelHostKind::macLocal;
  std::string hostLabel;
  std::string detail;
  std::optional<std::string> sizeLabel = std::nullopt;
  std::optional<std::string> memoryLabel = std::nullopt;
  KivoPlatformModelInstallState installState = KivoPlatformModelInstallState::unavailable;
  std::optional<double> progress = std::nullopt;
  bool isActive = false;
  bool supportsDownload = false;
  bool supportsChat = false;
  bool supportsSSH = false;
  std::optional<std::string> actionLabel = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  std::optional<KivoPlatformModelPrivacyClass> privacyClass = std::nullopt;
  std::optional<KivoPlatformModelHardwareFit> hardwareFit = std::nullopt;
  std::optional<KivoPlatformModelRuntimeHealth> runtimeHealth = std::nullopt;
  std::optional<std::string> source = std::nullopt;
  bool isWarm = false;
  bool isRecommended = false;
  std::vector<std::string> capabilities;  // free names; those outside the vocabulary are kept
  std::optional<KivoModelCapabilityProvenance> capabilityProvenance = std::nullopt;
  std::vector<std::string> inputModalities;
  std::vector<std::string> outputModalities;
  std::vector<KivoPlatformModelAction> supportedActions;
  std::optional<std::int64_t> recommendedMemoryBytes = std::nullopt;
  std::optional<std::int64_t> minimumMemoryBytes = std::nullopt;
  std::optional<std::int64_t> contextWindowTokens = std::nullopt;

  // True when some entry of `capabilities` equals the capability's raw value ignoring letter
  // case (whole texts, no trimming).
  bool supports(KivoModelRouteCapability capability) const;
  // The provenance, `catalogInferred` when none was reported.
  KivoModelCapabilityProvenance resolvedCapabilityProvenance() const {
    return capabilityProvenance.value_or(KivoModelCapabilityProvenance::catalogInferred);
  }

  friend bool operator==(const KivoPlatformModelRoute& a, const KivoPlatformModelRoute& b);
};
BOOST_DESCRIBE_STRUCT(KivoPlatformModelRoute, (),
                      (id, displayName, provider, hostKind, hostLabel, detail, sizeLabel, memoryLabel, installState,
                       progress, isActive, supportsDownload, supportsChat, supportsSSH, actionLabel, error,
                       privacyClass, hardwareFit, runtimeHealth, source, isWarm, isRecommended, capabilities,
                       capabilityProvenance, inputModalities, outputModalities, supportedActions,
                       recommendedMemoryBytes, minimumMemoryBytes, contextWindowTokens))
SUPPORT_JSON_DECLARE(KivoPlatformModelRoute);

}  // namespace kivo
