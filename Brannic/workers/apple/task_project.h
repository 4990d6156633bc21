// The fixed project an Apple task is built from: the approved source (and, for the iOS
// Simulator, the approved UI tests) under fixed names beside generated files that only carry
// the task's bundle identifier; and its one-time copy into the task's own new directory, every
// file read-only and read back, with a record of what was written. Nothing but the approved
// bytes comes from the workspace.
//
//   TaskProjectFiles files = generateTaskProject(Target::ios, source, uiTests, bundleIdentifier);
//   prepareProject(root, files, planID, approved);   // throws RunnerHostLinuxError
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"
#include "Support/uuid/uuid.h"

namespace brannic {

using kivo::runner_host::RunnerHostAppleInvocation;

namespace task_project_text {
inline constexpr std::string_view notTaskOwned = "Native source must be UTF-8 and use a task-owned bundle identity.";
inline constexpr std::string_view missingUITests = "Simulator execution requires approved XCTest UI assertion source.";
inline constexpr std::string_view copyExists =
    "The native task copy already exists or its parent changed. Reconcile the original operation before retrying.";
inline constexpr std::string_view readBackDiffers = "Prepared native source did not read back exactly.";
}  // namespace task_project_text

inline constexpr std::string_view kNativeTaskDirectoryName = "native-apple-v1";
inline constexpr std::string_view kTaskBundleIdentifierPrefix = "com.velmora.korvane.task.t";

// Relative path -> bytes, in plain byte order of the paths (the order they are written in).
using TaskProjectFiles = std::map<std::string, std::string>;

// "com.velmora.korvane.task.t" + the plan identifier's 32 hex digits, lower case.
std::string taskBundleIdentifier(const support::Uuid& planID);

std::string packageManifest();
std::string appPropertyList(std::string_view bundleIdentifier);
std::string captureTestSource(std::string_view bundleIdentifier);
std::string projectFile(std::string_view bundleIdentifier);
std::string schemeFile();

// Throws RunnerHostLinuxError with the texts above.
TaskProjectFiles generateTaskProject(RunnerHostAppleInvocation::Target target, std::string_view source,
                                     const std::optional<std::string>& uiTestsSource,
                                     std::string_view bundleIdentifier);

// The prepared-project record: version 2, plan, identities, target and each file's SHA-256;
// compact, keys sorted.
std::string preparedProjectRecord(const TaskProjectFiles& files, const support::Uuid& planID,
                                  const RunnerHostAppleInvocation& approved);

// Creates `root` (0700; its parent must exist and be reached without links, in standard form),
// writes every file 0444 and reads it back, creates "Diagnostics" and writes
// "prepared-project.json". Throws RunnerHostLinuxError with the texts above, or
// std::system_error for a file-system failure.
void prepareProject(const std::string& root, const TaskProjectFiles& files, const support::Uuid& planID,
                    const RunnerHostAppleInvocation& approved);

}  // namespace brannic
