// What the computer-use feature offers, as companions list it: the actions it can take, the
// diagnostics of its hooks, app packs, use cases and recipes. Plain keyed JSON with no defaults;
// nothing here interprets the texts.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

// One action on offer. The two flags are separate, so an action can be enabled and still require
// approval.
struct KivoAutonomyComputerUseActionSummary {
  std::string id;
  std::string title;
  std::string toolId;
  bool requiresApproval = false;
  bool enabled = false;

  // Equality, here and in the records below, is left to the JSON library's canonicalEqual and not
  // written out field by field.
  friend bool operator==(const KivoAutonomyComputerUseActionSummary& a, const KivoAutonomyComputerUseActionSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// Boost.Describe knows only the members listed here. A field added to the struct must be added to
// this list too, or code that works from the description will not see it.
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseActionSummary, (), (id, title, toolId, requiresApproval, enabled))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseActionSummary);

// `event` and `decision` are the host application's own words.
struct KivoAutonomyComputerUseHookSummary {
  std::string id;
  std::string title;
  std::string event;
  std::string decision;
  std::string detail;
  bool requiresApproval = false;
  // These three may each be missing independently: nothing requires a failureCode to come with a
  // retryHint, or either of them with a source.
  std::optional<std::string> source = std::nullopt;
  std::optional<std::string> failureCode = std::nullopt;
  std::optional<std::string> retryHint = std::nullopt;

  friend bool operator==(const KivoAutonomyComputerUseHookSummary& a, const KivoAutonomyComputerUseHookSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseHookSummary, (),
                      (id, title, event, decision, detail, requiresApproval, source, failureCode, retryHint))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseHookSummary);

struct KivoAutonomyComputerUseAppPack {
  std::string id;
  std::string title;
  std::string summary;
  // Plain strings that are not checked against the toolId of any action summary, so a pack may
  // name a tool that is not listed.
  std::vector<std::string> tools;
  std::string examplePrompt;
  std::string approvalPosture;  // free text

  friend bool operator==(const KivoAutonomyComputerUseAppPack& a, const KivoAutonomyComputerUseAppPack& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseAppPack, (), (id, title, summary, tools, examplePrompt, approvalPosture))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseAppPack);

// A ready-made task with its prompt, the tools it names and the texts shown about approval and
// receipt.
struct KivoAutonomyComputerUseUseCase {
  std::string id;
  std::string title;
  std::string detail;
  std::string prompt;
  std::vector<std::string> toolIds;
  std::vector<std::string> proofSignals;
  // The initial low applies to a use case built in C++; JSON must supply the risk. Nothing links
  // it to requiresApproval, so a high risk with requiresApproval false is a valid record.
  KivoAutonomyRiskLevel risk = KivoAutonomyRiskLevel::low;
  bool requiresApproval = false;
  std::string approvalSummary;
  std::string receiptSummary;

  friend bool operator==(const KivoAutonomyComputerUseUseCase& a, const KivoAutonomyComputerUseUseCase& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseUseCase, (),
                      (id, title, detail, prompt, toolIds, proofSignals, risk, requiresApproval, approvalSummary,
                       receiptSummary))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseUseCase);

// Like a use case without risk and approval texts, but naming an application; neither converts
// into the other.
struct KivoAutonomyComputerUseRecipe {
  std::string id;
  std::string title;
  std::string detail;
  std::string prompt;
  // Empty when the recipe names no application, which is distinct from an empty string.
  std::optional<std::string> appName = std::nullopt;
  std::vector<std::string> toolIds;
  std::vector<std::string> proofSignals;
  bool requiresApproval = false;

  friend bool operator==(const KivoAutonomyComputerUseRecipe& a, const KivoAutonomyComputerUseRecipe& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// The list follows the order of the declarations, with appName between prompt and toolIds. Keep a
// new member in the same place in both, so the two can be compared by eye.
BOOST_DESCRIBE_STRUCT(KivoAutonomyComputerUseRecipe, (),
                      (id, title, detail, prompt, appName, toolIds, proofSignals, requiresApproval))
SUPPORT_JSON_DECLARE(KivoAutonomyComputerUseRecipe);

}  // namespace kivo
