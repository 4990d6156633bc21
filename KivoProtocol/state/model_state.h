// The model side of the platform state: which model is in use and which can be offered (the
// model state, with its routes and an optional library snapshot of counts), the chat route
// identifier "chat:<source>:<provider>:<model>" that names one chat model choice, and the action
// request a companion sends about a model. Plain values; the library counts are carried, not derived.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/state/model_route.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoPlatformModelLibrarySnapshot {
  std::int64_t schemaVersion = 0;  // carried, never compared with a version of ours
  bool isStale = false;
  std::string sourceSummary;
  support::Date lastRefreshedAt;
  std::int64_t totalCount = 0;
  std::int64_t installedCount = 0;
  std::int64_t downloadableCount = 0;
  std::int64_t recommendedCount = 0;
  std::int64_t activeCount = 0;
  std::int64_t localCount = 0;
  std::int64_t cloudCount = 0;
  std::vector<KivoPlatformModelRoute> routes;

  friend bool operator==(const KivoPlatformModelLibrarySnapshot& a, const KivoPlatformModelLibrarySnapshot& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformModelLibrarySnapshot, (),
                      (schemaVersion, isStale, sourceSummary, lastRefreshedAt, totalCount, installedCount,
                       downloadableCount, recommendedCount, activeCount, localCount, cloudCount, routes))
SUPPORT_JSON_DECLARE(KivoPlatformModelLibrarySnapshot);

struct KivoPlatformModelState {
  std::optional<std::string> currentModel = std::nullopt;
  std::optional<std::string> selectedModelID = std::nullopt;
  std::optional<std::string> servedModelID = std::nullopt;
  std::optional<std::string> selectedModelLabel = std::nullopt;
  std::optional<std::string> servedModelLabel = std::nullopt;
  std::optional<std::string> currentProvider = std::nullopt;
  std::optional<std::string> runtimeSource = std::nullopt;
  std::string routeLabel;
  std::string privacySummary;
  std::string chatRoute;
  std::optional<std::string> downloadSummary = std::nullopt;
  std::optional<std::string> recommendation = std::nullopt;
  bool phoneLocalSupported = false;
  bool macLocalSupported = false;
  bool pcSSHSupported = false;
  std::vector<KivoPlatformModelRoute> routes;
  std::optional<KivoPlatformModelLibrarySnapshot> library = std::nullopt;
  support::Date updatedAt;

  friend bool operator==(const KivoPlatformModelState& a, const KivoPlatformModelState& b);
};
BOOST_DESCRIBE_STRUCT(KivoPlatformModelState, (),
                      (currentModel, selectedModelID, servedModelID, selectedModelLabel, servedModelLabel,
                       currentProvider, runtimeSource, routeLabel, privacySummary, chatRoute, downloadSummary,
                       recommendation, phoneLocalSupported, macLocalSupported, pcSSHSupported, routes, library,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoPlatformModelState);

// One chat model choice. No JSON form of its own: it travels as its route identifier.
struct KivoPlatformChatModelSelection {
  SUPPORT_JSON_NESTED_STRING_ENUM(Source, (account, "account"), (api, "api"));

  Source source = Source::account;
  std::string providerID;
  std::string modelID;

  // The longest route identifier accepted, in UTF-8 bytes.
  static constexpr std::size_t maximumRouteIDBytes = 2048;

  // "chat:" source ":" provider ":" model, nothing checked or escaped.
  std::string routeID() const;
  // The selection a route identifier names, or none: at most 2048 bytes, no control or format
  // character (categories Cc, Cf), four ":"-separated pieces (the model keeps later colons),
  // "chat", a source raw value, then a provider and a model that are neither empty nor
  // surrounded by white space or newlines.
  static std::optional<KivoPlatformChatModelSelection> parse(std::string_view routeID);

  friend bool operator==(const KivoPlatformChatModelSelection& a, const KivoPlatformChatModelSelection& b) {
    return a.source == b.source && support::json::sameTextCanonically(a.providerID, b.providerID) &&
           support::json::sameTextCanonically(a.modelID, b.modelID);
  }
};

struct KivoPlatformModelContract {
  KivoPlatformModelContract() = delete;
  static constexpr std::string_view providerSelectionPlaceholder = "select-from-provider";
};

struct KivoPlatformModelActionRequest {
  KivoPlatformModelAction action = KivoPlatformModelAction::refresh;
  std::optional<std::string> modelID = std::nullopt;
  std::optional<std::string> routeID = std::nullopt;
  std::optional<std::string> hostID = std::nullopt;
  bool activateAfterDownload = false;

  friend bool operator==(const KivoPlatformModelActionRequest& a, const KivoPlatformModelActionRequest& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformModelActionRequest, (), (action, modelID, routeID, hostID, activateAfterDownload))
SUPPORT_JSON_DECLARE(KivoPlatformModelActionRequest);

}  // namespace kivo
