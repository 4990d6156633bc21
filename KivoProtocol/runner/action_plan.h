// The host application's action plan: the steps it will take (nine kinds, as a tagged union), the
// resources it touches, its risk, its preflight checks and how it could be undone. The runner
// service only decodes plans; nothing here interprets or validates step contents.
// JSON: keys are the field names, unknown keys ignored, optional fields absent when missing or
// null, every other key required (no defaults, no legacy keys); raw values compared exactly.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner {

// A URL carried as its absolute text; the empty text is not a URL.
struct ActionURL {
  std::string absoluteString;

  bool operator==(const ActionURL&) const = default;
};
SUPPORT_JSON_DECLARE(ActionURL);

SUPPORT_JSON_STRING_ENUM(RiskLevel, (low, "low"), (medium, "medium"), (high, "high"));

// A capability name; its JSON form is the bare string. No list of names is fixed or checked.
struct CapabilityID {
  std::string rawValue;

  bool operator==(const CapabilityID&) const = default;
};
SUPPORT_JSON_DECLARE(CapabilityID);

SUPPORT_JSON_STRING_ENUM(ActionBlockerKind,
                         (missingInput, "missing_input"),
                         (missingWorkspace, "missing_workspace"),
                         (missingScope, "missing_scope"),
                         (missingAccessibility, "missing_accessibility"),
                         (missingScreenRecording, "missing_screen_recording"),
                         (missingBrowserConnector, "missing_browser_connector"),
                         (missingBrowserPermission, "missing_browser_permission"),
                         (missingTerminalConnector, "missing_terminal_connector"),
                         (missingXcodeConnector, "missing_xcode_connector"),
                         (targetUnavailable, "target_unavailable"),
                         (policyBlocked, "policy_blocked"),
                         (finderSelectionRequired, "finder_selection_required"),
                         (finderFolderRequired, "finder_folder_required"),
                         (modelUnavailable, "model_unavailable"),
                         (unsupported, "unsupported"),
                         (unknown, "unknown"));

// The kind of a resource reference; its raw values are the case names.
enum class ResourceRefKind { fileURL, appBundleID, url, shortcutName, workspaceRoot, repo };
constexpr auto jsonEnumValues(ResourceRefKind) {
  using enum ResourceRefKind;
  return support::json::enumTable<ResourceRefKind>("Kind", {{fileURL, "fileURL"},
                                                            {appBundleID, "appBundleID"},
                                                            {url, "url"},
                                                            {shortcutName, "shortcutName"},
                                                            {workspaceRoot, "workspaceRoot"},
                                                            {repo, "repo"}});
}

// One resource a plan or tool step touches; the carried string is never interpreted.
struct ResourceRef {
  ResourceRefKind kind = ResourceRefKind::fileURL;
  std::string value;

  bool operator==(const ResourceRef&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResourceRef, (), (kind, value))
SUPPORT_JSON_DECLARE(ResourceRef);

struct PreflightCheck {
  support::Uuid id;
  ActionBlockerKind kind = ActionBlockerKind::unknown;
  std::string title;
  std::string detail;
  bool required = false;  // whether the check blocks the plan
  std::optional<std::string> nextStep;

  bool operator==(const PreflightCheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(PreflightCheck, (), (id, kind, title, detail, required, nextStep))
SUPPORT_JSON_DECLARE(PreflightCheck);

// ---- The nine step records ----

struct OpenApplicationStep {
  std::string bundleID;
  std::optional<support::Uuid> authorizationGrantID;

  bool operator==(const OpenApplicationStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(OpenApplicationStep, (), (bundleID, authorizationGrantID))

struct RevealInFinderStep {
  ActionURL fileURL;

  bool operator==(const RevealInFinderStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(RevealInFinderStep, (), (fileURL))

struct ReadFileStep {
  ActionURL fileURL;
  std::int64_t maxBytes = 0;

  bool operator==(const ReadFileStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReadFileStep, (), (fileURL, maxBytes))

struct WriteFileStep {
  ActionURL fileURL;
  support::Bytes contents;
  bool createIfMissing = false;

  bool operator==(const WriteFileStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteFileStep, (), (fileURL, contents, createIfMissing))

struct MoveFileStep {
  ActionURL from;
  ActionURL to;
  bool overwrite = false;

  bool operator==(const MoveFileStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(MoveFileStep, (), (from, to, overwrite))

struct DeleteFileStep {
  ActionURL fileURL;

  bool operator==(const DeleteFileStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeleteFileStep, (), (fileURL))

struct RunShortcutStep {
  std::string name;
  std::optional<support::Bytes> input;

  bool operator==(const RunShortcutStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunShortcutStep, (), (name, input))

struct RunTerminalCommandStep {
  std::string commandID;
  std::vector<std::string> arguments;
  ActionURL workingDirectory;
  std::int64_t timeoutSeconds = 0;
  bool dryRun = false;

  bool operator==(const RunTerminalCommandStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunTerminalCommandStep, (), (commandID, arguments, workingDirectory, timeoutSeconds, dryRun))

struct ExecuteRegisteredToolStep {
  std::string toolName;
  std::map<std::string, std::string> toolInput;
  RiskLevel stepRisk = RiskLevel::low;
  CapabilityID capabilityID;
  std::vector<ResourceRef> resourceRefs;
  std::string summary;

  bool operator==(const ExecuteRegisteredToolStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExecuteRegisteredToolStep, (),
                      (toolName, toolInput, stepRisk, capabilityID, resourceRefs, summary))

// One step of any kind. JSON: {"kind": <union kind>, "payload": <the step record>}. A step stores
// no identity: `id()` is a fresh random UUID on every call.
struct AnyActionStep {
  using Step = std::variant<OpenApplicationStep, RevealInFinderStep, ReadFileStep, WriteFileStep, MoveFileStep,
                            DeleteFileStep, RunShortcutStep, RunTerminalCommandStep, ExecuteRegisteredToolStep>;

  Step step;

  support::Uuid id() const { return support::Uuid::random(); }

  bool operator==(const AnyActionStep&) const = default;
};
SUPPORT_JSON_DECLARE(AnyActionStep);

struct RollbackPlan {
  std::vector<AnyActionStep> steps;
  std::string summary;

  bool operator==(const RollbackPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(RollbackPlan, (), (steps, summary))

struct ActionPlan {
  support::Uuid id;
  support::Date createdAt;
  std::string summary;
  std::optional<std::string> originalIntent;
  RiskLevel risk = RiskLevel::low;
  std::vector<AnyActionStep> steps;
  std::vector<ResourceRef> affectedResources;
  std::optional<RollbackPlan> rollbackPlan;
  std::vector<PreflightCheck> preflight;

  bool operator==(const ActionPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionPlan, (),
                      (id, createdAt, summary, originalIntent, risk, steps, affectedResources, rollbackPlan, preflight))
SUPPORT_JSON_DECLARE(ActionPlan);

}  // namespace kivo::runner

// Hashing of the hashable vocabulary: by the capability text; a reference by its kind's position
// and then its text; a check over all six fields.
template <>
struct std::hash<kivo::runner::CapabilityID> {
  std::size_t operator()(const kivo::runner::CapabilityID& id) const noexcept;
};
template <>
struct std::hash<kivo::runner::ResourceRef> {
  std::size_t operator()(const kivo::runner::ResourceRef& ref) const noexcept;
};
template <>
struct std::hash<kivo::runner::PreflightCheck> {
  std::size_t operator()(const kivo::runner::PreflightCheck& check) const noexcept;
};
