// The host application's snapshot of the workspace attached to the assistant: repository, branch,
// changed files grouped by domain, build and test status, the work active in it, the cancellation
// of the run working in it, and the binding generation that names the current attachment.
// Plain keyed JSON: every list required, nothing defaulted; texts compare under canonical
// equivalence; identities and derived values are computed, never written.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/autonomy/run_cancellation_summary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceGitDirtyState, (clean, "clean"), (dirty, "dirty"));

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceFileChangeType, (modified, "modified"), (added, "added"),
                         (removed, "removed"));

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceRunKind, (build, "build"), (test, "test"));

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceRunStatus, (idle, "idle"), (running, "running"), (success, "success"),
                         (failed, "failed"));

SUPPORT_JSON_STRING_ENUM(KivoWorkspaceDomain,
                         (ui, "ui"),
                         (backend, "backend"),
                         (modelData, "model_data"),
                         (configBuild, "config_build"),
                         (tests, "tests"),
                         (tooling, "tooling"),
                         (docs, "docs"),
                         (aiML, "ai_ml"),
                         (database, "database"),
                         (api, "api"),
                         (security, "security"),
                         (performance, "performance"),
                         (unknown, "unknown"));

struct KivoWorkspaceFileChangeSummary {
  std::string path;
  KivoWorkspaceFileChangeType changeType = KivoWorkspaceFileChangeType::modified;
  KivoWorkspaceDomain domain = KivoWorkspaceDomain::unknown;
  support::Date lastSeenAt;

  // "<changeType>:<path>", e.g. "added:README.md".
  std::string id() const;

  friend bool operator==(const KivoWorkspaceFileChangeSummary& a, const KivoWorkspaceFileChangeSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceFileChangeSummary, (), (path, changeType, domain, lastSeenAt))
SUPPORT_JSON_DECLARE(KivoWorkspaceFileChangeSummary);

struct KivoWorkspaceFileGroupSummary {
  KivoWorkspaceDomain domain = KivoWorkspaceDomain::unknown;
  std::int64_t count = 0;  // carried as given; nothing ties it to `files`
  std::string summary;
  std::vector<std::string> files;

  // The domain's raw value: one group per domain.
  std::string id() const;

  friend bool operator==(const KivoWorkspaceFileGroupSummary& a, const KivoWorkspaceFileGroupSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceFileGroupSummary, (), (domain, count, summary, files))
SUPPORT_JSON_DECLARE(KivoWorkspaceFileGroupSummary);

struct KivoWorkspaceBranchSummary {
  std::string name;
  support::Date changedAt;

  friend bool operator==(const KivoWorkspaceBranchSummary& a, const KivoWorkspaceBranchSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceBranchSummary, (), (name, changedAt))
SUPPORT_JSON_DECLARE(KivoWorkspaceBranchSummary);

struct KivoWorkspaceBuildSummary {
  KivoWorkspaceRunKind kind = KivoWorkspaceRunKind::build;
  KivoWorkspaceRunStatus status = KivoWorkspaceRunStatus::idle;
  support::Date timestamp;
  std::vector<std::string> keyFailureFiles;
  std::optional<std::string> keyFailureMessage = std::nullopt;
  std::optional<std::string> command = std::nullopt;
  bool relatesToRecentChanges = false;
  std::vector<std::string> relatedChangedFiles;

  // "<kind>:<seconds since 1970>", e.g. "build:1700000000.25".
  std::string id() const;

  friend bool operator==(const KivoWorkspaceBuildSummary& a, const KivoWorkspaceBuildSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceBuildSummary, (),
                      (kind, status, timestamp, keyFailureFiles, keyFailureMessage, command, relatesToRecentChanges,
                       relatedChangedFiles))
SUPPORT_JSON_DECLARE(KivoWorkspaceBuildSummary);

struct KivoWorkspaceState {
  std::string workspaceId;
  std::string repoRoot;
  std::string repoName;
  std::optional<KivoWorkspaceKind> kind = std::nullopt;
  std::string currentBranch;
  KivoWorkspaceGitDirtyState gitDirtyState = KivoWorkspaceGitDirtyState::clean;
  std::vector<KivoWorkspaceFileChangeSummary> changedFiles;
  std::vector<KivoWorkspaceFileChangeSummary> addedFiles;
  std::vector<KivoWorkspaceFileChangeSummary> removedFiles;
  std::vector<KivoWorkspaceFileGroupSummary> recentChangedFileGroups;
  KivoWorkspaceRunStatus recentBuildStatus = KivoWorkspaceRunStatus::idle;
  KivoWorkspaceRunStatus recentTestStatus = KivoWorkspaceRunStatus::idle;
  std::vector<KivoWorkspaceBuildSummary> recentBuildFailures;
  std::optional<std::string> activeJobId = std::nullopt;
  std::optional<std::string> activeTaskId = std::nullopt;
  std::optional<std::string> likelyWorkArea = std::nullopt;
  std::vector<std::string> recentImportantFiles;
  std::optional<std::string> recentFailureInsight = std::nullopt;
  std::optional<KivoWorkspaceBranchSummary> branchSummary = std::nullopt;
  std::optional<KivoRunCancellationSummary> cancellation = std::nullopt;
  support::Date lastUpdatedAt;
  std::optional<support::Date> bindingGeneration = std::nullopt;

  const std::string& id() const { return workspaceId; }

  bool isLaunchpadWorkspace() const { return kind == KivoWorkspaceKind::launchpad; }

  // The instant that names this snapshot's binding: its generation, else its last update.
  support::Date bindingToken() const { return bindingGeneration.value_or(lastUpdatedAt); }

  // The generation a new snapshot of `workspaceID` carries: the previous snapshot's binding token
  // when it described the same workspace (texts compared case-sensitively), else `attachedAt`.
  // `previous` may be null: there was no snapshot before.
  static support::Date carriedBindingGeneration(const KivoWorkspaceState* previous, std::string_view workspaceID,
                                                support::Date attachedAt);
  static support::Date carriedBindingGeneration(const std::optional<KivoWorkspaceState>& previous,
                                                std::string_view workspaceID, support::Date attachedAt) {
    return carriedBindingGeneration(previous ? &*previous : nullptr, workspaceID, attachedAt);
  }

  friend bool operator==(const KivoWorkspaceState& a, const KivoWorkspaceState& b);
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceState, (),
                      (workspaceId, repoRoot, repoName, kind, currentBranch, gitDirtyState, changedFiles, addedFiles,
                       removedFiles, recentChangedFileGroups, recentBuildStatus, recentTestStatus, recentBuildFailures,
                       activeJobId, activeTaskId, likelyWorkArea, recentImportantFiles, recentFailureInsight,
                       branchSummary, cancellation, lastUpdatedAt, bindingGeneration))
SUPPORT_JSON_DECLARE(KivoWorkspaceState);

}  // namespace kivo
