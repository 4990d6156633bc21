// What the assistant does with one proposed action on the user's Mac: the caller flattens the
// action's declared traits and circumstances into a context, and the policy's fixed ladder of
// checks answers run, run with an undo note, ask (with a ready prompt) or block. The policy is a
// pure function: no clock, settings, files or state, and it cannot fail.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "KivoProtocol/tasks/action_effect.h"
#include "KivoProtocol/tasks/action_mode.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/json/union.h"

namespace kivo {

// The risk an action's provider declares.
SUPPORT_JSON_STRING_ENUM(KivoActionRisk,
                         (readOnly, "read_only"),
                         (safeLocal, "safe_local"),
                         (sensitive, "sensitive"),
                         (destructive, "destructive"));

// The declared traits of one kind of action. `make` raises a cost below 1 to 1; decoding keeps
// the value as written.
struct KivoActionMetadata {
  KivoActionEffect effect = KivoActionEffect::observe;
  KivoActionRisk declaredRisk = KivoActionRisk::readOnly;
  bool isLocal = false;
  bool isReversible = false;
  bool undoAvailable = false;
  bool verificationAvailable = false;
  bool externalCommitment = false;
  bool destructive = false;
  bool sensitive = false;
  bool requiresNewPermission = false;
  bool expandsRequestedScope = false;
  std::int64_t quantityCost = 1;

  static KivoActionMetadata make(KivoActionEffect effect, KivoActionRisk declaredRisk, bool isLocal, bool isReversible,
                                 bool undoAvailable, bool verificationAvailable, bool externalCommitment,
                                 bool destructive, bool sensitive, bool requiresNewPermission,
                                 bool expandsRequestedScope, std::int64_t quantityCost);

  friend bool operator==(const KivoActionMetadata&, const KivoActionMetadata&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoActionMetadata, (),
                      (effect, declaredRisk, isLocal, isReversible, undoAvailable, verificationAvailable,
                       externalCommitment, destructive, sensitive, requiresNewPermission, expandsRequestedScope,
                       quantityCost))
SUPPORT_JSON_DECLARE(KivoActionMetadata);

// The flattened input of the policy. `make` clamps the confidence into 0...1 (NaN stays NaN) and
// raises a quantity or limit below 1 to 1; decoding applies none of these corrections.
struct KivoAuthorizationContext {
  bool requestedByUser = false;
  std::string userIntent;
  double intentConfidence = 0;
  bool targetResolved = false;
  bool scopeResolved = false;
  std::optional<bool> folderGrantMissing;
  KivoActionMode mode = KivoActionMode::safe;
  KivoActionEffect effect = KivoActionEffect::observe;
  KivoActionRisk declaredRisk = KivoActionRisk::readOnly;
  bool isLocal = false;
  bool isReversible = false;
  bool undoAvailable = false;
  bool verificationAvailable = false;
  bool externalCommitment = false;
  bool destructive = false;
  bool sensitive = false;
  bool requiresNewPermission = false;
  bool expandsRequestedScope = false;
  bool matchesSavedTrust = false;
  std::optional<std::string> allowedThingID;
  std::int64_t actionQuantity = 1;
  std::int64_t quantityLimit = 1;
  bool rateLimitExceeded = false;
  bool userConfirmed = false;
  bool capabilityAvailable = false;

  // The metadata's first eleven fields are copied; its `quantityCost` is not kept.
  static KivoAuthorizationContext make(bool requestedByUser, std::string userIntent, double intentConfidence,
                                       bool targetResolved, bool scopeResolved, std::optional<bool> folderGrantMissing,
                                       KivoActionMode mode, const KivoActionMetadata& metadata, bool matchesSavedTrust,
                                       std::optional<std::string> allowedThingID, std::int64_t actionQuantity,
                                       std::int64_t quantityLimit, bool rateLimitExceeded, bool userConfirmed,
                                       bool capabilityAvailable);

  friend bool operator==(const KivoAuthorizationContext& a, const KivoAuthorizationContext& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorizationContext, (),
                      (requestedByUser, userIntent, intentConfidence, targetResolved, scopeResolved, folderGrantMissing,
                       mode, effect, declaredRisk, isLocal, isReversible, undoAvailable, verificationAvailable,
                       externalCommitment, destructive, sensitive, requiresNewPermission, expandsRequestedScope,
                       matchesSavedTrust, allowedThingID, actionQuantity, quantityLimit, rateLimitExceeded,
                       userConfirmed, capabilityAvailable))
SUPPORT_JSON_DECLARE(KivoAuthorizationContext);

// What the user is asked. The policy never sets `consequence`.
struct KivoAuthorizationPrompt {
  std::string title;
  std::string question;
  std::string reason;
  std::string preview;
  std::optional<std::string> consequence;

  friend bool operator==(const KivoAuthorizationPrompt& a, const KivoAuthorizationPrompt& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorizationPrompt, (), (title, question, reason, preview, consequence))
SUPPORT_JSON_DECLARE(KivoAuthorizationPrompt);

// Why an action is refused and what is safe to do next. The policy's blocks are hard boundaries.
struct KivoAuthorizationBlock {
  std::string reason;
  std::string nextSafeStep;
  bool hardBoundary = false;

  friend bool operator==(const KivoAuthorizationBlock& a, const KivoAuthorizationBlock& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorizationBlock, (), (reason, nextSafeStep, hardBoundary))
SUPPORT_JSON_DECLARE(KivoAuthorizationBlock);

struct KivoAuthorizationRunWithUndo {
  std::optional<std::string> undoSummary;

  friend bool operator==(const KivoAuthorizationRunWithUndo& a, const KivoAuthorizationRunWithUndo& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorizationRunWithUndo, (), (undoSummary))

// run | run_with_undo | ask | block, tagged by "kind"; ask and block nest their payload under
// "prompt" and "block", run with undo writes "undoSummary" beside the tag.
using KivoAuthorizationDecisionValue =
    std::variant<std::monostate, KivoAuthorizationRunWithUndo, KivoAuthorizationPrompt, KivoAuthorizationBlock>;

constexpr auto jsonUnion(const KivoAuthorizationDecisionValue*) {
  return support::json::unionTable("KivoAuthorizationDecision", "kind",
                                   {{"run"}, {"run_with_undo"}, {"ask", "prompt"}, {"block", "block"}});
}

struct KivoAuthorizationDecision {
  KivoAuthorizationDecisionValue value;

  static KivoAuthorizationDecision run() { return {}; }
  static KivoAuthorizationDecision runWithUndo(std::optional<std::string> undoSummary) {
    return {KivoAuthorizationRunWithUndo{std::move(undoSummary)}};
  }
  static KivoAuthorizationDecision ask(KivoAuthorizationPrompt prompt) { return {std::move(prompt)}; }
  static KivoAuthorizationDecision block(KivoAuthorizationBlock block) { return {std::move(block)}; }

  bool isRun() const { return value.index() == 0; }
  const KivoAuthorizationRunWithUndo* runWithUndoPayload() const { return std::get_if<1>(&value); }
  const KivoAuthorizationPrompt* prompt() const { return std::get_if<2>(&value); }
  const KivoAuthorizationBlock* blockPayload() const { return std::get_if<3>(&value); }

  friend bool operator==(const KivoAuthorizationDecision&, const KivoAuthorizationDecision&) = default;
};
SUPPORT_JSON_DECLARE(KivoAuthorizationDecision);

struct KivoAuthorizationPolicy {
  KivoAuthorizationPolicy() = delete;
  // The first check of the ladder that fires decides; total and side-effect free.
  static KivoAuthorizationDecision evaluate(const KivoAuthorizationContext& context);
};

}  // namespace kivo
