// The refusal of the runner host's workers: one case, `invalid`, carrying a complete
// user-facing sentence that is also its description. The Linux run path reports it as
// "linux_admission_rejected"; the Apple worker raises it for each of its own refusals.
#pragma once

#include <string_view>

#include "Support/error/sentence_error.h"

namespace kivo::runner_host {

using RunnerHostLinuxError = support::SentenceError<struct RunnerHostLinuxErrorTag>;

// The sentences of the Linux guest's admission and of the approved-file reader, shared by
// the run path, the manifest loader and the Apple worker.
namespace runner_host_linux_text {
inline constexpr std::string_view invalidArguments =
    "Linux execution requires a language, relative source, source SHA-256, and installed guest manifest SHA-256.";
inline constexpr std::string_view sourceScopeInvalid = "Source scope or content identity is invalid.";
inline constexpr std::string_view sourceWorkspaceUnavailable = "Source workspace is unavailable.";
inline constexpr std::string_view sourceFileMissing = "Source file is missing.";
inline constexpr std::string_view sourceSpellingChanged = "Source path spelling changed or is unavailable.";
inline constexpr std::string_view sourcePathUnsafe =
    "Source path contains a link, changed target, or unavailable file.";
inline constexpr std::string_view sourceNotBoundedRegularFile =
    "Source must be a nonempty regular file within the input budget.";
inline constexpr std::string_view sourceReadFailed = "Source read failed.";
inline constexpr std::string_view sourceGrewBeyondBudget = "Source grew beyond its approved budget.";
inline constexpr std::string_view sourceChangedAfterApproval =
    "Source changed after approval; review the current revision before running.";
inline constexpr std::string_view manifestIdentityInvalid =
    "Linux guest manifest identity is invalid. No execution was admitted.";
inline constexpr std::string_view guestAssetsUnavailable =
    "Linux guest assets are missing, changed, or inaccessible. Restore them through approved guest setup, "
    "then review the current guest identity. No execution was admitted.";
inline constexpr std::string_view manifestChangedAfterReview =
    "Linux guest manifest changed after review. Review the current guest identity before running.";
inline constexpr std::string_view manifestUnfamiliar =
    "Installed guest manifest has unfamiliar semantics. No execution was admitted.";
}  // namespace runner_host_linux_text

}  // namespace kivo::runner_host
