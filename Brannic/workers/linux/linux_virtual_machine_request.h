// What one run of the Linux guest worker is asked to do: the pinned kernel and ramdisk with
// their expected hashes, the approved source with its approved hash, the interpreter, and the
// run's budgets. The worker admits or refuses it whole before any machine exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/base64/base64.h"

namespace brannic {

struct LinuxVirtualMachineRequest {
  // The interpreter the guest runs the source with; the raw value is the word sent to it.
  enum class Language { sh, python3, node };

  std::string kernelURL;  // path of the kernel image
  std::string kernelSHA256;
  std::string ramdiskURL;  // path of the initial ramdisk
  std::string ramdiskSHA256;
  support::Bytes source;
  std::string sourceSHA256;
  Language language = Language::sh;
  std::int64_t transportVersion = 2;
  std::vector<Language> supportedLanguages;
  double timeoutSeconds = 0;  // the whole run, boot included
  std::int64_t memoryMiB = 0;
  std::int64_t outputLimitBytes = 0;  // every console byte of the run counts
};

// "sh", "python3", "node".
std::string_view rawValue(LinuxVirtualMachineRequest::Language language) noexcept;

// The language whose raw value is exactly `raw`, else nothing.
std::optional<LinuxVirtualMachineRequest::Language> linuxLanguageNamed(std::string_view raw) noexcept;

}  // namespace brannic
