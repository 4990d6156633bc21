// The snapshot the host application publishes of its studio surface: what the studio shows, the
// repository and the machine's load, and optional digests of the last build, the repository's
// changes and the local model. Plain keyed JSON: every list required, a JSON integer accepted
// for a number; a number JSON cannot carry (NaN, infinity) fails encoding. Texts compare under
// canonical equivalence.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// Decoding accepts these four words only; another string, such as "passed", is refused as
// corrupted data.
SUPPORT_JSON_STRING_ENUM(KivoRarovaBuildStatus, (idle, "idle"), (running, "running"), (success, "success"),
                         (failed, "failed"));

// Four keys must be present in the JSON: isActive, lastBuildStatus, modifiedFiles and swapActive.
// The initializers below serve C++ construction only; a missing key fails decoding instead of
// taking them.
struct KivoRarovaContext {
  bool isActive = false;
  std::optional<std::string> activePanel = std::nullopt;
  std::optional<std::string> repoRoot = std::nullopt;
  std::optional<std::string> activeProject = std::nullopt;
  std::optional<std::string> currentBranch = std::nullopt;
  KivoRarovaBuildStatus lastBuildStatus = KivoRarovaBuildStatus::idle;
  std::vector<std::string> modifiedFiles;
  std::optional<std::string> loadedModel = std::nullopt;  // the local model in memory
  // Plain text, not an enumeration, so a reader must cope with words it does not know.
  std::optional<std::string> memoryPressure = std::nullopt;
  // Absent means no reading, which is not the same as a load of 0. No range is checked here.
  std::optional<double> cpuLoadPercent = std::nullopt;
  bool swapActive = false;

  friend bool operator==(const KivoRarovaContext& a, const KivoRarovaContext& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// Lists the members for reflection. A field added to the struct but not here is invisible to code
// that walks the described members, so change both together.
BOOST_DESCRIBE_STRUCT(KivoRarovaContext, (),
                      (isActive, activePanel, repoRoot, activeProject, currentBranch, lastBuildStatus, modifiedFiles,
                       loadedModel, memoryPressure, cpuLoadPercent, swapActive))
SUPPORT_JSON_DECLARE(KivoRarovaContext);

// Required keys are status, the two counts and the two lists. The status stands apart from the
// context's lastBuildStatus, and nothing here keeps the two in step.
struct KivoRarovaBuildSummary {
  KivoRarovaBuildStatus status = KivoRarovaBuildStatus::idle;
  std::optional<std::string> command = std::nullopt;
  std::optional<std::string> headline = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> primaryFile = std::nullopt;  // file of the leading error
  // A whole number: 12.5 is a type mismatch. Absent and 0 are different values and compare
  // unequal.
  std::optional<std::int64_t> primaryLine = std::nullopt;
  // Both counts are plain signed integers with no lower bound checked, and 0 has to be written out
  // in the JSON.
  std::int64_t repeatedErrorCount = 0;
  std::int64_t dependencyIssueCount = 0;
  std::vector<std::string> failingTests;
  std::vector<std::string> recommendations;
  std::optional<support::Date> updatedAt = std::nullopt;

  friend bool operator==(const KivoRarovaBuildSummary& a, const KivoRarovaBuildSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRarovaBuildSummary, (),
                      (status, command, headline, summary, primaryFile, primaryLine, repeatedErrorCount,
                       dependencyIssueCount, failingTests, recommendations, updatedAt))
SUPPORT_JSON_DECLARE(KivoRarovaBuildSummary);

// The six lists are required even when empty, so `{}` is not a valid repository digest. The branch
// and modifiedFiles also appear in the context; the two copies are independent and may disagree.
struct KivoRarovaRepoSummary {
  std::optional<std::string> headline = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> branch = std::nullopt;
  std::vector<std::string> modifiedFiles;
  std::vector<std::string> addedFiles;
  std::vector<std::string> removedFiles;
  std::vector<std::string> dependencyFiles;
  // Each entry is ready-made text, such as "ui: 2" in the tests, not a structured group.
  std::vector<std::string> groupedChanges;
  std::vector<std::string> recommendations;
  std::optional<support::Date> updatedAt = std::nullopt;

  friend bool operator==(const KivoRarovaRepoSummary& a, const KivoRarovaRepoSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRarovaRepoSummary, (),
                      (headline, summary, branch, modifiedFiles, addedFiles, removedFiles, dependencyFiles,
                       groupedChanges, recommendations, updatedAt))
SUPPORT_JSON_DECLARE(KivoRarovaRepoSummary);

// Only actions is required, so `{"actions":[]}` decodes to a default-constructed value.
struct KivoRarovaModelRecommendation {
  std::optional<std::string> headline = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> loadedModel = std::nullopt;
  // Fractions are kept, as in 4096.5. An infinity of either sign or NaN makes encoding throw.
  std::optional<double> estimatedMemoryFootprintMB = std::nullopt;
  std::optional<std::string> recommendation = std::nullopt;
  std::vector<std::string> actions;
  std::optional<support::Date> updatedAt = std::nullopt;

  friend bool operator==(const KivoRarovaModelRecommendation& a, const KivoRarovaModelRecommendation& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRarovaModelRecommendation, (),
                      (headline, summary, loadedModel, estimatedMemoryFootprintMB, recommendation, actions, updatedAt))
SUPPORT_JSON_DECLARE(KivoRarovaModelRecommendation);

// Only the context is required. A missing digest is left out of the JSON, and it differs from a
// digest that is present with default values.
struct KivoRarovaState {
  KivoRarovaContext context;
  std::optional<KivoRarovaBuildSummary> build = std::nullopt;
  std::optional<KivoRarovaRepoSummary> repo = std::nullopt;
  std::optional<KivoRarovaModelRecommendation> model = std::nullopt;

  // Nested records take part in the comparison, so a change deep in the context or a digest makes
  // two states unequal.
  friend bool operator==(const KivoRarovaState& a, const KivoRarovaState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRarovaState, (), (context, build, repo, model))
SUPPORT_JSON_DECLARE(KivoRarovaState);

}  // namespace kivo
