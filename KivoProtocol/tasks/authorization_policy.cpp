/*
 * Turns a flattened description of a proposed action into one of four decisions, and supplies the
 * JSON hooks for the types involved. The make functions correct out-of-range numbers and copy an
 * action's declared traits into a context; evaluate reads that context from top to bottom and
 * returns at the first check that matches. Later checks rely on the earlier ones having passed, so
 * their order is part of the behaviour. Nothing is remembered between calls: a context with
 * userConfirmed set goes through the whole ladder again.
 */
#include "KivoProtocol/tasks/authorization_policy.h"

#include <cmath>

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoActionMetadata);
SUPPORT_JSON_DEFINE(KivoAuthorizationContext);
SUPPORT_JSON_DEFINE(KivoAuthorizationPrompt);
SUPPORT_JSON_DEFINE(KivoAuthorizationBlock);

// The variant is encoded directly, so the JSON carries the tagged union itself with no extra
// "value" level around it.
void toJSON(support::json::Writer& writer, const KivoAuthorizationDecision& value) {
  support::json::encodeValue(writer, value.value);
}
void fromJSON(const support::json::Node& node, KivoAuthorizationDecision& value) {
  support::json::decodeValue(node, value.value);
}

KivoActionMetadata KivoActionMetadata::make(KivoActionEffect effect, KivoActionRisk declaredRisk, bool isLocal,
                                            bool isReversible, bool undoAvailable, bool verificationAvailable,
                                            bool externalCommitment, bool destructive, bool sensitive,
                                            bool requiresNewPermission, bool expandsRequestedScope,
                                            std::int64_t quantityCost) {
  // Aggregate initialisation goes by position, and most of these fields are bools, so this order
  // must match the declaration; two swapped flags would still compile.
  return {effect,
          declaredRisk,
          isLocal,
          isReversible,
          undoAvailable,
          verificationAvailable,
          externalCommitment,
          destructive,
          sensitive,
          requiresNewPermission,
          expandsRequestedScope,
          quantityCost < 1 ? 1 : quantityCost};
}

KivoAuthorizationContext KivoAuthorizationContext::make(
    bool requestedByUser, std::string userIntent, double intentConfidence, bool targetResolved, bool scopeResolved,
    std::optional<bool> folderGrantMissing, KivoActionMode mode, const KivoActionMetadata& metadata,
    bool matchesSavedTrust, std::optional<std::string> allowedThingID, std::int64_t actionQuantity,
    std::int64_t quantityLimit, bool rateLimitExceeded, bool userConfirmed, bool capabilityAvailable) {
  KivoAuthorizationContext c;
  c.requestedByUser = requestedByUser;
  c.userIntent = std::move(userIntent);
  // NaN fails both comparisons and stays as it is.
  c.intentConfidence = intentConfidence <= 0 ? 0 : (intentConfidence > 1 ? 1 : intentConfidence);
  c.targetResolved = targetResolved;
  c.scopeResolved = scopeResolved;
  c.folderGrantMissing = folderGrantMissing;
  c.mode = mode;
  // The traits are copied one by one because the context keeps them flat rather than nesting the
  // metadata. A trait added to the metadata has to be copied here too, or the context keeps its
  // default.
  c.effect = metadata.effect;
  c.declaredRisk = metadata.declaredRisk;
  c.isLocal = metadata.isLocal;
  c.isReversible = metadata.isReversible;
  c.undoAvailable = metadata.undoAvailable;
  c.verificationAvailable = metadata.verificationAvailable;
  c.externalCommitment = metadata.externalCommitment;
  c.destructive = metadata.destructive;
  c.sensitive = metadata.sensitive;
  c.requiresNewPermission = metadata.requiresNewPermission;
  c.expandsRequestedScope = metadata.expandsRequestedScope;
  c.matchesSavedTrust = matchesSavedTrust;
  c.allowedThingID = std::move(allowedThingID);
  // With both numbers raised to at least 1, a single action always fits the limit: quantity 0 with
  // limit -4 becomes 1 of 1.
  c.actionQuantity = actionQuantity < 1 ? 1 : actionQuantity;
  c.quantityLimit = quantityLimit < 1 ? 1 : quantityLimit;
  c.rateLimitExceeded = rateLimitExceeded;
  c.userConfirmed = userConfirmed;
  c.capabilityAvailable = capabilityAvailable;
  return c;
}

namespace {

constexpr const char* kScopePreview = "Review the exact target and scope before continuing.";
constexpr const char* kOneDecision = "Kivo needs one decision";
// The bound is inclusive: 0.72 counts as an explicit request and 0.71999 does not.
constexpr double kIntentThreshold = 0.72;

// Leaves the prompt's consequence empty, so the consequence has to be explained in the reason
// text.
KivoAuthorizationDecision ask(std::string title, std::string question, std::string reason, std::string preview) {
  return KivoAuthorizationDecision::ask(
      {std::move(title), std::move(question), std::move(reason), std::move(preview), std::nullopt});
}

// The final true marks the block as a hard boundary.
KivoAuthorizationDecision block(std::string reason, std::string nextSafeStep) {
  return KivoAuthorizationDecision::block({std::move(reason), std::move(nextSafeStep), true});
}

// Covers what the effect alone says. The flags in the context can mark an action as consequential
// independently, so evaluate tests both.
bool isConsequentialEffect(KivoActionEffect effect) {
  return effect == KivoActionEffect::localIrreversibleChange || effect == KivoActionEffect::externalCommitment ||
         effect == KivoActionEffect::destructive || effect == KivoActionEffect::sensitive;
}

}  // namespace

// userConfirmed is read in two places, the Safe Mode check and the consequence check. The other
// checks give the same answer with or without it.
KivoAuthorizationDecision KivoAuthorizationPolicy::evaluate(const KivoAuthorizationContext& c) {
  // An absent value counts as not missing. This comes before the observe exit, so even a pure read
  // is blocked when the grant is missing.
  if (c.folderGrantMissing.value_or(false)) {
    return block("Rilo isn't allowed in that folder yet.",
                 "Grant the folder under System > Access > Grant Folder, then ask again.");
  }
  // Confirmation only lifts this check; the action still has to pass all the ones below. Observing
  // changes nothing and is let through in every mode.
  if (isRestrictive(c.mode) && c.effect != KivoActionEffect::observe && !c.userConfirmed) {
    return ask("Approve this change", "Run this exact action now?",
               "Safe Mode asks before Rilo changes anything on your Mac.", kScopePreview);
  }
  if (!c.capabilityAvailable) {
    return block("Required access is unavailable.", "Grant the required access, then retry the same bounded request.");
  }
  // Target, scope and quantity are settled before the observe exit, so they bind reads as well as
  // changes.
  if (!c.targetResolved) {
    return ask(kOneDecision, "Resolve the target before running this action.",
               "Kivo needs one exact target so it does not affect the wrong item.", kScopePreview);
  }
  if (!c.scopeResolved || c.expandsRequestedScope) {
    return ask(kOneDecision, "Confirm the exact scope before running this action.",
               "Kivo cannot safely extend the requested scope on its own.", kScopePreview);
  }
  // Reaching the limit is allowed: 5 of 5 passes and 6 of 5 blocks. A decoded limit of 0 blocks
  // even a single action, since decoding does not raise it to 1.
  if (c.rateLimitExceeded || c.actionQuantity > c.quantityLimit) {
    return block("The requested quantity exceeds Kivo's bounded action limit.",
                 "Reduce the batch size and run the remaining items as a separate bounded request.");
  }
  // Everything below concerns changes, so an observing action skips the intent, permission,
  // consequence and verification checks.
  if (c.effect == KivoActionEffect::observe) return KivoAuthorizationDecision::run();

  const bool consequentialFlags = c.externalCommitment || c.destructive || c.sensitive;
  const bool explicitRequest = c.requestedByUser && c.intentConfidence >= kIntentThreshold;  // NaN fails
  // Saved trust can replace an explicit request, but just for navigation and reversible local
  // changes with none of the three flags set. A consequential action therefore gets past the next
  // check only through an explicit request.
  const bool trusted =
      c.matchesSavedTrust && !consequentialFlags &&
      (c.effect == KivoActionEffect::openOrNavigate || c.effect == KivoActionEffect::localReversibleChange);
  if (!explicitRequest && !trusted) {
    return ask(kOneDecision, "Confirm what Kivo should do.",
               "The request is not explicit enough to authorize a state-changing action.", kScopePreview);
  }
  if (c.requiresNewPermission) {
    return ask("Grant access before Kivo continues", "Grant the required permission?",
               "This action needs access that is not currently attached to the request.",
               "Review the permission request in System Settings.");
  }
  // Either the effect or one flag is enough, so a localReversibleChange marked externalCommitment
  // still asks.
  if ((consequentialFlags || isConsequentialEffect(c.effect)) && !c.userConfirmed) {
    return ask("Review this consequential action", "Run this exact action now?",
               "The request identifies the action, but the final external, sensitive, or irreversible consequence "
               "still needs an execution-time choice.",
               kScopePreview);
  }
  // Placed before the undo result, so an action that can be undone but not verified asks instead
  // of running.
  if (!c.verificationAvailable) {
    return ask("Confirm before running an unverified change", "Run this action without a reliable verification step?",
               "Kivo cannot prove the intended result or safely recover if it fails.",
               "Review the action and its recovery limits.");
  }
  // Both traits are needed for the undo note; undoAvailable without isReversible ends in a plain
  // run.
  if (c.undoAvailable && c.isReversible) {
    return KivoAuthorizationDecision::runWithUndo("Undo or recovery is available.");
  }
  return KivoAuthorizationDecision::run();
}

}  // namespace kivo
