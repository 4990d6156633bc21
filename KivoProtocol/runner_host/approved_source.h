// The link-free, identity-verified read of one approved workspace file. Every component is
// opened relative to its parent's descriptor without following links, the file must be a
// single-link regular file within the caller's budget, and after the read the file and the
// path to it must still be the very objects that were read; otherwise nothing is returned.
//
//   support::Bytes source = readApprovedSourceFile(workingRoot, "src/main.sh", 512'000);
#pragma once

#include <cstdint>
#include <string_view>

#include "Support/base64/base64.h"

namespace kivo::runner_host {

// The largest budget any caller may ask for.
inline constexpr std::int64_t approvedSourceMaximumBytes = 512'000;

// The bytes of `relativePath` below the absolute directory `root`. Throws RunnerHostLinuxError
// with one of the reader's sentences, or std::system_error when a directory on the way cannot
// be listed. Every descriptor it opens is closed on every path out.
support::Bytes readApprovedSourceFile(std::string_view root, std::string_view relativePath, std::int64_t maximumBytes);

}  // namespace kivo::runner_host
