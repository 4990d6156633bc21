// The Linux guest worker's refusal: one case, `invalid`, whose complete sentence is also its
// description. Every refusal happens before a guest runs; the run path reports it as
// "linux_admission_rejected".
#pragma once

#include <string_view>

#include "Support/error/sentence_error.h"

namespace brannic {

using LinuxVirtualMachineError = support::SentenceError<struct LinuxVirtualMachineErrorTag>;

// The worker's sentences.
namespace linux_vm_text {
inline constexpr std::string_view workerReused = "A VM worker cannot be reused for another operation.";
inline constexpr std::string_view virtualizationUnavailable = "Virtualization is unavailable on this Mac.";
inline constexpr std::string_view languageNotInstalled =
    "The pinned guest does not have the requested language installed.";
inline constexpr std::string_view transportUnsupported =
    "Guest transport version is unsupported; no execution was admitted.";
inline constexpr std::string_view invalidSourceOrBudget = "Invalid guest source identity or resource budget.";
inline constexpr std::string_view assetIdentityChanged = "Guest asset identity changed or is unsupported.";
inline constexpr std::string_view stopBeforeAdmission = "Stop was requested before VM admission.";
inline constexpr std::string_view transportNotConfigurable = "Cannot configure bounded guest transport.";
inline constexpr std::string_view guestRejectedSource = "Guest rejected the approved source identity.";
}  // namespace linux_vm_text

}  // namespace brannic
