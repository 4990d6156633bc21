/*
 * Flattens each intent into a string-to-string argument map for the queue and turns such maps back
 * into typed values on request. The factories end in one private helper that stamps the schema
 * version and queue time, while the accessors look the same keys up again. Keys are literals
 * repeated on the writing and reading sides, so a renamed key must change in both or the value
 * reads as absent. A typed action travels twice, as JSON and as a few copied fields, and
 * transportText chooses its reader by `action`.
 */
#include "KivoProtocol/queue/intent_transport_envelope.h"

#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoActionEnvelope);
SUPPORT_JSON_DEFINE(KivoIntentTransportEnvelope);

namespace {

// These two must name the same date form: typedAction writes `createdAt` with the first and
// actionEnvelope reads it with the second, so a change to one alone would make stored actions
// unreadable.
constexpr support::json::EncoderSettings kArgumentEncoding{.dates = support::json::DateForm::iso8601};
constexpr support::json::DecoderSettings kArgumentDecoding{.dates = support::json::DateForm::iso8601};

// Returns a copy, so accessors may trim or move the result without touching the envelope. A key
// that is present with empty text gives an empty string, not nullopt. The map's default comparator
// cannot look up a string_view, hence the temporary std::string.
std::optional<std::string> argument(const std::map<std::string, std::string>& arguments, std::string_view key) {
  const auto found = arguments.find(std::string(key));
  if (found == arguments.end()) return std::nullopt;
  return found->second;
}

// Trimming happens on reading, so the stored text stays as it was queued: "  open mail\n" reads as
// "open mail". Text made only of whitespace reads as an empty string, which callers must tell
// apart from an absent key.
std::optional<std::string> trimmedArgument(const std::map<std::string, std::string>& arguments, std::string_view key) {
  std::optional<std::string> value = argument(arguments, key);
  if (value) *value = std::string(support::text::trimWhitespaceAndNewlines(*value));
  return value;
}

KivoIntentTransportEnvelope intent(KivoIntentTransportAction action, KivoIntentTransportSource source,
                                   support::Uuid intentID, std::map<std::string, std::string> arguments,
                                   const support::Clock& clock) {
  // The values are positional and follow the member order of the struct, not the parameter order:
  // `intentID` comes before `action`. The clock is read here, so `queuedAt` is the moment the
  // envelope is built.
  return {
      KivoIntentTransportEnvelope::currentSchemaVersion, intentID, action, source, std::move(arguments), clock.now()};
}

}  // namespace

// The result depends on nothing but the correlation ID, so actions that share one also share a
// receipt ID unless make is given another.
std::string KivoActionEnvelope::defaultReceiptID(const support::Uuid& correlationID) {
  return "receipt-" + correlationID.string();
}

KivoActionEnvelope KivoActionEnvelope::make(
    std::int64_t schemaVersion, support::Uuid id, KivoActionSourceSurface sourceSurface, std::string userVisibleLabel,
    std::string canonicalActionID, KivoActionTargetKind targetKind, std::string targetID, std::string scope,
    KivoActionRiskTier riskTier, KivoActionApprovalPolicy approvalPolicy,
    std::map<std::string, std::string> inputPayload, support::Date createdAt, support::Uuid correlationID,
    std::optional<std::string> receiptID, KivoActionVerifierStrategy expectedVerifierStrategy,
    KivoActionRestrictedModeBehavior restrictedModeBehavior, std::string nextSafeStep) {
  // Only an absent ID is replaced; an empty string passed by the caller is kept as the receipt ID.
  std::string receipt = receiptID ? std::move(*receiptID) : defaultReceiptID(correlationID);
  // Positional again, in member order. Several neighbours are both strings, such as the label and
  // the action ID or `targetID` and `scope`, so swapping them would still compile.
  return {schemaVersion,
          id,
          sourceSurface,
          std::move(userVisibleLabel),
          std::move(canonicalActionID),
          targetKind,
          std::move(targetID),
          std::move(scope),
          riskTier,
          approvalPolicy,
          std::move(inputPayload),
          createdAt,
          correlationID,
          std::move(receipt),
          expectedVerifierStrategy,
          restrictedModeBehavior,
          std::move(nextSafeStep)};
}

KivoActionEnvelope KivoActionEnvelope::tool(KivoActionSourceSurface sourceSurface, std::string label,
                                            std::string actionID, std::string toolID,
                                            std::map<std::string, std::string> input, std::string scope,
                                            KivoActionRiskTier riskTier, KivoActionApprovalPolicy approvalPolicy,
                                            KivoActionVerifierStrategy verifier,
                                            KivoActionRestrictedModeBehavior restrictedModeBehavior,
                                            std::string nextSafeStep, support::Date createdAt,
                                            support::Uuid correlationID) {
  // The nullopt makes the receipt ID derive from `correlationID`. Two calls with equal arguments
  // therefore differ in `id` but agree on `receiptID`.
  return make(currentSchemaVersion, support::Uuid::random(), sourceSurface, std::move(label), std::move(actionID),
              KivoActionTargetKind::tool, std::move(toolID), std::move(scope), riskTier, approvalPolicy,
              std::move(input), createdAt, correlationID, std::nullopt, verifier, restrictedModeBehavior,
              std::move(nextSafeStep));
}

KivoActionEnvelope KivoActionEnvelope::workflow(KivoActionSourceSurface sourceSurface, std::string label,
                                                std::string actionID, std::string workflowID,
                                                std::map<std::string, std::string> input, std::string scope,
                                                KivoActionRiskTier riskTier, KivoActionApprovalPolicy approvalPolicy,
                                                KivoActionVerifierStrategy verifier,
                                                KivoActionRestrictedModeBehavior restrictedModeBehavior,
                                                std::string nextSafeStep, support::Date createdAt,
                                                support::Uuid correlationID) {
  // Matches the tool factory except for the target kind, so a rule changed in one usually belongs
  // in the other.
  return make(currentSchemaVersion, support::Uuid::random(), sourceSurface, std::move(label), std::move(actionID),
              KivoActionTargetKind::workflow, std::move(workflowID), std::move(scope), riskTier, approvalPolicy,
              std::move(input), createdAt, correlationID, std::nullopt, verifier, restrictedModeBehavior,
              std::move(nextSafeStep));
}

// Sources without a mapping of their own leave the switch and become deepLink. They are listed
// instead of covered by a default label, which lets compilers warn when an enumerator is added.
KivoBrowserHandoffSource defaultBrowserHandoffSource(KivoIntentTransportSource source) {
  switch (source) {
    case KivoIntentTransportSource::siri: return KivoBrowserHandoffSource::appIntent;
    case KivoIntentTransportSource::shareExtension: return KivoBrowserHandoffSource::kivoHubShare;
    case KivoIntentTransportSource::macShortcut:
    case KivoIntentTransportSource::iosWidget:
    case KivoIntentTransportSource::unknown: break;
  }
  return KivoBrowserHandoffSource::deepLink;
}

KivoIntentTransportEnvelope KivoIntentTransportEnvelope::command(std::string text, KivoIntentTransportSource source,
                                                                 support::Uuid intentID, const support::Clock& clock) {
  return intent(KivoIntentTransportAction::command, source, intentID, {{"command", std::move(text)}}, clock);
}

KivoIntentTransportEnvelope KivoIntentTransportEnvelope::chat(std::string text, KivoIntentTransportSource source,
                                                              support::Uuid intentID,
                                                              std::optional<std::string> sessionID,
                                                              const support::Clock& clock) {
  std::map<std::string, std::string> arguments{{"text", std::move(text)}};
  // Text that does not parse is dropped and the chat is still built: a session of "abc" leaves
  // "text" as the only argument.
  if (sessionID && support::Uuid::parse(*sessionID)) arguments.emplace("sessionID", std::move(*sessionID));
  return intent(KivoIntentTransportAction::chat, source, intentID, std::move(arguments), clock);
}

KivoIntentTransportEnvelope KivoIntentTransportEnvelope::typedAction(const KivoActionEnvelope& action,
                                                                     KivoIntentTransportSource source,
                                                                     support::Uuid intentID,
                                                                     const support::Clock& clock) {
  // transportText falls back on the "label" copy when the JSON cannot be read. The copies leave
  // out scope, risk and approval, so actionEnvelope cannot rebuild the action from them.
  std::map<std::string, std::string> arguments{
      {"canonicalActionID", action.canonicalActionID},
      {"targetID", action.targetID},
      {"targetKind", std::string(support::json::rawValue(action.targetKind))},
      {"receiptID", action.receiptID},
      {"correlationID", action.correlationID.string()},
      {"label", action.userVisibleLabel},
  };
  // The writer refuses text that is not UTF-8 and dates JSON cannot hold; the copied fields
  // then still describe the action.
  try {
    // If encoding throws, it does so before emplace runs, so the map never holds a partial entry.
    arguments.emplace(std::string(actionEnvelopeArgumentKey), support::json::encode(action, kArgumentEncoding));
  } catch (const support::json::EncodingError&) {}
  return intent(KivoIntentTransportAction::typedAction, source, intentID, std::move(arguments), clock);
}

KivoIntentTransportEnvelope KivoIntentTransportEnvelope::browserOpen(
    std::string_view url, KivoIntentTransportSource source, support::Uuid intentID, support::Date requestedAt,
    std::optional<KivoBrowserHandoffSource> browserSource, const support::Clock& clock) {
  // Resolved while writing, so the stored arguments always name a source even when the caller gave
  // none.
  const KivoBrowserHandoffSource handoff = browserSource.value_or(defaultBrowserHandoffSource(source));
  // The address is stored unchecked; browserOpenURL validates it on reading.
  return intent(KivoIntentTransportAction::browserOpen, source, intentID,
                {{"url", std::string(url)},
                 {"requestedAt", support::formatISO8601(requestedAt)},
                 {"browserSource", std::string(support::json::rawValue(handoff))}},
                clock);
}

std::optional<std::string> KivoIntentTransportEnvelope::commandText() const {
  return trimmedArgument(arguments, "command");
}

std::optional<std::string> KivoIntentTransportEnvelope::chatText() const { return trimmedArgument(arguments, "text"); }

std::optional<std::string> KivoIntentTransportEnvelope::chatSessionID() const {
  std::optional<std::string> session = argument(arguments, "sessionID");
  // Checked again because the arguments may have been decoded from the queue and not built by
  // chat.
  if (!session || !support::Uuid::parse(*session)) return std::nullopt;
  return session;
}

std::optional<KivoActionEnvelope> KivoIntentTransportEnvelope::actionEnvelope() const {
  const std::optional<std::string> text = argument(arguments, actionEnvelopeArgumentKey);
  if (!text) return std::nullopt;
  try {
    // All or nothing: a decoding error discards the whole action. The decoded `schemaVersion` is
    // not compared with the current one here.
    return support::json::decode<KivoActionEnvelope>(*text, kArgumentDecoding);
  } catch (const support::json::DecodingError&) {
    return std::nullopt;
  }
}

std::optional<KivoBrowserOpenRequest> KivoIntentTransportEnvelope::browserOpenRequest(
    const support::Clock& clock) const {
  std::optional<std::string> url = argument(arguments, "url");
  // The address is the one argument the request cannot do without; the other two have fallbacks.
  if (!url) return std::nullopt;
  std::optional<support::Date> requestedAt;
  if (const std::optional<std::string> text = argument(arguments, "requestedAt")) {
    requestedAt = support::parseISO8601(*text);
  }
  std::optional<KivoBrowserHandoffSource> handoff;
  if (const std::optional<std::string> text = argument(arguments, "browserSource")) {
    handoff = support::json::fromRawValue<KivoBrowserHandoffSource>(*text);
  }
  // The clock is read only when no date was recovered, so repeated calls on such an envelope can
  // give different times.
  return KivoBrowserOpenRequest{intentID, std::move(*url), handoff.value_or(defaultBrowserHandoffSource(source)),
                                requestedAt ? *requestedAt : clock.now()};
}

std::optional<KivoBrowserURL> KivoIntentTransportEnvelope::browserOpenURL(const support::Clock& clock) const {
  const std::optional<KivoBrowserOpenRequest> request = browserOpenRequest(clock);
  if (!request) return std::nullopt;
  return request->validatedURL();
}

std::optional<std::string> KivoIntentTransportEnvelope::transportText(const support::Clock& clock) const {
  switch (action) {
    case KivoIntentTransportAction::command: return commandText();
    case KivoIntentTransportAction::chat: return chatText();
    case KivoIntentTransportAction::typedAction:
      // A readable envelope wins over the "label" copy, even if the two differ.
      if (const std::optional<KivoActionEnvelope> envelope = actionEnvelope()) return envelope->userVisibleLabel;
      return argument(arguments, "label");
    case KivoIntentTransportAction::browserOpen:
      // Gives the validated address's text, not the raw argument, so an address that fails
      // validation yields nothing.
      if (const std::optional<KivoBrowserURL> url = browserOpenURL(clock)) return url->absoluteString;
      return std::nullopt;
  }
  // Reached only if `action` holds a value outside its enumerators.
  return std::nullopt;
}

}  // namespace kivo
