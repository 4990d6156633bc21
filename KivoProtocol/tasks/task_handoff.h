// The note one model leaves for the model that continues a task: what was learned, touched and
// decided, what is still open, which tests must pass and what to do next. Plain keyed JSON form:
// `sourceModel`, `continuationModel` and `currentDiffSummary` may be missing or null; every other
// key is required, lists included; unknown keys are ignored; an unknown phase fails the decode.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/model_selection.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoTaskHandoffPhase, (prewalk, "prewalk"), (continuation, "continuation"));

struct KivoTaskHandoff {
  KivoTaskHandoffPhase phase = KivoTaskHandoffPhase::prewalk;
  std::optional<KivoAutonomyModelSelection> sourceModel;
  std::optional<KivoAutonomyModelSelection> continuationModel;
  std::vector<std::string> repositoryFindings;
  std::vector<std::string> filesInspected;
  std::vector<std::string> filesChanged;
  std::optional<std::string> currentDiffSummary;
  std::vector<std::string> decisionsMade;
  std::vector<std::string> decisionsOpen;
  std::vector<std::string> requiredTests;
  std::vector<std::string> knownFailures;
  std::vector<std::string> nextActions;
  support::Date createdAt;

  friend bool operator==(const KivoTaskHandoff& a, const KivoTaskHandoff& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskHandoff, (),
                      (phase, sourceModel, continuationModel, repositoryFindings, filesInspected, filesChanged,
                       currentDiffSummary, decisionsMade, decisionsOpen, requiredTests, knownFailures, nextActions,
                       createdAt))
SUPPORT_JSON_DECLARE(KivoTaskHandoff);

}  // namespace kivo
