// The intents companion surfaces hand to the host application through the shared intent queue,
// and the typed-action record one of them may carry. Both are immutable values with exact
// stored JSON forms; factories build each kind of intent and accessors read its arguments back.
// Nothing here fails: unreadable arguments read as absent or fall back as each accessor says.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/wire/browser_requests.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/rules.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoIntentTransportAction, (command, "command"), (chat, "chat"),
                         (typedAction, "typed_action"), (browserOpen, "browser_open"));

SUPPORT_JSON_STRING_ENUM(KivoIntentTransportSource, (macShortcut, "macShortcut"), (iosWidget, "iosWidget"),
                         (siri, "siri"), (shareExtension, "share_extension"), (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(KivoActionSourceSurface, (work, "work"), (kivo, "kivo"), (system, "system"), (cli, "cli"),
                         (kivoHub, "kivoHub"), (appIntent, "appIntent"), (slashMenu, "slashMenu"),
                         (commandPalette, "commandPalette"), (menuBar, "menuBar"), (deepLink, "deepLink"),
                         (unknown, "unknown"));

SUPPORT_JSON_STRING_ENUM(KivoActionTargetKind, (tool, "tool"), (workflow, "workflow"), (capability, "capability"),
                         (surface, "surface"));

SUPPORT_JSON_STRING_ENUM(KivoActionRiskTier, (low, "low"), (medium, "medium"), (high, "high"),
                         (sensitive, "sensitive"), (destructive, "destructive"));

SUPPORT_JSON_STRING_ENUM(KivoActionApprovalPolicy, (autoIfSafe, "auto_if_safe"),
                         (allowForSession, "allow_for_session"), (askEveryTime, "ask_every_time"),
                         (alwaysAllowExact, "always_allow_exact"), (deny, "deny"));

SUPPORT_JSON_STRING_ENUM(KivoActionVerifierStrategy, (none, "none"), (toolOutput, "tool_output"),
                         (appState, "app_state"), (fileSystem, "file_system"), (uiObservation, "ui_observation"),
                         (receipt, "receipt"));

SUPPORT_JSON_STRING_ENUM(KivoActionRestrictedModeBehavior, (allowReadOnly, "allow_read_only"),
                         (downgradeToPreview, "downgrade_to_preview"), (block, "block"),
                         (requireFullMode, "require_full_mode"));

// The enumerations of a typed action, which publish their cases; the two intent enumerations
// deliberately do not.
template <class E>
concept KivoActionEnumeration = std::same_as<E, KivoActionSourceSurface> || std::same_as<E, KivoActionTargetKind> ||
    std::same_as<E, KivoActionRiskTier> || std::same_as<E, KivoActionApprovalPolicy> ||
    std::same_as<E, KivoActionVerifierStrategy> || std::same_as<E, KivoActionRestrictedModeBehavior>;

template <KivoActionEnumeration E>
constexpr auto allCases() {
  return support::json::allCases<E>();
}

// One typed action request: which action on which tool, workflow, capability or surface, with
// its risk, approval, verification and restricted-mode rules. Every member is required in JSON.
struct KivoActionEnvelope {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  support::Uuid id{};
  KivoActionSourceSurface sourceSurface = KivoActionSourceSurface::unknown;
  std::string userVisibleLabel{};
  std::string canonicalActionID{};
  KivoActionTargetKind targetKind = KivoActionTargetKind::tool;
  std::string targetID{};
  std::string scope{};
  KivoActionRiskTier riskTier = KivoActionRiskTier::low;
  KivoActionApprovalPolicy approvalPolicy = KivoActionApprovalPolicy::askEveryTime;
  std::map<std::string, std::string> inputPayload{};
  support::Date createdAt{};
  support::Uuid correlationID{};
  std::string receiptID{};
  KivoActionVerifierStrategy expectedVerifierStrategy = KivoActionVerifierStrategy::none;
  KivoActionRestrictedModeBehavior restrictedModeBehavior = KivoActionRestrictedModeBehavior::block;
  std::string nextSafeStep{};

  // "receipt-" followed by the upper-case text of `correlationID`.
  static std::string defaultReceiptID(const support::Uuid& correlationID);

  // Every field as given; an absent `receiptID` becomes defaultReceiptID(correlationID).
  static KivoActionEnvelope make(std::int64_t schemaVersion, support::Uuid id, KivoActionSourceSurface sourceSurface,
                                 std::string userVisibleLabel, std::string canonicalActionID,
                                 KivoActionTargetKind targetKind, std::string targetID, std::string scope,
                                 KivoActionRiskTier riskTier, KivoActionApprovalPolicy approvalPolicy,
                                 std::map<std::string, std::string> inputPayload, support::Date createdAt,
                                 support::Uuid correlationID, std::optional<std::string> receiptID,
                                 KivoActionVerifierStrategy expectedVerifierStrategy,
                                 KivoActionRestrictedModeBehavior restrictedModeBehavior, std::string nextSafeStep);

  // Schema version 1, a fresh random id and the tool (or workflow) target kind.
  static KivoActionEnvelope tool(KivoActionSourceSurface sourceSurface, std::string label, std::string actionID,
                                 std::string toolID, std::map<std::string, std::string> input, std::string scope,
                                 KivoActionRiskTier riskTier, KivoActionApprovalPolicy approvalPolicy,
                                 KivoActionVerifierStrategy verifier,
                                 KivoActionRestrictedModeBehavior restrictedModeBehavior, std::string nextSafeStep,
                                 support::Date createdAt, support::Uuid correlationID);
  static KivoActionEnvelope workflow(KivoActionSourceSurface sourceSurface, std::string label, std::string actionID,
                                     std::string workflowID, std::map<std::string, std::string> input,
                                     std::string scope, KivoActionRiskTier riskTier,
                                     KivoActionApprovalPolicy approvalPolicy, KivoActionVerifierStrategy verifier,
                                     KivoActionRestrictedModeBehavior restrictedModeBehavior, std::string nextSafeStep,
                                     support::Date createdAt, support::Uuid correlationID);

  friend bool operator==(const KivoActionEnvelope&, const KivoActionEnvelope&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoActionEnvelope, (),
                      (schemaVersion, id, sourceSurface, userVisibleLabel, canonicalActionID, targetKind, targetID,
                       scope, riskTier, approvalPolicy, inputPayload, createdAt, correlationID, receiptID,
                       expectedVerifierStrategy, restrictedModeBehavior, nextSafeStep))
SUPPORT_JSON_DECLARE(KivoActionEnvelope);

// The handoff source assumed for a browser open from `source` when none is named.
KivoBrowserHandoffSource defaultBrowserHandoffSource(KivoIntentTransportSource source);

// One queued intent. Decoding needs "intentID", "action" and "source"; a missing or null
// "schemaVersion" reads as 2, "arguments" as empty and "queuedAt" as absent. Any stored
// schema version is kept as it is.
struct KivoIntentTransportEnvelope {
  static constexpr std::int64_t currentSchemaVersion = 2;
  static constexpr std::string_view actionEnvelopeArgumentKey = "actionEnvelope";
  static constexpr std::string_view jsonRequiredFields[] = {"intentID", "action", "source"};
  static constexpr support::json::ReadingRules jsonRules{.explicitNull = support::json::ExplicitNull::useDefault,
                                                         .missingKey = support::json::MissingKey::useDefault,
                                                         .required = jsonRequiredFields};

  std::int64_t schemaVersion = currentSchemaVersion;
  support::Uuid intentID{};
  KivoIntentTransportAction action = KivoIntentTransportAction::command;
  KivoIntentTransportSource source = KivoIntentTransportSource::unknown;
  std::map<std::string, std::string> arguments{};
  std::optional<support::Date> queuedAt{};

  const support::Uuid& id() const { return intentID; }

  // Factories: schema version 2, the given id and source, `queuedAt` the clock's now. None
  // trims or limits the texts given.
  static KivoIntentTransportEnvelope command(std::string text, KivoIntentTransportSource source, support::Uuid intentID,
                                             const support::Clock& clock = support::SystemClock::shared());
  // "sessionID" is kept, exactly as given, only when it parses as a UUID.
  static KivoIntentTransportEnvelope chat(std::string text, KivoIntentTransportSource source, support::Uuid intentID,
                                          std::optional<std::string> sessionID = std::nullopt,
                                          const support::Clock& clock = support::SystemClock::shared());
  // The action envelope's six copied fields, plus its JSON (ISO-8601 dates) under
  // "actionEnvelope" when it can be encoded.
  static KivoIntentTransportEnvelope typedAction(const KivoActionEnvelope& action, KivoIntentTransportSource source,
                                                 support::Uuid intentID,
                                                 const support::Clock& clock = support::SystemClock::shared());
  // `url` is the address's absolute text; `requestedAt` goes into the arguments as ISO-8601.
  static KivoIntentTransportEnvelope browserOpen(std::string_view url, KivoIntentTransportSource source,
                                                 support::Uuid intentID, support::Date requestedAt,
                                                 std::optional<KivoBrowserHandoffSource> browserSource = std::nullopt,
                                                 const support::Clock& clock = support::SystemClock::shared());

  // Accessors over the arguments; all but transportText ignore `action`.
  std::optional<std::string> commandText() const;    // "command", trimmed
  std::optional<std::string> chatText() const;       // "text", trimmed
  std::optional<std::string> chatSessionID() const;  // "sessionID" as stored, when a UUID
  std::optional<KivoActionEnvelope> actionEnvelope() const;
  // The request the "url", "requestedAt" and "browserSource" arguments describe; a missing or
  // unreadable date is the clock's now, an unknown source the default for `source`.
  std::optional<KivoBrowserOpenRequest> browserOpenRequest(
      const support::Clock& clock = support::SystemClock::shared()) const;
  std::optional<KivoBrowserURL> browserOpenURL(const support::Clock& clock = support::SystemClock::shared()) const;
  // What the intent asks for, as text to show or send.
  std::optional<std::string> transportText(const support::Clock& clock = support::SystemClock::shared()) const;

  friend bool operator==(const KivoIntentTransportEnvelope&, const KivoIntentTransportEnvelope&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoIntentTransportEnvelope, (), (schemaVersion, intentID, action, source, arguments, queuedAt))
SUPPORT_JSON_DECLARE(KivoIntentTransportEnvelope);

}  // namespace kivo
